// The timeline's tools: their ids, button labels and the commands that choose them.
import type { Workspace } from '../../store/prefs';

export const TOOLS = [
  { id: 'select', label: 'Select', command: 'tool.select' },
  { id: 'track-select', label: 'Track select forward', command: 'tool.trackSelect' },
  { id: 'ripple', label: 'Ripple trim', command: 'tool.ripple' },
  { id: 'roll', label: 'Roll', command: 'tool.roll' },
  { id: 'slip', label: 'Slip', command: 'tool.slip' },
  { id: 'slide', label: 'Slide', command: 'tool.slide' },
  { id: 'blade', label: 'Blade', command: 'tool.blade' },
  { id: 'hand', label: 'Hand', command: 'tool.hand' },
  { id: 'zoom', label: 'Zoom', command: 'tool.zoom' },
] as const satisfies readonly { readonly id: string; readonly label: string; readonly command: string }[];

export type ToolId = (typeof TOOLS)[number]['id'];

export function isToolId(value: string): value is ToolId {
  return TOOLS.some((t) => t.id === value);
}

/** The simpler workspace has only the select tool, whatever the store holds. */
export function effectiveTool(stored: string, workspace: Workspace): ToolId {
  if (workspace === 'rorivev') return 'select';
  return isToolId(stored) ? stored : 'select';
}
