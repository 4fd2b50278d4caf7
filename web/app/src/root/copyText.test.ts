import { createClip, createProject, writeProject } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { escapedProjectText, recoveryCopyText } from './copyText';

/** The JSON text inside the escaped text. */
const unescaped = (escaped: string): string => JSON.parse(`"${escaped}"`) as string;

describe('the recovery copy text', () => {
  it.each([
    ['plain members', { b: 1, a: 'x', c: true, d: null }],
    ['keys sorted at every depth', { z: { y: 1, x: [{ q: 1, p: 2 }] }, a: [] }],
    ['keys that look like list indices', { b: 1, 10: 'ten', 2: 'two' }],
    ['left-out members and holes', { a: undefined, b: [undefined, () => 1, 3], c: () => 1 }],
    ['numbers JSON cannot hold', { nan: Number.NaN, inf: Number.POSITIVE_INFINITY, negZero: -0, tiny: 1e-9, big: 1.5e300 }],
    ['quotes, backslashes and controls', { text: 'say "hi"\\ \n\t\u0001 end', 'k"ey': 'v' }],
    ['text beyond ASCII and lone surrogates', { text: 'é ✂ 🎬', lone: '\ud800 x \udfff' }],
    ['empty records and lists', { a: {}, b: [[], [{}]] }],
    ['a key named __proto__', JSON.parse('{"__proto__": {"x": 1}, "a": 2}') as object],
  ])('holds %s as the project writer does', (_name, value) => {
    const text = unescaped(escapedProjectText(value));
    expect(JSON.parse(text)).toEqual(JSON.parse(writeProject(value)));
    // The writer's bytes without its spacing (no text in these cases holds a quote before ": ").
    expect(text).toBe(writeProject(value).replace(/\n */g, '').replace(/": /g, '":'));
  });

  it('keeps up with a project whose clips are replaced, shared and reordered between edits', () => {
    const base = createProject('Trip', { id: 'project_000000000001' });
    const clips = Array.from({ length: 5 }, (_, i) => createClip({ start: i * 2, duration: 2, name: `c${i}` }));
    const [main, ...rest] = base.tracks;
    const first = { ...base, tracks: [{ ...main!, clips }, ...rest] };
    const edits = [
      first,
      { ...first, tracks: [{ ...main!, clips: clips.map((c, i) => (i === 2 ? { ...c, name: 'renamed "two"' } : c)) }, ...rest] },
      { ...first, tracks: [{ ...main!, clips: [...clips].reverse() }, ...rest] },
      { ...first, name: 'Trip ✂', tracks: [{ ...main!, clips: clips.slice(1) }, ...rest] },
      first,
    ];
    for (const project of edits) expect(JSON.parse(unescaped(escapedProjectText(project)))).toEqual(JSON.parse(writeProject(project)));
  });

  it('reads back as a copy holding the project', () => {
    const project = createProject('Say "cheese"', { id: 'project_000000000001' });
    const copy = JSON.parse(recoveryCopyText({ path: '/p/a "b".mirvane', name: project.name, savedAt: 1234 }, project)) as Record<string, unknown>;
    expect(copy).toMatchObject({ path: '/p/a "b".mirvane', name: 'Say "cheese"', savedAt: 1234 });
    expect(JSON.parse(copy.json as string)).toEqual(JSON.parse(writeProject(project)));
    expect(JSON.parse(recoveryCopyText({ path: null, name: 'x', savedAt: 1 }, project)).path).toBeNull();
  });
});
