// Refusals of the engine. Each carries one sentence that the screens show unchanged.

/** A project text or value that cannot become a project. */
export class ProjectError extends Error {
  override readonly name = 'ProjectError';
}

/** An edit that cannot be made; the project it was asked of stays as it was. */
export class EditError extends Error {
  override readonly name = 'EditError';
}

/** The result of every edit operation: a project, or the reason it was refused. */
export type EditResult<T> = T | EditError;

export function isEditError(value: unknown): value is EditError {
  return value instanceof EditError;
}

/**
 * Runs an edit body that refuses by throwing `EditError` and turns that refusal into a value.
 * Anything else that is thrown is a fault and keeps travelling.
 */
export function refusalAsValue<T>(body: () => T): EditResult<T> {
  try {
    return body();
  } catch (e) {
    if (e instanceof EditError) return e;
    throw e;
  }
}

export function refuse(message: string): never {
  throw new EditError(message);
}
