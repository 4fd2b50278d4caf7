import { createProject, type Project } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { defaultLayout } from '../editor/layout/model';
import { initialEditorState, type EditorState } from '../store/editor';
import { COMMANDS, GROUPS, effectiveKeys, isAvailable, isChecked, type CommandContext } from './registry';

// The registry as users see it, in its order: id, label, group, default keys, availability.
const TABLE: readonly (readonly [string, string, string, string, string])[] = [
  ['file.new', 'New project', 'File', 'mod+n', 'global'],
  ['file.open', 'Open project', 'File', 'mod+o', 'global'],
  ['file.close', 'Close project', 'File', 'mod+w', 'project'],
  ['file.save', 'Save', 'File', 'mod+s', 'project'],
  ['file.saveAs', 'Save as', 'File', 'mod+shift+s', 'project'],
  ['file.export', 'Export', 'File', 'mod+e', 'project'],
  ['file.share', 'Share', 'File', '', 'project'],
  ['app.posts', 'Posts and insights', 'File', '', 'project'],
  ['file.import', 'Import media', 'File', 'mod+i', 'project'],
  ['file.importCaptions', 'Import captions', 'File', '', 'project'],
  ['file.media', 'Media management', 'File', '', 'project'],
  ['file.home', 'Go to projects', 'File', '', 'project'],
  ['app.convert', 'Convert files', 'File', '', 'project'],
  ['app.settings', 'Settings', 'File', 'mod+,', 'global'],
  ['app.shortcuts', 'Keyboard shortcuts', 'Help', 'mod+alt+k', 'global'],
  ['help.guide', 'Mirvane help', 'Help', '', 'global'],
  ['help.report', 'Report a problem', 'Help', '', 'global'],
  ['app.palette', 'Command palette', 'View', 'mod+k', 'project'],
  ['edit.undo', 'Undo', 'Edit', 'mod+z', 'project'],
  ['edit.redo', 'Redo', 'Edit', 'mod+shift+z, mod+y', 'project'],
  ['edit.cut', 'Cut', 'Edit', 'mod+x', 'selection'],
  ['edit.copy', 'Copy', 'Edit', 'mod+c', 'selection'],
  ['edit.paste', 'Paste', 'Edit', 'mod+v', 'project'],
  ['edit.pasteAttributes', 'Paste attributes', 'Edit', 'mod+alt+v', 'selection'],
  ['edit.split', 'Split at playhead', 'Clip', 'mod+b', 'project'],
  ['edit.duplicate', 'Duplicate', 'Edit', 'mod+d', 'selection'],
  ['edit.delete', 'Delete', 'Edit', 'backspace, delete', 'selection'],
  ['edit.rippleDelete', 'Ripple delete', 'Edit', 'shift+backspace, shift+delete', 'selection'],
  ['edit.selectAll', 'Select all', 'Edit', 'mod+a', 'project'],
  ['edit.deselect', 'Deselect', 'Edit', 'escape', 'project'],
  ['edit.trimStart', 'Trim start to playhead', 'Clip', 'alt+[', 'project'],
  ['edit.trimEnd', 'Trim end to playhead', 'Clip', 'alt+]', 'project'],
  ['edit.freeze', 'Freeze frame', 'Clip', 'alt+f', 'selection'],
  ['edit.detachAudio', 'Detach audio', 'Clip', 'mod+shift+d', 'selection'],
  ['edit.reverse', 'Reverse clip', 'Clip', '', 'selection'],
  ['edit.dissolve', 'Add cross dissolve', 'Clip', 'mod+t', 'selection'],
  ['clip.speedUp', 'Speed up', 'Clip', '', 'selection'],
  ['clip.slowDown', 'Slow down', 'Clip', '', 'selection'],
  ['clip.normalSpeed', 'Normal speed', 'Clip', '', 'selection'],
  ['clip.resetColour', 'Reset colour', 'Clip', '', 'selection'],
  ['clip.resetTransform', 'Reset position and size', 'Clip', '', 'selection'],
  ['clip.fadeInOut', 'Fade sound in and out', 'Clip', '', 'selection'],
  ['clip.nudgeBack', 'Move clip back one frame', 'Clip', 'alt+arrowleft', 'selection'],
  ['clip.nudgeForward', 'Move clip forward one frame', 'Clip', 'alt+arrowright', 'selection'],
  ['clip.nudgeBackSecond', 'Move clip back one second', 'Clip', 'alt+shift+arrowleft', 'selection'],
  ['clip.nudgeForwardSecond', 'Move clip forward one second', 'Clip', 'alt+shift+arrowright', 'selection'],
  ['play.toggle', 'Play or pause', 'Playback', 'space', 'project'],
  ['play.back', 'Play backwards', 'Playback', 'j', 'project'],
  ['play.stop', 'Stop', 'Playback', 'k', 'project'],
  ['play.forward', 'Play forwards', 'Playback', 'l', 'project'],
  ['play.frameBack', 'Back one frame', 'Playback', 'arrowleft', 'project'],
  ['play.frameForward', 'Forward one frame', 'Playback', 'arrowright', 'project'],
  ['play.tenBack', 'Back ten frames', 'Playback', 'shift+arrowleft', 'project'],
  ['play.tenForward', 'Forward ten frames', 'Playback', 'shift+arrowright', 'project'],
  ['play.prevEdit', 'Previous edit', 'Playback', 'arrowup', 'project'],
  ['play.nextEdit', 'Next edit', 'Playback', 'arrowdown', 'project'],
  ['play.start', 'Go to start', 'Playback', 'home', 'project'],
  ['play.end', 'Go to end', 'Playback', 'end', 'project'],
  ['mark.in', 'Mark in', 'Marks', 'i', 'project'],
  ['mark.out', 'Mark out', 'Marks', 'o', 'project'],
  ['mark.clear', 'Clear in and out', 'Marks', 'alt+x', 'project'],
  ['mark.goIn', 'Go to in', 'Marks', 'shift+i', 'an in point is set'],
  ['mark.goOut', 'Go to out', 'Marks', 'shift+o', 'an out point is set'],
  ['mark.selection', 'Mark the selection', 'Marks', 'x', 'selection'],
  ['mark.marker', 'Add marker', 'Marks', 'm', 'project'],
  ['mark.next', 'Next marker', 'Marks', 'shift+m', 'there are markers'],
  ['mark.prev', 'Previous marker', 'Marks', 'mod+shift+m', 'there are markers'],
  ['mark.delete', 'Delete marker at playhead', 'Marks', 'alt+m', 'a marker is at the playhead'],
  ['mark.clearAll', 'Clear all markers', 'Marks', '', 'there are markers'],
  ['tl.connect', 'Connect picked media at playhead', 'Timeline', 'q', 'project'],
  ['tl.insert', 'Insert picked media at playhead', 'Timeline', 'w', 'project'],
  ['tl.append', 'Add picked media to the end', 'Timeline', 'e', 'project'],
  ['tl.snapping', 'Snapping', 'Timeline', 'n', 'project'],
  ['tl.linking', 'Linked selection', 'Timeline', 'mod+l', 'project'],
  ['seq.settings', 'Sequence settings', 'Sequence', '', 'project'],
  ['seq.addVideo', 'Add video track', 'Sequence', '', 'project'],
  ['seq.addAudio', 'Add audio track', 'Sequence', '', 'project'],
  ['seq.reframe', 'Auto reframe', 'Sequence', '', 'project'],
  ['seq.duck', 'Duck music under speech', 'Sequence', '', 'project'],
  ['tl.zoomIn', 'Zoom in', 'Timeline', '=, +, mod+=, mod++', 'project'],
  ['tl.zoomOut', 'Zoom out', 'Timeline', '-, _, mod+-', 'project'],
  ['tl.fit', 'Zoom to fit', 'Timeline', 'shift+z', 'project'],
  ['tl.keyframes', 'Keyframe lanes', 'Timeline', '', 'full workspace'],
  ['tool.select', 'Select tool', 'Tools', 'a, v', 'project'],
  ['tool.trackSelect', 'Track select tool', 'Tools', 'shift+a', 'full workspace'],
  ['tool.ripple', 'Ripple trim tool', 'Tools', 't', 'full workspace'],
  ['tool.roll', 'Roll tool', 'Tools', 'r', 'full workspace'],
  ['tool.slip', 'Slip tool', 'Tools', 'y', 'full workspace'],
  ['tool.slide', 'Slide tool', 'Tools', 'u', 'full workspace'],
  ['tool.blade', 'Blade tool', 'Tools', 'b', 'full workspace'],
  ['tool.hand', 'Hand tool', 'Tools', 'h', 'full workspace'],
  ['tool.zoom', 'Zoom tool', 'Tools', 'z', 'full workspace'],
  ['view.workspace', 'Switch workspace', 'View', '', 'project'],
  ['view.rorivev', 'Rorivev workspace', 'View', 'mod+1', 'project'],
  ['view.zaviduv', 'Zaviduv workspace', 'View', 'mod+2', 'project'],
  ['view.scopes', 'Luma overlay in the viewer', 'View', 'mod+7', 'project'],
  ['view.safe', 'Safe areas', 'View', "'", 'project'],
  ['view.grid', 'Grid', 'View', '', 'project'],
  ['view.source', 'Source monitor', 'View', 'shift+1', 'project'],
  ['view.program', 'Program monitor', 'View', 'shift+2', 'project'],
  ['view.qualityFull', 'Full quality', 'View', '', 'project'],
  ['view.qualityHalf', 'Half quality', 'View', '', 'project'],
  ['view.qualityQuarter', 'Quarter quality', 'View', '', 'project'],
  ['window.preset.editing', 'Editing workspace', 'Window', 'alt+shift+1', 'project'],
  ['window.preset.colour', 'Colour workspace', 'Window', 'alt+shift+2', 'project'],
  ['window.preset.audio', 'Audio workspace', 'Window', 'alt+shift+3', 'project'],
  ['window.preset.effects', 'Effects workspace', 'Window', 'alt+shift+4', 'project'],
  ['window.reset', 'Reset layout', 'Window', '', 'project'],
  ['window.browser', 'Media', 'Window', '', 'project'],
  ['window.effects', 'Library', 'Window', '', 'project'],
  ['window.inspector', 'Inspector', 'Window', '', 'project'],
  ['window.colour', 'Colour', 'Window', '', 'project'],
  ['window.scopes', 'Scopes', 'Window', '', 'project'],
  ['window.mixer', 'Mixer', 'Window', '', 'project'],
  ['window.sound', 'Sound', 'Window', '', 'project'],
  ['window.markers', 'Markers', 'Window', '', 'project'],
  ['window.history', 'History', 'Window', '', 'project'],
  ['window.captions', 'Captions', 'Window', '', 'project'],
  ['view.theme', 'Switch light and dark', 'View', '', 'project'],
  ['add.media', 'Media', 'Add', '', 'project'],
  ['add.text', 'Text', 'Add', '', 'project'],
  ['add.stickers', 'Stickers', 'Add', '', 'project'],
  ['add.effects', 'Effects', 'Add', '', 'project'],
  ['add.transitions', 'Transitions', 'Add', '', 'project'],
  ['add.music', 'Music', 'Add', '', 'project'],
  ['add.filters', 'Filters', 'Add', '', 'project'],
  ['add.beat', 'Beat sync', 'Add', '', 'project'],
  ['add.captions', 'Captions from a file', 'Add', '', 'project'],
  ['add.adjust', 'Adjust', 'Add', '', 'project'],
  ['add.title', 'Add a title', 'Graphics', '', 'project'],
  ['gfx.text', 'Add text', 'Graphics', 'mod+shift+t', 'project'],
  ['gfx.templates', 'Templates', 'Graphics', 'mod+alt+t', 'project'],
  ['gfx.rect', 'Rectangle', 'Graphics', '', 'project'],
  ['gfx.ellipse', 'Ellipse', 'Graphics', '', 'project'],
  ['gfx.arrow', 'Arrow', 'Graphics', '', 'project'],
  ['gfx.speech', 'Speech bubble', 'Graphics', '', 'project'],
  ['gfx.adjustment', 'Adjustment layer', 'Graphics', '', 'project'],
];

