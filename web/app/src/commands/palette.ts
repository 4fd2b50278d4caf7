// The command palette's list: recent commands first when nothing is typed, else the candidates
// ranked by how well their label (and group) match the query.
import { readItem, writeItem, type KeyValueStorage } from '../store/storage';
import type { Commands } from './commands';
import { COMMANDS, commandById, isAvailable, type Command, type CommandContext } from './registry';

export const RECENT_KEY = 'mirvane.palette.recent';
export const RECENT_LIMIT = 5;

/** How well a text matches a query; 0 for no match. */
export function score(text: string, query: string): number {
  const t = text.toLowerCase();
  const q = query.trim().toLowerCase();
  if (q === '') return 1;
  if (t.startsWith(q)) return 100 - 0.1 * t.length;
  const words = t.split(/\s+/);
  const word = words.findIndex((w) => w.startsWith(q));
  if (word >= 0) return 80 - word;
  if (t.includes(q)) return 60;
  let at = 0;
  for (const ch of t) if (ch === q[at]) at += 1;
  if (at === q.length) return 30 - 0.2 * (t.length - q.length);
  return 0;
}

export function readRecent(storage: KeyValueStorage | undefined): string[] {
  try {
    const value: unknown = JSON.parse(readItem(storage, RECENT_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function pushRecent(storage: KeyValueStorage | undefined, id: string): void {
  const next = [id, ...readRecent(storage).filter((r) => r !== id)].slice(0, RECENT_LIMIT);
  writeItem(storage, RECENT_KEY, JSON.stringify(next));
}

export interface PaletteSection {
  readonly heading: string;
  readonly commands: readonly Command[];
}

/** Every command whose test passes (or that has none), and every tool whatever its test. */
export function candidates(ctx: CommandContext): Command[] {
  return COMMANDS.filter((c) => c.group === 'Tools' || !c.when || isAvailable(c, ctx));
}

export function paletteSections(query: string, ctx: CommandContext, recentIds: readonly string[]): PaletteSection[] {
  const list = candidates(ctx);
  if (query.trim() === '') {
    const recent = recentIds
      .slice(0, RECENT_LIMIT)
      .map((id) => commandById(id))
      .filter((c): c is Command => c !== undefined && list.includes(c));
    const sections: PaletteSection[] = recent.length > 0 ? [{ heading: 'Recent', commands: recent }] : [];
    const groups = new Map<string, Command[]>();
    for (const c of list) {
      if (recent.includes(c)) continue;
      const g = groups.get(c.group) ?? [];
      g.push(c);
      groups.set(c.group, g);
    }
    for (const [heading, commands] of groups) sections.push({ heading, commands });
    return sections;
  }
  const ranked = list
    .map((c, i) => ({ c, i, s: Math.max(score(c.label, query), 0.8 * score(`${c.group} ${c.label}`, query)) }))
    .filter((r) => r.s > 0)
    .sort((a, b) => b.s - a.s || a.i - b.i)
    .map((r) => r.c);
  return ranked.length > 0 ? [{ heading: 'Best matches', commands: ranked }] : [];
}

/** Runs a chosen command on the next frame, after the palette has closed and put it first in the recent list. */
export function runFromPalette(commands: Commands, storage: KeyValueStorage | undefined, id: string, close: () => void, frame: (run: () => void) => unknown = requestAnimationFrame): void {
  close();
  pushRecent(storage, id);
  frame(() => void commands.run(id));
}
