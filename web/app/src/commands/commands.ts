// Running the registry's commands. The bodies live with the screens that own them and are handed in
// as a map from id to action; a command with no action is disabled everywhere (keys, menu, palette).
import { createStore, type Store } from '../kit/store';
import { realTimers, type Timers } from '../kit/timers';
import { keyLabel } from './keys';
import { COMMANDS, commandById, effectiveKeys, isAvailable, isChecked, type Command, type CommandContext } from './registry';

export type Action = () => void | Promise<unknown>;
export type Handlers = Readonly<Partial<Record<string, Action>>>;

/** How long a run counts as recent, so a key that also arrives as a menu accelerator runs once. */
export const STAMP_MS = 250;

export interface CommandDeps {
  readonly context: () => CommandContext;
  /** The user's stored keys by command id (the preference `keys`). */
  readonly overrides: () => Readonly<Record<string, unknown>>;
  readonly timers?: Timers;
  readonly mac?: boolean;
  /** Where a failing action's rejection goes; actions report their own failures, so by default nowhere. */
  readonly onError?: (error: unknown) => void;
}

const STAMP_WORDS: Readonly<Record<string, string>> = { 'edit.copy': 'copy', 'edit.cut': 'cut', 'edit.paste': 'paste' };

export function createCommands(deps: CommandDeps) {
  const timers = deps.timers ?? realTimers;
  // Handler sets are layered: the screen that mounts later may take an id from an earlier one.
  const layers: Store<readonly Handlers[]> = createStore<readonly Handlers[]>([]);
  const stamps = new Map<string, number>();

  function handler(id: string): Action | undefined {
    const list = layers.get();
    for (let i = list.length - 1; i >= 0; i--) {
      const found = list[i]![id];
      if (found) return found;
    }
    return undefined;
  }

  function enabled(command: Command, ctx: CommandContext = deps.context()): boolean {
    return handler(command.id) !== undefined && isAvailable(command, ctx);
  }

  function stamp(id: string): void {
    const now = timers.now();
    stamps.set(id, now);
    const word = STAMP_WORDS[id];
    if (word) stamps.set(word, now);
  }

  function keysOf(id: string): readonly string[] {
    const command = commandById(id);
    return command ? effectiveKeys(command, deps.overrides()) : [];
  }

  function invoke(command: Command): void {
    stamp(command.id);
    try {
      const result = handler(command.id)!();
      if (result instanceof Promise) result.catch((e: unknown) => deps.onError?.(e));
    } catch (e) {
      deps.onError?.(e);
    }
  }

  return {
    /** Changes whenever handlers come or go, so menus and buttons can follow. */
    handlers: layers,

    /** Adds actions; answers their removal. */
    register(actions: Handlers): () => void {
      layers.set((list) => [...list, actions]);
      return () => layers.set((list) => list.filter((h) => h !== actions));
    },

    has: (id: string) => handler(id) !== undefined,

    isEnabled(id: string): boolean {
      const command = commandById(id);
      return command !== undefined && enabled(command);
    },

    isChecked(id: string): boolean {
      const command = commandById(id);
      return command !== undefined && isChecked(command, deps.context());
    },

    /** Runs a command when it is enabled; answers whether it ran. */
    run(id: string): boolean {
      const command = commandById(id);
      if (!command || !enabled(command)) return false;
      invoke(command);
      return true;
    },

    /** The first enabled command, in registry order, bound to this key string. */
    forKey(keys: string): Command | undefined {
      const ctx = deps.context();
      const overrides = deps.overrides();
      return COMMANDS.find((c) => effectiveKeys(c, overrides).includes(keys) && enabled(c, ctx));
    },

    keysOf,

    /** The label of a command's first key, or none. */
    shortcut(id: string): string | undefined {
      const first = keysOf(id)[0];
      return first === undefined ? undefined : keyLabel(first, deps.mac ?? false);
    },

    stamp,

    /** Whether this id (or clipboard word) ran within the last 250 ms. */
    isRecent(idOrWord: string): boolean {
      const at = stamps.get(idOrWord);
      return at !== undefined && timers.now() - at < STAMP_MS;
    },

    context: deps.context,
  };
}

export type Commands = ReturnType<typeof createCommands>;
