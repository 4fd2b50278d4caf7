// The assistant bridge: hears each call the back end hands over from an assistant, runs it against
// the open project and sends the answer back. It also keeps the back end's AI-access switch in step
// with the user's preference, from the start and at every change.
import { systemEnv, type EngineEnv } from '@mirvane/engine';
import { METHOD_NAMES } from '@mirvane/mcp/methods';
import { errorMessage } from '../backend/errors';
import type { ControlCall, ControlReply, Json } from '../backend/types';
import type { Unlisten } from '../backend/transport';
import { ensureProjectFonts } from '../fonts';
import type { DriverDeps } from '../export/driver';
import { compositorTransitionFrames } from '../export/transitionFrames';
import type { App } from '../root/app';
import { paramsOf } from './args';
import { createExports } from './exports';
import { METHOD_TABLE, type AssistantContext } from './methods';

export interface BridgeOptions {
  /** What the assistant's exports draw with; the page's fonts and compositor by default. */
  readonly export?: Omit<DriverDeps, 'backend'>;
  readonly env?: EngineEnv;
  readonly now?: () => number;
}

const unknownMethod = (method: string) => `Mirvane has no ${method}. Known: ${METHOD_NAMES.join(', ')}.`;

const isMethod = (method: string): method is keyof typeof METHOD_TABLE => Object.hasOwn(METHOD_TABLE, method);

/** Runs one call; every failure becomes the answer's error. */
export async function runCall(ctx: AssistantContext, method: string, params: unknown): Promise<ControlReply> {
  if (!isMethod(method)) return { ok: false, error: unknownMethod(method) };
  try {
    const result: unknown = await METHOD_TABLE[method](ctx, paramsOf(params));
    return { ok: true, result: (result ?? null) as Json };
  } catch (error) {
    return { ok: false, error: errorMessage(error) };
  }
}

export function assistantContext(app: App, options: BridgeOptions = {}): AssistantContext {
  const env = options.env ?? systemEnv;
  const now = options.now ?? Date.now;
  const drawing = options.export ?? {
    ensureFonts: (project) => ensureProjectFonts(app.backend, project).then(() => undefined),
    transitionFrames: compositorTransitionFrames(app.backend.fileSrc),
  };
  return {
    app,
    env,
    now,
    exports: createExports({ ...drawing, backend: app.backend, now }),
    // An assistant's import is the user's own import; only its notices stay out of the user's way.
    imports: { editor: app.editor, prefs: app.prefs.get, backend: app.backend, toast: () => undefined, env },
  };
}

/**
 * Starts the bridge for the life of the page. The call listener is in place before the back end is
 * told that assistants may call, so no call arrives with nobody to hear it.
 */
export async function startAssistant(app: App, options: BridgeOptions = {}): Promise<Unlisten> {
  const ctx = assistantContext(app, options);
  const stopCalls = await app.backend.onControlCall((call: ControlCall) => {
    void runCall(ctx, String(call.method), call.params).then((answer) => app.backend.controlReply(String(call.id), answer).catch(() => undefined));
  });
  let access = app.prefs.get().aiAccess;
  app.backend.controlSetEnabled(access).catch(() => undefined);
  const stopPrefs = app.prefs.store.subscribe(() => {
    const next = app.prefs.get().aiAccess;
    if (next === access) return;
    access = next;
    app.backend.controlSetEnabled(next).catch(() => undefined);
  });
  return () => {
    stopCalls();
    stopPrefs();
  };
}
