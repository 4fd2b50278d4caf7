// The font manager and the background-task list, one of each per interface.
import type { FontBackend, FontManager } from './manager';
import { createFontManager, documentSink } from './manager';

export { SHIPPED_FONTS } from './shipped';
export { createFontManager, documentSink, inspectorFonts, type FontManager, type FontSink } from './manager';
export { ProgressRing, TaskPanel, TasksButton } from './TasksButton';
export { createTaskList, editorTasks, exportTask, summarise, type Task, type TaskList, type TaskSummary } from './tasks';
export type { FontInfo, FontCategory, FontOrigin } from './types';

const managers = new WeakMap<FontBackend, FontManager>();

/** The interface's one font manager over this back end, made and started on first use. */
export function fontManagerFor(backend: FontBackend): FontManager {
  let manager = managers.get(backend);
  if (manager === undefined) {
    manager = createFontManager({ backend, sink: documentSink() });
    managers.set(backend, manager);
  }
  return manager;
}

/** Makes the project's faces ready before a frame or an export draws its text. */
export async function ensureProjectFonts(backend: FontBackend, project: Parameters<FontManager['ensureForProject']>[0]): Promise<string[]> {
  const manager = fontManagerFor(backend);
  // Each origin's failure already counts as an empty list; a back end that cannot answer at all
  // still lets shipped fonts load.
  await manager.init().catch(() => undefined);
  return manager.ensureForProject(project);
}
