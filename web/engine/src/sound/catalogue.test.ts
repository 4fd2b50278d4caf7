import { describe, expect, it } from 'vitest';
import { SOUND_CATEGORIES, SOUND_EFFECTS, createSoundEffect, soundChainFfmpeg, soundSteps } from './catalogue';
import { type FadeCurve, type SoundContext, fadeCurveValue, soundStepToFfmpeg } from './steps';

function context(over: Partial<SoundContext> = {}): SoundContext {
  let next = 0;
  return { sampleRate: 48000, duration: 10, head: 0, filters: new Set(), fresh: () => `a${next++}`, ...over };
}

const chainOf = (kind: string, values: Record<string, unknown> = {}, over: Partial<SoundContext> = {}) =>
  soundChainFfmpeg([createSoundEffect(kind, values)], context(over));

describe('the sound effects catalogue', () => {
  it('has 32 entries with distinct kinds in the ten categories, seven of them voice changers', () => {
    expect(SOUND_EFFECTS).toHaveLength(32);
    expect(new Set(SOUND_EFFECTS.map((e) => e.kind)).size).toBe(32);
    const ids = new Set(SOUND_CATEGORIES.map((c) => c.id));
    expect(SOUND_EFFECTS.every((e) => ids.has(e.category))).toBe(true);
    expect(new Set(SOUND_EFFECTS.map((e) => e.category)).size).toBe(10);
    expect(SOUND_EFFECTS.filter((e) => e.category === 'voice')).toHaveLength(7);
  });

  it.each(SOUND_EFFECTS.map((e) => [e.kind, e] as const))('%s: defaults sit in their ranges', (_k, e) => {
    for (const p of e.params) {
      if (p.type === 'number') {
        expect(p.default).toBeGreaterThanOrEqual(p.min);
        expect(p.default).toBeLessThanOrEqual(p.max);
      }
      if (p.type === 'choice') expect(p.choices.map((c) => c.value)).toContain(p.default);
    }
    const inst = createSoundEffect(e.kind);
    expect(inst.id).toMatch(/^afx_[0-9a-f]{12}$/);
    expect(Object.keys(inst.params)).toEqual(e.params.map((p) => p.key));
  });

  it('labels the graphic equaliser bands in Hz and kHz, with half-decibel steps', () => {
    const eq = SOUND_EFFECTS.find((e) => e.kind === 'eq-10')!;
    expect(eq.params.map((p) => p.name)).toEqual([
      '31 Hz', '62 Hz', '125 Hz', '250 Hz', '500 Hz', '1 kHz', '2 kHz', '4 kHz', '8 kHz', '16 kHz',
    ]);
    expect(eq.params.every((p) => p.type === 'number' && p.step === 0.5)).toBe(true);
  });

  it('an unknown kind is a program fault when created and skipped in a chain', () => {
    expect(() => createSoundEffect('vocoder')).toThrow('Unknown sound effect vocoder');
    expect(soundSteps([{ id: 'afx_1', kind: 'vocoder', params: {}, enabled: true }], context())).toEqual([]);
  });
});

describe('sound chains', () => {
  it('an equaliser at zero adds nothing, so the chain is empty', () => {
    expect(chainOf('eq-3')).toBe('');
    expect(chainOf('gain')).toBe('');
  });

  it('ends a chain with the stereo float format at the project rate', () => {
    expect(chainOf('gain', { db: -6 })).toBe('volume=-6dB,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo');
  });

  it('a pitch shift of +12 without rubberband resamples and slows back down', () => {
    expect(chainOf('pitch-shift', { semitones: 12 })).toBe(
      'asetrate=96000,aresample=48000,atempo=0.5,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo',
    );
    expect(chainOf('pitch-shift', { semitones: -12 })).toContain('asetrate=24000,aresample=48000,atempo=2,');
    expect(chainOf('pitch-shift', { semitones: 12 }, { filters: new Set(['rubberband']) })).toContain(
      'rubberband=pitch=2:transients=smooth',
    );
  });

  it('writes compressor levels as linear gains', () => {
    const text = soundStepToFfmpeg(
      { op: 'compressor', threshold: -20, ratio: 4, attack: 10, release: 100, knee: 0, makeup: 40 },
      context(),
    );
    expect(text).toBe('acompressor=threshold=0.1:ratio=4:attack=10:release=100:knee=1:makeup=64');
  });

  it('a shaped fade of 5 s in and 5 s out on a 6 s clip fades in over 5 s and out over 1 s', () => {
    const text = chainOf('fade', { fadeIn: 5, fadeOut: 5 }, { duration: 6, head: 0.5 });
    expect(text).toContain('afade=t=in:st=0.5:d=5:curve=qsin,afade=t=out:st=5.5:d=1:curve=qsin');
  });

  it.each([
    [-30, 'volume=16dB'],
    [-50, 'volume=30dB'],
    [10, 'volume=-24dB'],
  ])('normalise to -14 LUFS on an asset measured at %d LUFS gives %s', (loudness, text) => {
    expect(chainOf('normalise', {}, { loudness })).toContain(text);
  });

  it('normalise without a measurement uses loudnorm', () => {
    expect(chainOf('normalise')).toContain('loudnorm=I=-14:TP=-1.5:LRA=11,aresample=48000');
  });

  it('an echo writes six delays and six decays', () => {
    const text = chainOf('echo');
    const m = /delays=([^:]*):decays=([^,]*)/.exec(text)!;
    expect(m[1]!.split('|')).toEqual(['300', '600', '900', '1200', '1500', '1800']);
    expect(m[2]!.split('|')).toHaveLength(6);
    expect(Number(m[2]!.split('|')[1])).toBeCloseTo(0.5 * 0.45, 6);
  });

  it.each<[FadeCurve, number]>([
    ['tri', 0.25],
    ['qsin', Math.sin(Math.PI / 8)],
    ['qua', 0.0625],
    ['squ', 0.5],
    ['ipar', 0.4375],
  ])('the %s fade shape at a quarter', (curve, want) => {
    expect(fadeCurveValue(curve, 0.25)).toBeCloseTo(want, 9);
  });

  it('every fade shape runs from 0 to 1', () => {
    for (const curve of ['tri', 'qsin', 'hsin', 'esin', 'exp', 'log', 'par', 'ipar', 'qua', 'cub', 'squ'] as FadeCurve[]) {
      expect(fadeCurveValue(curve, 0)).toBeCloseTo(0, 4);
      expect(fadeCurveValue(curve, 1)).toBeCloseTo(1, 9);
    }
  });
});
