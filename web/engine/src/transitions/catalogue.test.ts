import glCollection from 'gl-transitions/gl-transitions.json';
import { describe, expect, it } from 'vitest';
import {
  SHADER_TRANSITIONS,
  TRANSITIONS,
  UNKNOWN_TRANSITION,
  XFADE_TRANSITIONS,
  drawnAsFrames,
  keyToWords,
  shaderSource,
  transition,
  transitionCategories,
  transitionParamValues,
  xfadeName,
} from './catalogue';
import { planTransition, xfadeFilterText } from './xfade';

interface Entry {
  name: string;
  paramsTypes: Record<string, string>;
  defaultParams: Record<string, unknown>;
  license?: string;
}
const collection = glCollection as unknown as Entry[];

describe('the transitions catalogue', () => {
  it('has 58 xfade and 123 shader transitions with distinct ids', () => {
    expect(XFADE_TRANSITIONS).toHaveLength(58);
    expect(SHADER_TRANSITIONS).toHaveLength(123);
    expect(TRANSITIONS).toHaveLength(181);
    expect(new Set(TRANSITIONS.map((t) => t.id)).size).toBe(181);
    expect(new Set(XFADE_TRANSITIONS.map((t) => t[3])).size).toBe(58);
  });

  it('takes every shader of the collection but the two that need an extra texture', () => {
    const used = new Set<string>(SHADER_TRANSITIONS.map((t) => t[2]));
    const left = collection.map((e) => e.name).filter((n) => !used.has(n));
    expect(left.sort()).toEqual(['displacement', 'luma']);
  });

  it.each(SHADER_TRANSITIONS.map((t) => [t[0], t[2]] as const))('%s keeps the defaults of %s', (id, source) => {
    const entry = collection.find((e) => e.name === source)!;
    const def = transition(id)!;
    expect(def.preview).toBe(`gl:${id}`);
    expect(def.export).toEqual({ frames: true });
    expect(def.thumbnail).toBe(`${def.category}:${id}`);
    expect(def.licence).toBe(entry.license);
    expect(def.params.map((p) => p.key)).toEqual(Object.keys(entry.paramsTypes));
    for (const p of def.params) {
      expect(p.default).toEqual(entry.defaultParams[p.key]);
      if (p.kind === 'number') {
        expect(p.default).toBeGreaterThanOrEqual(p.min);
        expect(p.default).toBeLessThanOrEqual(p.max);
        expect(p.integer === true).toBe(entry.paramsTypes[p.key] === 'int');
      }
    }
    expect(shaderSource(id)?.uniforms).toEqual(entry.paramsTypes);
  });

  it.each([
    ['gl-advanced-mosaic', 'pixelSize', { min: 0, max: 150, step: 1.5 }],
    ['gl-block-dissolve', 'blocksize', { min: 0, max: 1, step: 0.01 }],
    ['gl-box', 'rectIn', { min: 0, max: 3, step: 1, integer: true }],
    ['gl-box', 'location', { min: 0, max: 1, step: 1, integer: true }],
    ['gl-mosaic', 'endy', { min: -3, max: 3, step: 1, integer: true }],
    ['gl-film-burn', 'Seed', { min: 0, max: 7, step: 0.07 }],
    ['gl-revolve-left', 'direction', { min: -3, max: 3, step: 0.06 }],
    ['gl-bounce', 'bounces', { min: 0, max: 9, step: 0.09 }],
  ])('%s %s has its range', (id, key, range) => {
    const p = transition(id)!.params.find((q) => q.key === key)!;
    expect(p).toMatchObject(range);
    if (p.kind === 'number') expect(p.step).toBeCloseTo(range.step, 9);
  });

  it.each([
    ['pixelSize', 'Pixel size'],
    ['shadow_colour', 'Shadow colour'],
    ['uSpreadClr', 'U spread clr'],
    ['FadeInSecond', 'Fade in second'],
  ])('names the parameter %s "%s"', (key, name) => {
    expect(keyToWords(key)).toBe(name);
  });

  it('gives the parameter kinds of the uniform types', () => {
    const kinds = (id: string) => Object.fromEntries(transition(id)!.params.map((p) => [p.key, p.kind]));
    expect(kinds('gl-bounce')).toEqual({ shadow_colour: 'rgba', shadow_height: 'number', bounces: 'number' });
    expect(kinds('gl-grid-flip')).toMatchObject({ size: 'vector', bgcolor: 'rgba' });
    expect(kinds('gl-circleopen')).toEqual({ smoothness: 'number', opening: 'boolean' });
  });

  it('categories run from the ffmpeg family to the shader family as they first occur', () => {
    expect(transitionCategories()).toEqual([
      'dissolve', 'wipe', 'slide', 'shape', 'zoom', 'blur',
      'shapes and patterns', 'light and colour', 'motion and 3D', 'wipe and slide', 'distort', 'glitch',
    ]);
  });
});

describe('looking transitions up', () => {
  it.each([
    ['cross-dissolve', 'xfade=transition=fade'],
    ['blur', 'xfade=transition=hblur'],
    ['pixelate', 'xfade=transition=pixelize'],
  ])('%s exports as %s', (id, text) => {
    const plan = planTransition(id, 1, 2.5);
    if (plan.kind !== 'xfade') throw new Error('expected xfade');
    expect(xfadeFilterText(plan)).toBe(`${text}:duration=1:offset=2.5`);
  });

  it('gl-fade is drawn as frames while cross-dissolve is an ffmpeg filter', () => {
    expect(drawnAsFrames('gl-fade')).toBe(true);
    expect(xfadeName('gl-fade')).toBeUndefined();
    expect(planTransition('gl-fade', 1, 0)).toEqual({ kind: 'frames', id: 'gl-fade' });
    expect(drawnAsFrames('cross-dissolve')).toBe(false);
    expect(xfadeName('cross-dissolve')).toBe('fade');
  });

  it('an id in neither family is refused with a sentence, never turned into a filter', () => {
    expect(planTransition('page-peel', 1, 0)).toEqual({ kind: 'refused', message: UNKNOWN_TRANSITION });
    expect(transition('page-peel')).toBeUndefined();
    expect(drawnAsFrames('page-peel')).toBe(false);
  });

  it.each([
    ['no stored params', undefined, true],
    ['opening turned off', { opening: false }, false],
    ['a stored value of the wrong kind', { opening: 'no' }, true],
  ])('gl-circleopen with %s', (_n, stored, opening) => {
    expect(transitionParamValues('gl-circleopen', stored).opening).toBe(opening);
  });

  it('passes a stored value outside its range as it stands', () => {
    expect(transitionParamValues('gl-advanced-mosaic', { pixelSize: 9000 })).toEqual({ pixelSize: 9000 });
    expect(transitionParamValues('gl-fadecolor', { color: [1, 0, 0] }).color).toEqual([1, 0, 0]);
  });
});
