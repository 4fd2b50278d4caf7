import { describe, expect, it } from 'vitest';
import { COMMANDS, type Command } from '../commands/registry';
import { KEY_PRESETS, keysUnder, matchingPreset, presetKeyMap, recordKey, resetKey, type KeyPreset } from './keymap';

const preset = (id: string) => KEY_PRESETS.find((p) => p.id === id)! as KeyPreset;
const keysOf = (map: Readonly<Record<string, readonly string[]>>, id: string) => keysUnder(COMMANDS.find((c) => c.id === id)!, map);

/** Every key and the commands holding it, for the keys more than one command holds. */
function shared(map: Readonly<Record<string, readonly string[]>>): Record<string, string[]> {
  const holders = new Map<string, string[]>();
  for (const c of COMMANDS) for (const k of keysUnder(c, map)) holders.set(k, [...(holders.get(k) ?? []), c.id]);
  return Object.fromEntries([...holders].filter(([, ids]) => ids.length > 1));
}

describe('keyboard presets', () => {
  it.each([
    ['premiere', 'tool.select', ['v']],
    ['premiere', 'edit.split', ['mod+k']],
    ['premiere', 'app.palette', ['mod+shift+p']],
    ['premiere', 'edit.rippleDelete', ['shift+delete', 'alt+backspace']],
    ['premiere', 'edit.detachAudio', []],
    ['premiere', 'tl.fit', ['\\']],
    ['premiere', 'tl.insert', [',']],
    ['finalcut', 'tool.select', ['a']],
    ['finalcut', 'window.scopes', ['mod+7']],
    ['finalcut', 'view.scopes', []],
    ['finalcut', 'file.export', ['mod+e']],
    ['resolve', 'edit.split', ['mod+\\']],
    ['resolve', 'tl.zoomIn', ['mod+=']],
    ['resolve', 'tl.append', ['shift+f12']],
    ['resolve', 'view.workspace', []],
    ['mirvane', 'edit.split', ['mod+b']],
  ])('%s gives %s the keys %j', (id, command, keys) => {
    expect(keysOf(presetKeyMap(preset(id)), command)).toEqual(keys);
  });

  it('takes a preset key from a command the preset does not name, and keeps only real differences', () => {
    const map = presetKeyMap(preset('finalcut'));
    // The default select tool has a and v; the preset names it with a alone.
    expect(map['tool.select']).toEqual(['a']);
    // Track select keeps its own shift+a, which the preset does not hand out.
    expect(Object.hasOwn(map, 'tool.trackSelect')).toBe(false);
    // The preset's split key is the default one, so split is not stored.
    expect(Object.hasOwn(map, 'edit.split')).toBe(false);
    const premiere = presetKeyMap(preset('premiere'));
    // b goes to the ripple tool, so the blade (default b) ends with the preset's c only.
    expect(premiere['tool.blade']).toEqual(['c']);
    expect(premiere['tl.snapping']).toEqual(['s']);
    expect(keysOf(premiere, 'edit.trimStart')).toEqual(['q']);
    expect(keysOf(premiere, 'tl.connect')).toEqual(['.']);
  });

  it.each(KEY_PRESETS.map((p) => [p.id]))('%s leaves no key shared by two commands', (id) => {
    expect(shared(presetKeyMap(preset(id)))).toEqual({});
  });

  it('each preset is matched by its own key map, and none by a changed one', () => {
    for (const p of KEY_PRESETS) expect(matchingPreset(presetKeyMap(p))?.id).toBe(p.id);
    expect(matchingPreset({})?.id).toBe('mirvane');
    expect(matchingPreset({ 'tool.hand': ['g'] })).toBeUndefined();
    const map = presetKeyMap(preset('premiere'));
    const reordered = { ...map, 'edit.rippleDelete': ['alt+backspace', 'shift+delete'] };
    expect(matchingPreset(reordered)).toBeUndefined();
  });
});

describe('recording a key', () => {
  const cmd = (id: string, keys: string[]): Command => ({ id, label: id, group: 'Edit', keys, global: false });
  const list = [cmd('a.one', ['x']), cmd('a.two', ['y', 'z']), cmd('a.three', [])];

  it.each([
    ['a free key replaces the keys and takes nothing', 'a.one', 'q', { 'a.one': ['q'] }, null],
    ['a held key leaves its holder the rest', 'a.one', 'y', { 'a.one': ['y'], 'a.two': ['z'] }, 'a.two'],
    ['a key that makes the keys the defaults again is not stored', 'a.one', 'x', {}, null],
    ['the only key of a holder leaves it with none', 'a.three', 'x', { 'a.three': ['x'], 'a.one': [] }, 'a.one'],
  ])('%s', (_name, id, key, keys, loser) => {
    expect(recordKey({}, id, key, list)).toEqual({ keys, loser });
  });

  it('recording a preset key for the command it belongs to still matches the preset', () => {
    const map = presetKeyMap(preset('premiere'));
    for (const [id, key] of [['tool.select', 'v'], ['tool.hand', 'h']] as const) {
      const { keys, loser } = recordKey(map, id, key);
      expect(loser).toBeNull();
      expect(matchingPreset(keys)?.id).toBe('premiere');
    }
  });

  it('recording keeps every key with a single command', () => {
    let map = presetKeyMap(preset('resolve'));
    for (const [id, key] of [['edit.undo', 'mod+t'], ['play.toggle', 'n'], ['tool.zoom', 'space']] as const) map = recordKey(map, id, key).keys;
    expect(shared(map)).toEqual({});
    expect(keysOf(map, 'edit.dissolve')).toEqual([]);
  });

  it('going back to the default removes only that command', () => {
    const map = { 'a.one': ['q'], 'a.two': ['z'] };
    expect(resetKey(map, 'a.one')).toEqual({ 'a.two': ['z'] });
    expect(resetKey(map, 'a.three')).toBe(map);
  });
});