const project = (extra: Partial<Project> = {}): Project => ({ ...createProject('Test'), ...extra });
const ctx = (editor: Partial<EditorState> = {}): CommandContext => ({
  editor: { ...initialEditorState('rorivev'), project: project(), ...editor },
  preset: 'editing',
  layout: defaultLayout('editing'),
});

const split = (keys: string) => (keys === '' ? [] : keys.split(', '));

describe('command registry', () => {
  it('holds the commands of the table in its order', () => {
    expect(COMMANDS.map((c) => c.id)).toEqual(TABLE.map((r) => r[0]));
    expect(new Set(COMMANDS.map((c) => c.id)).size).toBe(COMMANDS.length);
  });

  it.each(TABLE)('%s is labelled %s in %s with the keys "%s" and is available for %s', (id, label, group, keys, avail) => {
    const command = COMMANDS.find((c) => c.id === id)!;
    expect(command.label).toBe(label);
    expect(command.group).toBe(group);
    expect(GROUPS).toContain(command.group);
    expect(command.keys).toEqual(split(keys));
    expect(command.global).toBe(avail === 'global');
    expect(command.when === undefined).toBe(avail === 'global' || avail === 'project');
    expect(isAvailable(command, ctx({ project: null }))).toBe(avail === 'global');
  });

  it('makes each availability test follow its condition', () => {
    const withMarker = project({ markers: [{ id: 'marker_000000000001', t: 2, name: 'A', colour: 'gold' }] });
    const cases: [string, Partial<EditorState>, Partial<EditorState>][] = [
      ['edit.copy', { selection: ['clip_000000000001'] }, { selection: [] }],
      ['mark.goIn', { inPoint: 1 }, { inPoint: null }],
      ['mark.goOut', { outPoint: 1 }, { outPoint: null }],
      ['mark.next', { project: withMarker }, {}],
      ['mark.delete', { project: withMarker, playhead: 2 }, { project: withMarker, playhead: 3 }],
      ['tool.blade', { workspace: 'zaviduv' }, { workspace: 'rorivev' }],
      ['tl.keyframes', { workspace: 'zaviduv' }, { workspace: 'rorivev' }],
    ];
    for (const [id, yes, no] of cases) {
      const command = COMMANDS.find((c) => c.id === id)!;
      expect(isAvailable(command, ctx(yes)), id).toBe(true);
      expect(isAvailable(command, ctx(no)), id).toBe(false);
    }
  });

  it('shows the state of check items only with a project', () => {
    const cases: [string, Partial<EditorState>, Partial<EditorState>][] = [
      ['tl.snapping', { snapping: true }, { snapping: false }],
      ['view.rorivev', { workspace: 'rorivev' }, { workspace: 'zaviduv' }],
      ['view.source', { workspace: 'zaviduv', monitor: 'source' }, { workspace: 'rorivev', monitor: 'source' }],
      ['view.qualityHalf', { quality: 'half' }, { quality: 'full' }],
      ['window.preset.editing', { workspace: 'zaviduv' }, { workspace: 'rorivev' }],
      ['window.inspector', { workspace: 'zaviduv' }, { workspace: 'rorivev' }],
      ['window.mixer', { workspace: 'rorivev' }, { workspace: 'zaviduv' }],
    ];
    for (const [id, on, off] of cases) {
      const command = COMMANDS.find((c) => c.id === id)!;
      if (id === 'window.mixer') {
        // The mixer is not in the Editing layout, so it is never shown there.
        expect(isChecked(command, ctx(off)), id).toBe(false);
        continue;
      }
      expect(isChecked(command, ctx(on)), id).toBe(true);
      expect(isChecked(command, ctx(off)), id).toBe(false);
      expect(isChecked(command, ctx({ ...on, project: null })), id).toBe(false);
    }
  });

  it('binds no key to two commands that can be available together', () => {
    // Commands of the full workspace only never meet; all the others can be available at once.
    const clashes: string[] = [];
    const seen = new Map<string, string>();
    for (const c of COMMANDS) {
      for (const k of c.keys) {
        const other = seen.get(k);
        if (other) clashes.push(`${k}: ${other} and ${c.id}`);
        else seen.set(k, c.id);
      }
    }
    expect(clashes).toEqual([]);
  });

  it('takes stored keys over the defaults, and an empty list unbinds', () => {
    const split = COMMANDS.find((c) => c.id === 'edit.split')!;
    expect(effectiveKeys(split, {})).toEqual(['mod+b']);
    expect(effectiveKeys(split, { 'edit.split': ['s'] })).toEqual(['s']);
    expect(effectiveKeys(split, { 'edit.split': [] })).toEqual([]);
    expect(effectiveKeys(split, { 'edit.split': 'mod+b' })).toEqual(['mod+b']);
  });
});
