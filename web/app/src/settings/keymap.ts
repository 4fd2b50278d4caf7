// Keyboard presets that copy other editors' keys, and the rules for the user's own keys: which
// preset a set of custom keys matches, and how a recorded key is taken from the command holding it.
// Nothing here reads preferences or the page: the custom keys come in and go out as plain maps.
import { COMMANDS, type Command } from '../commands/registry';

export type PresetId = 'mirvane' | 'premiere' | 'finalcut' | 'resolve';
/** Custom keys: command id to its list of keys, only for commands whose keys differ from the defaults. */
export type KeyMap = Readonly<Record<string, readonly string[]>>;

export interface KeyPreset {
  readonly id: PresetId;
  readonly name: string;
  /** The keys the preset gives; an empty list takes every key from the command. */
  readonly keys: KeyMap;
}

export const KEY_PRESETS = [
  { id: 'mirvane', name: 'Mirvane', keys: {} },
  {
    id: 'premiere',
    name: 'Premiere Pro',
    keys: {
      'tool.select': ['v'],
      'tool.blade': ['c'],
      'tool.ripple': ['b'],
      'tool.roll': ['n'],
      'tool.slip': ['y'],
      'tool.slide': ['u'],
      'tool.hand': ['h'],
      'tool.zoom': ['z'],
      'tool.trackSelect': ['a'],
      'tl.snapping': ['s'],
      'edit.split': ['mod+k'],
      'app.palette': ['mod+shift+p'],
      'edit.dissolve': ['mod+d'],
      'edit.duplicate': ['mod+shift+d'],
      'edit.detachAudio': [],
      'edit.trimStart': ['q'],
      'edit.trimEnd': ['w'],
      'tl.insert': [','],
      'tl.connect': ['.'],
      'tl.append': [],
      'tl.fit': ['\\'],
      'file.export': ['mod+m'],
      'edit.rippleDelete': ['shift+delete', 'alt+backspace'],
      'mark.selection': ['x'],
      'mark.clear': ['mod+shift+x'],
      'window.inspector': ['shift+5'],
      'window.colour': ['alt+shift+6'],
    },
  },
  {
    id: 'finalcut',
    name: 'Final Cut Pro',
    keys: {
      'tool.select': ['a'],
      'tool.blade': ['b'],
      'tool.ripple': ['t'],
      'tool.hand': ['h'],
      'tool.zoom': ['z'],
      'edit.split': ['mod+b'],
      'tl.connect': ['q'],
      'tl.insert': ['w'],
      'tl.append': ['e'],
      'tl.snapping': ['n'],
      'edit.dissolve': ['mod+t'],
      'tl.fit': ['shift+z'],
      'window.inspector': ['mod+4'],
      'window.effects': ['mod+5'],
      'window.colour': ['mod+6'],
      'window.scopes': ['mod+7'],
      'view.scopes': [],
      'file.export': ['mod+e'],
      'edit.freeze': ['alt+f'],
      'mark.selection': ['x'],
    },
  },
  {
    id: 'resolve',
    name: 'DaVinci Resolve',
    keys: {
      'tool.select': ['a'],
      'tool.blade': ['b'],
      'tool.ripple': ['t'],
      'tool.slip': ['s'],
      'edit.split': ['mod+\\'],
      'tl.snapping': ['n'],
      'tl.linking': ['mod+shift+l'],
      'tl.zoomIn': ['mod+='],
      'tl.zoomOut': ['mod+-'],
      'tl.fit': ['shift+z'],
      'tl.insert': ['f9'],
      'tl.connect': ['f12'],
      'tl.append': ['shift+f12'],
      'edit.dissolve': ['mod+t'],
      'mark.selection': ['x'],
      'view.workspace': [],
    },
  },
] as const satisfies readonly KeyPreset[];

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((k, i) => k === b[i]);

/**
 * The custom keys that make every command follow a preset: the commands it names get its keys,
 * every other command keeps its defaults less the keys the preset hands out, and only the
 * commands that end up differing from their defaults are kept.
 */
export function presetKeyMap(preset: KeyPreset, commands: readonly Command[] = COMMANDS): KeyMap {
  const taken = new Set(Object.values(preset.keys).flat());
  const map: Record<string, readonly string[]> = {};
  for (const command of commands) {
    const keys = Object.hasOwn(preset.keys, command.id) ? preset.keys[command.id]! : command.keys.filter((k) => !taken.has(k));
    if (!sameList(keys, command.keys)) map[command.id] = keys;
  }
  return map;
}

/** Two custom key maps hold the same commands with the same keys in the same order. */
export function sameKeyMap(a: KeyMap, b: KeyMap): boolean {
  const ids = Object.keys(a);
  return ids.length === Object.keys(b).length && ids.every((id) => Object.hasOwn(b, id) && sameList(a[id]!, b[id]!));
}

/** The first preset whose key map is exactly the custom keys, or none. */
export function matchingPreset(custom: KeyMap, commands: readonly Command[] = COMMANDS): KeyPreset | undefined {
  return KEY_PRESETS.find((p) => sameKeyMap(presetKeyMap(p, commands), custom));
}

/** A command's keys under the custom keys (a stored empty list means no key). */
export function keysUnder(command: Command, custom: KeyMap): readonly string[] {
  return Object.hasOwn(custom, command.id) ? custom[command.id]! : command.keys;
}

export interface Recorded {
  readonly keys: KeyMap;
  /** The command the key was taken from, if another held it. */
  readonly loser: string | null;
}

/**
 * Gives `key` to the command `id` alone. Another command holding the key loses it (its remaining
 * keys are stored). A command whose keys end up equal to its defaults leaves the map, so a user
 * who records a preset's own key still matches that preset.
 */
export function recordKey(custom: KeyMap, id: string, key: string, commands: readonly Command[] = COMMANDS): Recorded {
  const next: Record<string, readonly string[]> = { ...custom };
  const store = (command: Command, keys: readonly string[]) => {
    if (sameList(keys, command.keys)) delete next[command.id];
    else next[command.id] = keys;
  };
  let loser: string | null = null;
  for (const command of commands) {
    if (command.id === id) continue;
    const keys = keysUnder(command, next);
    if (!keys.includes(key)) continue;
    store(command, keys.filter((k) => k !== key));
    loser ??= command.id;
  }
  const own = commands.find((c) => c.id === id);
  if (own) store(own, [key]);
  return { keys: next, loser };
}

/** The custom keys without one command's entry, so it goes back to its defaults. */
export function resetKey(custom: KeyMap, id: string): KeyMap {
  if (!Object.hasOwn(custom, id)) return custom;
  const next = { ...custom };
  delete next[id];
  return next;
}
