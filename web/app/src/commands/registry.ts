// The editor's one ordered list of named commands. The keyboard, the palette, the native menu,
// tooltips and the shortcuts screen all read it; the first match in this order wins a key.
// Nothing in this file runs an action: the bodies are handed in by the screens that own them.
import type { Project } from '@mirvane/engine';
import type { AnyIconName } from '../kit/icons';
import type { EditorState } from '../store/editor';
import { isShown, PANELS, PRESETS, type Layout, type PanelId, type PresetId } from '../editor/layout/model';

export const GROUPS = ['File', 'Help', 'View', 'Edit', 'Clip', 'Playback', 'Marks', 'Timeline', 'Sequence', 'Tools', 'Window', 'Add', 'Graphics'] as const;
export type Group = (typeof GROUPS)[number];

/** What availability and check states are read from. */
export interface CommandContext {
  readonly editor: EditorState;
  readonly preset: PresetId;
  readonly layout: Layout;
}

export type Test = (ctx: CommandContext) => boolean;

export interface Command {
  readonly id: string;
  readonly label: string;
  readonly group: Group;
  readonly icon?: AnyIconName;
  readonly keys: readonly string[];
  /** Available without an open project too. */
  readonly global: boolean;
  readonly when?: Test;
  /** A command with a state shows as a check item. */
  readonly checked?: Test;
}

// Availability beyond "a project is open".
const selection: Test = (c) => c.editor.selection.length > 0;
const full: Test = (c) => c.editor.workspace === 'zaviduv';
const inSet: Test = (c) => c.editor.inPoint !== null;
const outSet: Test = (c) => c.editor.outPoint !== null;
const markers = (p: Project | null) => p?.markers ?? [];
const hasMarkers: Test = (c) => markers(c.editor.project).length > 0;
const markerHere: Test = (c) => {
  const fps = c.editor.project?.settings.fps;
  const half = fps ? fps.den / fps.num / 2 : 1e-6;
  return markers(c.editor.project).some((m) => Math.abs(m.t - c.editor.playhead) < half);
};

type Avail = 'global' | 'project' | Test;
type Row = readonly [id: string, label: string, group: Group, keys: string, avail: Avail, state?: Test, icon?: AnyIconName];

function entry([id, label, group, keys, avail, state, icon]: Row): Command {
  return {
    id,
    label,
    group,
    ...(icon ? { icon } : {}),
    keys: keys === '' ? [] : keys.split(' '),
    global: avail === 'global',
    ...(typeof avail === 'function' ? { when: avail } : {}),
    ...(state ? { checked: state } : {}),
  };
}

const flag =
  <K extends keyof EditorState>(key: K, value: EditorState[K] | true = true): Test =>
  (c) =>
    c.editor[key] === value;

const presetRows: Row[] = PRESETS.map((p, i) => [
  `window.preset.${p.id}`,
  `${p.label} workspace`,
  'Window',
  `alt+shift+${i + 1}`,
  'project',
  (c) => c.editor.workspace === 'zaviduv' && c.preset === p.id,
  'layers',
]);

const panelRows: Row[] = PANELS.map((p) => [
  `window.${p.id}`,
  p.title,
  'Window',
  '',
  'project',
  (c) => c.editor.workspace === 'zaviduv' && isShown(c.layout, p.id as PanelId),
]);

