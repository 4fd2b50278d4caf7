import { describe, expect, it } from 'vitest';
import { memoryStorage } from '../root/testing';
import { paletteSections, pushRecent, readRecent, RECENT_KEY, runFromPalette, score } from './palette';
import { commandsOver, contextWith } from './testing';

describe('palette scoring', () => {
  it.each<[string, string, number]>([
    ['Split at playhead', '', 1],
    ['Split at playhead', 'spl', 100 - 1.7],
    ['Split at playhead', '  SPL ', 100 - 1.7],
    ['Add marker', 'mark', 79],
    ['Go to in', 'to', 79],
    ['Snapping', 'app', 60],
    ['Speed up', 'spd', 30 - 0.2 * 5],
    ['Save', 'xyz', 0],
  ])('%s against %j scores %s', (text, query, expected) => {
    expect(score(text, query)).toBeCloseTo(expected);
  });

  it('ranks a label that starts with the query above labels holding its letters in order', () => {
    const [best] = paletteSections('spl', contextWith(), []);
    expect(best!.heading).toBe('Best matches');
    expect(best!.commands[0]!.id).toBe('edit.split');
    const ids = best!.commands.map((c) => c.id);
    expect(ids.indexOf('edit.split')).toBeLessThan(ids.indexOf('tool.slip'));
  });

  it('leaves out unavailable commands but keeps every tool', () => {
    const ids = paletteSections('', contextWith({ workspace: 'rorivev', selection: [] }), []).flatMap((s) => s.commands.map((c) => c.id));
    expect(ids).toContain('tool.blade');
    expect(ids).not.toContain('edit.copy');
    expect(ids).not.toContain('mark.goIn');
    expect(paletteSections('qqqqq', contextWith(), [])).toEqual([]);
  });
});

describe('palette recent list', () => {
  it('shows the recent commands first, then the rest under their groups in registry order', () => {
    const sections = paletteSections('', contextWith(), ['edit.split', 'nope', 'file.save']);
    expect(sections[0]).toMatchObject({ heading: 'Recent' });
    expect(sections[0]!.commands.map((c) => c.id)).toEqual(['edit.split', 'file.save']);
    expect(sections[1]!.heading).toBe('File');
    expect(sections.flatMap((s) => s.commands.map((c) => c.id)).filter((id) => id === 'edit.split')).toHaveLength(1);
  });

  it('keeps at most five ids, newest first and without repeats; an unreadable list is empty', () => {
    const storage = memoryStorage({ [RECENT_KEY]: 'not json' });
    expect(readRecent(storage)).toEqual([]);
    for (const id of ['a', 'b', 'c', 'd', 'e', 'f', 'b']) pushRecent(storage, id);
    expect(readRecent(storage)).toEqual(['b', 'f', 'e', 'd', 'c']);
  });

  it('closes, remembers the command and runs it on the next frame', () => {
    const ran: string[] = [];
    const commands = commandsOver(() => contextWith());
    commands.register({ 'file.save': () => void ran.push('save') });
    const storage = memoryStorage();
    const frames: (() => void)[] = [];
    let closed = false;
    runFromPalette(commands, storage, 'file.save', () => (closed = true), (run) => frames.push(run));
    expect([closed, ran, readRecent(storage)]).toEqual([true, [], ['file.save']]);
    frames[0]!();
    expect(ran).toEqual(['save']);
  });
});
