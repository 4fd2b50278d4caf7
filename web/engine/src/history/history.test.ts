import { describe, expect, it } from 'vitest';
import { createProject } from '../project/model';
import { fixedEnv } from '../ids';
import type { Project } from '../project/types';
import { deepFreeze } from '../testing/fixtures';
import { canRedo, canUndo, newHistory, present, push, redo, redoLabel, reset, rewrite, undo, undoLabel, type History } from './history';

function projects(n: number): Project[] {
  const env = fixedEnv(0, 1);
  return Array.from({ length: n }, (_, i) => deepFreeze(createProject(`P${i}`, { id: `project_${i}` }, env)));
}

describe('undo history', () => {
  it.each<[string, number, string, number]>([
    ['same key 500 ms apart makes one step with the first label', 500, 'k', 1],
    ['same key 600 ms apart still coalesces', 600, 'k', 1],
    ['same key 700 ms apart makes two steps', 700, 'k', 2],
    ['different keys make two steps', 100, 'other', 2],
  ])('%s', (_, gap, secondKey, steps) => {
    const [a, b, c] = projects(3);
    let h = push(newHistory(a!), b!, 'Opacity', 1000, 'prop:opacity');
    h = push(h, c!, 'Opacity again', 1000 + gap, secondKey === 'k' ? 'prop:opacity' : secondKey);
    expect(h.steps.length - 1).toBe(steps);
    expect(present(h)).toBe(c);
    expect(undoLabel(h)).toBe(steps === 1 ? 'Opacity' : 'Opacity again');
    expect(present(undo(h))).toBe(steps === 1 ? a : b);
  });

  it('never coalesces into the opened project', () => {
    const [a, b] = projects(2);
    const h = push({ steps: [{ project: a!, label: '', coalesceKey: 'k', at: 0 }], index: 0 }, b!, 'Edit', 10, 'k');
    expect(h.steps).toHaveLength(2);
  });

  it('an edit after an undo drops the redo step', () => {
    const [a, b, c] = projects(3);
    let h = push(newHistory(a!), b!, 'One', 0);
    h = undo(h);
    expect([canRedo(h), redoLabel(h)]).toEqual([true, 'One']);
    h = push(h, c!, 'Two', 5000);
    expect([canRedo(h), h.steps.map((s) => s.label)]).toEqual([false, ['', 'Two']]);
  });

  it('after 250 edits exactly 200 undos are possible and the next does nothing', () => {
    const all = projects(251);
    let h: History = newHistory(all[0]!);
    for (let i = 1; i <= 250; i++) h = push(h, all[i]!, `Edit ${i}`, i * 1000);
    expect(h.steps).toHaveLength(201);
    expect(h.steps[0]!.project).toBe(all[0]);
    let undos = 0;
    while (canUndo(h)) {
      h = undo(h);
      undos++;
    }
    expect(undos).toBe(200);
    expect(present(h)).toBe(all[0]);
    expect(undo(h)).toBe(h);
    expect(present(redo(h))).toBe(all[51]);
  });

  it('rewrites every kept project once per distinct project', () => {
    const [a, b] = projects(2);
    let h = push(newHistory(a!), b!, 'One', 0);
    h = push(h, b!, 'Same project again', 5000);
    let calls = 0;
    const r = rewrite(h, (p) => {
      calls++;
      return { ...p, name: `${p.name}!` };
    });
    expect(calls).toBe(2);
    expect(r.steps.map((s) => s.project.name)).toEqual(['P0!', 'P1!', 'P1!']);
    expect(r.steps[1]!.project).toBe(r.steps[2]!.project);
    expect(rewrite(h, (p) => p).steps[1]).toBe(h.steps[1]);
  });

  it('reset leaves one step', () => {
    const [a] = projects(1);
    expect(reset(a!)).toEqual({ steps: [{ project: a, label: '', at: 0 }], index: 0 });
  });
});
