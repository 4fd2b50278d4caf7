import { describe, expect, it } from 'vitest';
import { PICTURE_CATEGORIES, PICTURE_EFFECTS, offeredPictureEffects, pictureEffect } from './catalogue';
import { createPictureEffect, pictureChainFfmpeg, pictureSteps } from './chain';
import { type ParamDef, normaliseParams } from './params';
import type { StepContext } from './steps';

function context(w: number, h: number, frameHeight = h): StepContext {
  let next = 0;
  return { w, h, frameHeight, fps: 30, rate: '30', head: 0, length: 2, fresh: () => `l${next++}` };
}

const defaults = (params: readonly ParamDef[]) => Object.fromEntries(params.map((p) => [p.key, p.default]));

describe('the picture effects catalogue', () => {
  it('has 47 entries with distinct kinds, two of them clip tools left out of the offered list', () => {
    expect(PICTURE_EFFECTS).toHaveLength(47);
    expect(new Set(PICTURE_EFFECTS.map((e) => e.kind)).size).toBe(47);
    expect(PICTURE_EFFECTS.filter((e) => e.helper).map((e) => e.kind)).toEqual(['speed-ramp', 'freeze-stylised']);
    expect(offeredPictureEffects()).toHaveLength(45);
    expect(offeredPictureEffects().every((e) => e.preview === 'steps' && e.export === 'steps')).toBe(true);
  });

  it('marks exactly the five keying and shadow effects as making transparency', () => {
    expect(PICTURE_EFFECTS.filter((e) => e.makesAlpha).map((e) => e.kind)).toEqual([
      'drop-shadow',
      'outline',
      'chroma-key',
      'luma-key',
      'mask',
    ]);
  });

  it('uses only the eleven categories, in their order of first use', () => {
    const used = [...new Set(PICTURE_EFFECTS.map((e) => e.category))];
    expect(used).toEqual(PICTURE_CATEGORIES.map((c) => c.id));
  });

  it.each(PICTURE_EFFECTS.map((e) => [e.kind, e] as const))('%s: defaults sit in their ranges and normalise to themselves', (_k, e) => {
    for (const p of e.params) {
      if (p.type === 'number') {
        expect(p.default).toBeGreaterThanOrEqual(p.min);
        expect(p.default).toBeLessThanOrEqual(p.max);
        expect(p.step).toBeGreaterThan(0);
      }
      if (p.type === 'choice') expect(p.choices.map((c) => c.value)).toContain(p.default);
      if (p.type === 'colour') expect(p.default).toMatch(/^#[0-9A-F]{6}$/);
    }
    expect(new Set(e.params.map((p) => p.key)).size).toBe(e.params.length);
    expect(normaliseParams(e.params, {})).toEqual(defaults(e.params));
    expect(createPictureEffect(e.kind).params).toEqual(defaults(e.params));
  });
});

describe('normalising values', () => {
  const blur = pictureEffect('gaussian-blur')!;
  const bw = pictureEffect('black-and-white')!;
  const pop = pictureEffect('colour-pop')!;
  const grain = pictureEffect('film-grain')!;

  it.each([
    ['a number above its range', blur, { radius: 500 }, { radius: 100 }],
    ['a number below its range', blur, { radius: -3 }, { radius: 0 }],
    ['a text in place of a number', blur, { radius: 'big' }, { radius: 12 }],
    ['a number that is not finite', blur, { radius: Number.NaN }, { radius: 12 }],
    ['an unknown key', blur, { radius: 4, extra: 1 }, { radius: 4 }],
    ['a choice that is not offered', bw, { filter: 'purple' }, { filter: 'neutral', contrast: 0.1 }],
    ['a colour that is not six digits', pop, { colour: '#FFF' }, { colour: '#E03C31', range: 0.3, softness: 0.15 }],
    ['a boolean given as a number', grain, { colour: 1 }, { amount: 0.35, colour: false }],
  ])('%s', (_n, def, stored, want) => {
    expect(normaliseParams(def.params, stored)).toEqual(want);
  });
});

describe('instances and chains', () => {
  it('a new instance gets an fx id and is enabled; an unknown kind is a program fault', () => {
    const inst = createPictureEffect('vignette', { amount: 0.2 });
    expect(inst.id).toMatch(/^fx_[0-9a-f]{12}$/);
    expect(inst.enabled).toBe(true);
    expect(createPictureEffect('vignette', {}, 'fx_000000000001').id).toBe('fx_000000000001');
    expect(() => createPictureEffect('sparkles')).toThrow('Unknown effect sparkles');
  });

  it.each([
    ['blur at radius 0', [createPictureEffect('gaussian-blur', { radius: 0 })]],
    ['a disabled effect', [{ ...createPictureEffect('gaussian-blur'), enabled: false }]],
    ['an unknown kind kept in the project', [{ id: 'fx_1', kind: 'sparkles', params: {}, enabled: true }]],
    ['a clip tool', [createPictureEffect('speed-ramp')]],
  ])('%s adds no filter', (_n, effects) => {
    expect(pictureChainFfmpeg(effects, context(1920, 1080))).toBe('');
  });

  it('letterbox of shape 1.5 on a 1920x1080 layer needs no bars', () => {
    expect(pictureChainFfmpeg([createPictureEffect('letterbox', { ratio: 1.5 })], context(1920, 1080))).toBe('');
    const bars = pictureChainFfmpeg([createPictureEffect('letterbox')], context(1920, 1080));
    expect(bars).toContain('color=c=0x000000:s=1920x138:r=30');
    expect(bars).toContain('overlay=x=0:y=0:format=auto:shortest=1');
    expect(bars).toContain('overlay=x=0:y=942:format=auto:shortest=1');
  });

  it('a drop shadow grows the layer by twice its pad, and later steps see the larger size', () => {
    const steps = pictureSteps(
      [createPictureEffect('drop-shadow'), createPictureEffect('pixelate')],
      context(1080, 1920, 1920),
    );
    const pad = steps[0]!.step;
    if (pad.op !== 'pad') throw new Error('expected a pad first');
    const after = steps[2]!.ctx;
    expect(after.w).toBe(1080 + 2 * pad.px);
    expect(after.h).toBe(1920 + 2 * pad.px);
    expect(steps[0]!.ctx.w).toBe(1080);
    expect(steps[1]!.ctx.w).toBe(1080 + 2 * pad.px);
  });

  it('scales pixel sizes to the frame height', () => {
    const at1080 = pictureChainFfmpeg([createPictureEffect('gaussian-blur', { radius: 12 })], context(1920, 1080));
    const at540 = pictureChainFfmpeg([createPictureEffect('gaussian-blur', { radius: 12 })], context(960, 540));
    expect(at1080).toBe('format=gbrap,gblur=sigma=12:steps=3');
    expect(at540).toBe('format=gbrap,gblur=sigma=6:steps=3');
  });

  it('a warp fixed in time becomes a remap, one that moves with time a geq', () => {
    const fixed = pictureChainFfmpeg([createPictureEffect('mirror')], context(64, 36));
    const moving = pictureChainFfmpeg([createPictureEffect('wave')], context(64, 36));
    expect(fixed).toContain('remap=format=color');
    expect(fixed).not.toContain("geq=r='r(");
    expect(moving).toContain("geq=r='r(");
  });

  it('labels inside one chain are all different', () => {
    const chain = pictureChainFfmpeg(
      [createPictureEffect('glow'), createPictureEffect('vhs'), createPictureEffect('drop-shadow')],
      context(64, 36),
    );
    const defined = [...chain.matchAll(/\[(l\d+)\]/g)].map((m) => m[1]);
    const counts = new Map<string, number>();
    for (const l of defined) counts.set(l!, (counts.get(l!) ?? 0) + 1);
    // Each inner label is written once where it is made and once where it is used.
    for (const [, n] of counts) expect(n).toBe(2);
  });
});
