import { describe, expect, it } from 'vitest';
import { DEFAULT_TRANSFORM, createClip, createProject, fixedEnv, type Clip, type Project } from '@mirvane/engine';
import { decibels, panText, percent, signed, withUnit } from './format';
import { curveTangents, discFromWheel, discPoint, gradeFrom, isIdentity, wheelFromDisc, workingFrom } from './grade';
import { deletePreset, keyState, readOpen, readPresets, reorderTarget, rowShift, savePreset } from './model';

const FRAME = 1 / 30;

function withClip(fields: Partial<Clip> = {}): { project: Project; clip: Clip } {
  const env = fixedEnv(0, 1);
  const base = createProject('P', { id: 'project_p' }, env);
  const clip = createClip({ id: 'clip_000000000001', start: 2, duration: 4, colour: '#112233', ...fields }, env);
  const [main, ...rest] = base.tracks;
  return { project: { ...base, tracks: [{ ...main!, clips: [clip] }, ...rest] }, clip };
}

describe('value formats', () => {
  it.each([
    [percent, 0.456, '46%'],
    [percent, 1, '100%'],
    [signed, 0.25, '+25'],
    [signed, -0.25, '-25'],
    [signed, 0.001, '0'],
    [decibels, 0, 'Off'],
    [decibels, 0.0001, 'Off'],
    [decibels, 1, '0.0 dB'],
    [decibels, 2, '6.0 dB'],
    [panText, 0.005, 'Centre'],
    [panText, -0.5, 'L 50'],
    [panText, 0.27, 'R 27'],
  ] as const)('%o of %s reads %s', (format, value, text) => {
    expect(format(value)).toBe(text);
  });

  it.each([
    [50, 1, 'px', '50 px'],
    [12.3456, 0.5, 'deg', '12.3°'],
    [0.25, 0.01, '%', '0.25%'],
    [3, 1, undefined, '3'],
  ] as const)('a parameter value %s with step %s and unit %s reads %s', (v, step, unit, text) => {
    expect(withUnit(v, step, unit)).toBe(text);
  });
});

describe('keyframed value at the playhead', () => {
  const keyed = withClip({
    keyframes: {
      opacity: [
        { t: 0, v: 0, ease: 'linear' },
        { t: 1, v: 1, ease: 'linear' },
        { t: 3, v: 0.5, ease: 'linear' },
      ],
    },
  });

  it('reads the interpolated value at the frame nearest the playhead', () => {
    const s = keyState(keyed.project, keyed.clip, 'opacity', 2 + 0.5 + 0.2 * FRAME);
    expect(s.u).toBeCloseTo(0.5, 9);
    expect(s.value).toBeCloseTo(0.5, 9);
    expect(s.current).toBeUndefined();
    expect(s.prev?.t).toBe(0);
    expect(s.next?.t).toBe(1);
  });

  it('takes a key 0.4 frame away as the current one, and the neighbours beyond it', () => {
    const s = keyState(keyed.project, keyed.clip, 'opacity', 2 + 1 + 0.4 * FRAME);
    expect(s.current?.t).toBe(1);
    expect(s.prev?.t).toBe(0);
    expect(s.next?.t).toBe(3);
  });

  it('without keys works at the unrounded offset clamped to the clip and reads the stored value', () => {
    const plain = withClip({ transform: { ...DEFAULT_TRANSFORM, opacity: 0.3 } });
    expect(keyState(plain.project, plain.clip, 'opacity', 2.25)).toMatchObject({ u: 0.25, value: 0.3, keyed: false });
    expect(keyState(plain.project, plain.clip, 'opacity', 99).u).toBe(4);
    expect(keyState(plain.project, plain.clip, 'opacity', 0).u).toBe(0);
  });
});

