// Small fixtures for the command tests: a context with an open project and a command set over it.
import { createProject } from '@mirvane/engine';
import { defaultLayout } from '../editor/layout/model';
import { initialEditorState, type EditorState } from '../store/editor';
import type { Timers } from '../kit/timers';
import { createCommands } from './commands';
import type { CommandContext } from './registry';

export function contextWith(editor: Partial<EditorState> = {}): CommandContext {
  return { editor: { ...initialEditorState('rorivev'), project: createProject('Test'), ...editor }, preset: 'editing', layout: defaultLayout('editing') };
}

export function commandsOver(ctx: () => CommandContext, overrides: () => Record<string, unknown> = () => ({}), timers?: Timers) {
  return createCommands({ context: ctx, overrides, ...(timers ? { timers } : {}) });
}