// Keys are written space-separated here; "mod++" is one key string.
const ROWS: readonly Row[] = [
  ['file.new', 'New project', 'File', 'mod+n', 'global', undefined, 'add'],
  ['file.open', 'Open project', 'File', 'mod+o', 'global', undefined, 'folder-open'],
  ['file.close', 'Close project', 'File', 'mod+w', 'project', undefined, 'close'],
  ['file.save', 'Save', 'File', 'mod+s', 'project', undefined, 'download'],
  ['file.saveAs', 'Save as', 'File', 'mod+shift+s', 'project', undefined, 'duplicate'],
  ['file.export', 'Export', 'File', 'mod+e', 'project', undefined, 'export'],
  ['file.share', 'Share', 'File', '', 'project', undefined, 'share'],
  ['app.posts', 'Posts and insights', 'File', '', 'project', undefined, 'list'],
  ['file.import', 'Import media', 'File', 'mod+i', 'project', undefined, 'import'],
  ['file.importCaptions', 'Import captions', 'File', '', 'project', undefined, 'captions'],
  ['file.media', 'Media management', 'File', '', 'project', undefined, 'wand'],
  ['file.home', 'Go to projects', 'File', '', 'project', undefined, 'home'],
  ['app.convert', 'Convert files', 'File', '', 'project', undefined, 'export'],
  ['app.settings', 'Settings', 'File', 'mod+,', 'global', undefined, 'settings'],
  ['app.shortcuts', 'Keyboard shortcuts', 'Help', 'mod+alt+k', 'global', undefined, 'keyboard'],
  ['help.guide', 'Mirvane help', 'Help', '', 'global', undefined, 'help'],
  ['help.report', 'Report a problem', 'Help', '', 'global', undefined, 'warning'],
  ['app.palette', 'Command palette', 'View', 'mod+k', 'project', undefined, 'command'],
  ['edit.undo', 'Undo', 'Edit', 'mod+z', 'project', undefined, 'undo'],
  ['edit.redo', 'Redo', 'Edit', 'mod+shift+z mod+y', 'project', undefined, 'redo'],
  ['edit.cut', 'Cut', 'Edit', 'mod+x', selection, undefined, 'scissors'],
  ['edit.copy', 'Copy', 'Edit', 'mod+c', selection, undefined, 'duplicate'],
  ['edit.paste', 'Paste', 'Edit', 'mod+v', 'project', undefined, 'add'],
  ['edit.pasteAttributes', 'Paste attributes', 'Edit', 'mod+alt+v', selection, undefined, 'adjust'],
  ['edit.split', 'Split at playhead', 'Clip', 'mod+b', 'project', undefined, 'split'],
  ['edit.duplicate', 'Duplicate', 'Edit', 'mod+d', selection, undefined, 'duplicate'],
  ['edit.delete', 'Delete', 'Edit', 'backspace delete', selection, undefined, 'trash'],
  ['edit.rippleDelete', 'Ripple delete', 'Edit', 'shift+backspace shift+delete', selection, undefined, 'ripple-delete'],
  ['edit.selectAll', 'Select all', 'Edit', 'mod+a', 'project'],
  ['edit.deselect', 'Deselect', 'Edit', 'escape', 'project'],
  ['edit.trimStart', 'Trim start to playhead', 'Clip', 'alt+[', 'project', undefined, 'trim'],
  ['edit.trimEnd', 'Trim end to playhead', 'Clip', 'alt+]', 'project', undefined, 'trim'],
  ['edit.freeze', 'Freeze frame', 'Clip', 'alt+f', selection, undefined, 'freeze'],
  ['edit.detachAudio', 'Detach audio', 'Clip', 'mod+shift+d', selection, undefined, 'detach-audio'],
  ['edit.reverse', 'Reverse clip', 'Clip', '', selection, undefined, 'reverse'],
  ['edit.dissolve', 'Add cross dissolve', 'Clip', 'mod+t', selection, undefined, 'transition'],
  ['clip.speedUp', 'Speed up', 'Clip', '', selection, undefined, 'speed'],
  ['clip.slowDown', 'Slow down', 'Clip', '', selection, undefined, 'speed'],
  ['clip.normalSpeed', 'Normal speed', 'Clip', '', selection, undefined, 'speed'],
  ['clip.resetColour', 'Reset colour', 'Clip', '', selection, undefined, 'colour'],
  ['clip.resetTransform', 'Reset position and size', 'Clip', '', selection, undefined, 'aspect'],
  ['clip.fadeInOut', 'Fade sound in and out', 'Clip', '', selection, undefined, 'fade-in'],
  ['clip.nudgeBack', 'Move clip back one frame', 'Clip', 'alt+arrowleft', selection],
  ['clip.nudgeForward', 'Move clip forward one frame', 'Clip', 'alt+arrowright', selection],
  ['clip.nudgeBackSecond', 'Move clip back one second', 'Clip', 'alt+shift+arrowleft', selection],
  ['clip.nudgeForwardSecond', 'Move clip forward one second', 'Clip', 'alt+shift+arrowright', selection],
  ['play.toggle', 'Play or pause', 'Playback', 'space', 'project', undefined, 'play'],
  ['play.back', 'Play backwards', 'Playback', 'j', 'project', undefined, 'rewind'],
  ['play.stop', 'Stop', 'Playback', 'k', 'project', undefined, 'pause'],
  ['play.forward', 'Play forwards', 'Playback', 'l', 'project', undefined, 'fast-forward'],
  ['play.frameBack', 'Back one frame', 'Playback', 'arrowleft', 'project', undefined, 'frame-back'],
  ['play.frameForward', 'Forward one frame', 'Playback', 'arrowright', 'project', undefined, 'frame-forward'],
  ['play.tenBack', 'Back ten frames', 'Playback', 'shift+arrowleft', 'project'],
  ['play.tenForward', 'Forward ten frames', 'Playback', 'shift+arrowright', 'project'],
  ['play.prevEdit', 'Previous edit', 'Playback', 'arrowup', 'project', undefined, 'chevron-up'],
  ['play.nextEdit', 'Next edit', 'Playback', 'arrowdown', 'project', undefined, 'chevron-down'],
  ['play.start', 'Go to start', 'Playback', 'home', 'project', undefined, 'skip-back'],
  ['play.end', 'Go to end', 'Playback', 'end', 'project', undefined, 'skip-forward'],
  ['mark.in', 'Mark in', 'Marks', 'i', 'project'],
  ['mark.out', 'Mark out', 'Marks', 'o', 'project'],
  ['mark.clear', 'Clear in and out', 'Marks', 'alt+x', 'project'],
  ['mark.goIn', 'Go to in', 'Marks', 'shift+i', inSet, undefined, 'mark-in'],
  ['mark.goOut', 'Go to out', 'Marks', 'shift+o', outSet, undefined, 'mark-out'],
  ['mark.selection', 'Mark the selection', 'Marks', 'x', selection],
  ['mark.marker', 'Add marker', 'Marks', 'm', 'project', undefined, 'marker'],
  ['mark.next', 'Next marker', 'Marks', 'shift+m', hasMarkers, undefined, 'chevron-right'],
  ['mark.prev', 'Previous marker', 'Marks', 'mod+shift+m', hasMarkers, undefined, 'chevron-left'],
  ['mark.delete', 'Delete marker at playhead', 'Marks', 'alt+m', markerHere, undefined, 'trash'],
  ['mark.clearAll', 'Clear all markers', 'Marks', '', hasMarkers, undefined, 'trash'],
  ['tl.connect', 'Connect picked media at playhead', 'Timeline', 'q', 'project'],
  ['tl.insert', 'Insert picked media at playhead', 'Timeline', 'w', 'project'],
  ['tl.append', 'Add picked media to the end', 'Timeline', 'e', 'project'],
  ['tl.snapping', 'Snapping', 'Timeline', 'n', 'project', flag('snapping'), 'magnet'],
  ['tl.linking', 'Linked selection', 'Timeline', 'mod+l', 'project', flag('linking'), 'link'],
  ['seq.settings', 'Sequence settings', 'Sequence', '', 'project', undefined, 'settings'],
  ['seq.addVideo', 'Add video track', 'Sequence', '', 'project', undefined, 'film'],
  ['seq.addAudio', 'Add audio track', 'Sequence', '', 'project', undefined, 'waveform'],
  ['seq.reframe', 'Auto reframe', 'Sequence', '', 'project', undefined, 'aspect'],
  ['seq.duck', 'Duck music under speech', 'Sequence', '', 'project', undefined, 'music'],
  ['tl.zoomIn', 'Zoom in', 'Timeline', '= + mod+= mod++', 'project', undefined, 'zoom-in'],
  ['tl.zoomOut', 'Zoom out', 'Timeline', '- _ mod+-', 'project', undefined, 'zoom-out'],
  ['tl.fit', 'Zoom to fit', 'Timeline', 'shift+z', 'project', undefined, 'aspect'],
  ['tl.keyframes', 'Keyframe lanes', 'Timeline', '', full, flag('keyframeLanes'), 'keyframe'],
  ['tool.select', 'Select tool', 'Tools', 'a v', 'project', undefined, 'select'],
  ['tool.trackSelect', 'Track select tool', 'Tools', 'shift+a', full, undefined, 'track-select'],
  ['tool.ripple', 'Ripple trim tool', 'Tools', 't', full, undefined, 'ripple'],
  ['tool.roll', 'Roll tool', 'Tools', 'r', full, undefined, 'roll'],
  ['tool.slip', 'Slip tool', 'Tools', 'y', full, undefined, 'slip'],
  ['tool.slide', 'Slide tool', 'Tools', 'u', full, undefined, 'slide'],
  ['tool.blade', 'Blade tool', 'Tools', 'b', full, undefined, 'blade'],
  ['tool.hand', 'Hand tool', 'Tools', 'h', full, undefined, 'hand'],
  ['tool.zoom', 'Zoom tool', 'Tools', 'z', full, undefined, 'zoom-in'],
  // Not on Tab: Tab moves the keyboard focus, as everywhere else. Ctrl+1 and Ctrl+2 pick a workspace.
  ['view.workspace', 'Switch workspace', 'View', '', 'project', undefined, 'zaviduv'],
  ['view.rorivev', 'Rorivev workspace', 'View', 'mod+1', 'project', flag('workspace', 'rorivev'), 'rorivev'],
  ['view.zaviduv', 'Zaviduv workspace', 'View', 'mod+2', 'project', flag('workspace', 'zaviduv'), 'zaviduv'],
  ['view.scopes', 'Luma overlay in the viewer', 'View', 'mod+7', 'project', flag('scopes'), 'scopes'],
  ['view.safe', 'Safe areas', 'View', "'", 'project', flag('safeArea'), 'safe-area'],
  ['view.grid', 'Grid', 'View', '', 'project', flag('grid'), 'grid'],
  ['view.source', 'Source monitor', 'View', 'shift+1', 'project', (c) => c.editor.workspace === 'zaviduv' && c.editor.monitor === 'source', 'film'],
  ['view.program', 'Program monitor', 'View', 'shift+2', 'project', flag('monitor', 'program'), 'play-box'],
  ['view.qualityFull', 'Full quality', 'View', '', 'project', flag('quality', 'full')],
  ['view.qualityHalf', 'Half quality', 'View', '', 'project', flag('quality', 'half')],
  ['view.qualityQuarter', 'Quarter quality', 'View', '', 'project', flag('quality', 'quarter')],
  ...presetRows,
  ['window.reset', 'Reset layout', 'Window', '', 'project', undefined, 'undo'],
  ...panelRows,
  ['view.theme', 'Switch light and dark', 'View', '', 'project', undefined, 'theme'],
  ['add.media', 'Media', 'Add', '', 'project', undefined, 'film'],
  ['add.text', 'Text', 'Add', '', 'project', undefined, 'text'],
  ['add.stickers', 'Stickers', 'Add', '', 'project', undefined, 'sticker'],
  ['add.effects', 'Effects', 'Add', '', 'project', undefined, 'effect'],
  ['add.transitions', 'Transitions', 'Add', '', 'project', undefined, 'transition'],
  ['add.music', 'Music', 'Add', '', 'project', undefined, 'music'],
  ['add.filters', 'Filters', 'Add', '', 'project', undefined, 'filter'],
  ['add.beat', 'Beat sync', 'Add', '', 'project', undefined, 'beat'],
  ['add.captions', 'Captions from a file', 'Add', '', 'project', undefined, 'captions'],
  ['add.adjust', 'Adjust', 'Add', '', 'project', undefined, 'adjust'],
  ['add.title', 'Add a title', 'Graphics', '', 'project', undefined, 'title'],
  ['gfx.text', 'Add text', 'Graphics', 'mod+shift+t', 'project', undefined, 'text'],
  ['gfx.templates', 'Templates', 'Graphics', 'mod+alt+t', 'project', undefined, 'template'],
  ['gfx.rect', 'Rectangle', 'Graphics', '', 'project', undefined, 'shape'],
  ['gfx.ellipse', 'Ellipse', 'Graphics', '', 'project', undefined, 'shape'],
  ['gfx.arrow', 'Arrow', 'Graphics', '', 'project', undefined, 'arrow-right'],
  ['gfx.speech', 'Speech bubble', 'Graphics', '', 'project', undefined, 'shape'],
  ['gfx.adjustment', 'Adjustment layer', 'Graphics', '', 'project', undefined, 'layers'],
];

export const COMMANDS: readonly Command[] = ROWS.map(entry);

const BY_ID: ReadonlyMap<string, Command> = new Map(COMMANDS.map((c) => [c.id, c]));

export function commandById(id: string): Command | undefined {
  return BY_ID.get(id);
}

/** The user's keys for a command when stored (an empty list unbinds it), else its defaults. */
export function effectiveKeys(command: Command, overrides: Readonly<Record<string, unknown>>): readonly string[] {
  if (Object.hasOwn(overrides, command.id)) {
    const stored = overrides[command.id];
    if (Array.isArray(stored)) return stored.filter((k): k is string => typeof k === 'string' && k !== '');
  }
  return command.keys;
}

/** A project is open (or the command needs none) and its own test passes. */
export function isAvailable(command: Command, ctx: CommandContext): boolean {
  const open = ctx.editor.project !== null;
  if (!open && !command.global) return false;
  return !command.when || (open && command.when(ctx));
}

export function isChecked(command: Command, ctx: CommandContext): boolean {
  return ctx.editor.project !== null && command.checked !== undefined && command.checked(ctx);
}