describe('grade working form', () => {
  it('turns a disc point into a wheel and back', () => {
    for (const d of [
      { x: 0.3, y: -0.2, luma: 0.1 },
      { x: -0.5, y: 0.5, luma: 0 },
      { x: 0, y: 0.8, luma: -0.4 },
    ]) {
      const back = discFromWheel(wheelFromDisc(d));
      expect(back.x).toBeCloseTo(d.x, 3);
      expect(back.y).toBeCloseTo(d.y, 3);
      expect(back.luma).toBe(d.luma);
    }
  });

  it('keeps the wheel amount at most 1 and a still wheel as zeros with its luma', () => {
    const w = wheelFromDisc({ x: 3, y: 4, luma: 0.2 });
    expect(Math.hypot(w.r, (2 * w.g + w.r) / Math.sqrt(3))).toBeCloseTo(1, 9);
    expect(wheelFromDisc({ x: 0, y: 0, luma: 0.2 })).toEqual({ r: 0, g: 0, b: 0, y: 0.2 });
  });

  it('keeps a point dragged outside the disc on its rim', () => {
    const p = discPoint(300, 50, { left: 0, top: 0, width: 100, height: 100 });
    expect(Math.hypot(p.x, p.y)).toBeCloseTo(1, 2);
    expect(p).toEqual({ x: 1, y: 0 });
    expect(discPoint(75, 25, { left: 0, top: 0, width: 100, height: 100 })).toEqual({ x: 0.5, y: 0.5 });
  });

  it('stores no curve for an identity channel and no offset for a still one', () => {
    const w = workingFrom(undefined);
    const grade = gradeFrom(undefined, { ...w, curves: { ...w.curves, red: [[0, 0], [0.5, 0.6], [1, 1]] } });
    expect(grade.curves).toEqual({ r: [[0, 0], [0.5, 0.6], [1, 1]] });
    expect(grade.offset).toBeUndefined();
    expect(isIdentity([[0, 0], [1, 1]])).toBe(true);
    const offset = gradeFrom(grade, { ...w, wheels: { ...w.wheels, offset: { x: 0, y: 0, luma: 0.1 } } });
    expect(offset.offset).toEqual({ r: 0, g: 0, b: 0, y: 0.1 });
    expect(offset.curves).toEqual({});
  });

  it('keeps what the working form does not hold', () => {
    const grade = gradeFrom({ ...gradeFrom(undefined, workingFrom(undefined)), hsl: { red: { hue: 10, saturation: 0, lightness: 0 } }, lut: { kind: 'look', id: 'noir', strength: 0.5 } }, workingFrom(undefined));
    expect(grade.hsl).toEqual({ red: { hue: 10, saturation: 0, lightness: 0 } });
    expect(grade.lut).toEqual({ kind: 'look', id: 'noir', strength: 0.5 });
  });

  it('draws a flat tangent where the curve turns and averages the slopes elsewhere', () => {
    expect(curveTangents([[0, 0], [0.5, 1], [1, 0]])).toEqual([2, 0, -2]);
    expect(curveTangents([[0, 0], [0.5, 0.25], [1, 1]])).toEqual([0.5, 1, 1.5]);
  });
});

function memory(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
}

describe('remembered state', () => {
  it('reads unreadable storage as empty', () => {
    expect(readOpen(memory({ 'mirvane.inspector.open': '{oops' }))).toEqual({});
    expect(readOpen(memory({ 'mirvane.inspector.open': '{"crop":true,"x":3}' }))).toEqual({ crop: true });
    expect(readPresets(memory({ 'mirvane.effectPresets': '[1]' }))).toEqual({});
    expect(readPresets(undefined)).toEqual({});
  });

  it('saving "Warm " over "warm" replaces it, trims the name and sorts by name', () => {
    let book = savePreset({}, 'glow', 'warm', { a: 1 });
    book = savePreset(book, 'glow', 'Bright', { a: 2 });
    book = savePreset(book, 'glow', 'Warm ', { a: 3 });
    expect(book.glow).toEqual([
      { name: 'Bright', params: { a: 2 } },
      { name: 'Warm', params: { a: 3 } },
    ]);
    expect(savePreset(book, 'glow', '   ', {})).toBe(book);
    expect(savePreset({}, 'glow', 'x'.repeat(80), {}).glow![0]!.name).toHaveLength(60);
    expect(deletePreset(book, 'glow', 'warm').glow).toHaveLength(2);
    expect(deletePreset(book, 'glow', 'Warm').glow).toEqual([{ name: 'Bright', params: { a: 2 } }]);
  });
});

describe('reordering effects', () => {
  it.each([
    ['a small move keeps the row in place', [36, 36, 36], 0, 30, 0],
    ['past the next row and half itself it swaps with it', [36, 36, 36], 0, 60, 1],
    ['far down it goes last', [36, 36, 36], 0, 500, 2],
    ['up past the previous row it goes before it', [36, 36, 36], 2, -60, 1],
    ['far up it goes first', [36, 36, 36], 2, -500, 0],
    ['unknown heights count as 36', [0, 0, 0], 0, 60, 1],
    ['a tall lifted row must move further', [100, 36, 36], 0, 60, 0],
  ] as const)('%s', (_name, heights, from, dy, to) => {
    expect(reorderTarget(heights, from, dy)).toBe(to);
  });

  it('shifts the rows between by the lifted height and the gap', () => {
    expect([0, 1, 2, 3].map((i) => rowShift(i, 0, 2, 36))).toEqual([0, -40, -40, 0]);
    expect([0, 1, 2, 3].map((i) => rowShift(i, 3, 1, 36))).toEqual([0, 40, 40, 0]);
  });
});
