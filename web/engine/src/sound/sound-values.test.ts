import { describe, expect, it } from 'vitest';
import { SOUND_EFFECTS, createSoundEffect, soundChainFfmpeg } from './catalogue';
import { type FadeCurve, type SoundContext, fadeCurveValue } from './steps';

// The expected texts are written out by hand from each effect's step definition and the
// ffmpeg form of its steps (levels turned into linear gains, numbers to six decimals), so
// that a changed constant or mapping fails here.

function context(over: Partial<SoundContext> = {}): SoundContext {
  let next = 0;
  return { sampleRate: 48000, duration: 10, head: 0, filters: new Set(), fresh: () => `a${next++}`, ...over };
}

const tail = (rate: number) => `,aformat=sample_fmts=fltp:sample_rates=${rate}:channel_layouts=stereo`;
const LP = (f: number, q = 0.707) => `lowpass=f=${f}:t=q:w=${q}:p=2`;
const HP = (f: number, q = 0.707) => `highpass=f=${f}:t=q:w=${q}:p=2`;

const CASES: readonly (readonly [string, Record<string, unknown>, Partial<SoundContext>, string])[] = [
  ['eq-3', { low: 3, mid: -2, high: 4, midFreq: 1500 }, {}, 'lowshelf=f=200:t=s:w=1:g=3,equalizer=f=1500:t=q:w=0.8:g=-2,highshelf=f=5000:t=s:w=1:g=4'],
  ['eq-3', { mid: 5 }, {}, 'equalizer=f=1000:t=q:w=0.8:g=5'],
  ['eq-10', { b31: 2, b1000: -3, b16000: 1.5 }, {}, 'equalizer=f=31:t=q:w=1.41:g=2,equalizer=f=1000:t=q:w=1.41:g=-3,equalizer=f=16000:t=q:w=1.41:g=1.5'],
  ['eq-10', { b62: 1, b125: 1, b250: 1, b500: 1, b2000: 1, b4000: 1, b8000: 1 }, {}, [62, 125, 250, 500, 2000, 4000, 8000].map((f) => `equalizer=f=${f}:t=q:w=1.41:g=1`).join(',')],
  ['bass-boost', {}, {}, 'lowshelf=f=120:t=s:w=1:g=6'],
  ['high-pass', {}, {}, HP(80)],
  ['low-pass', {}, {}, LP(8000)],
  ['compressor', {}, {}, 'acompressor=threshold=0.125893:ratio=4:attack=10:release=120:knee=1.995262:makeup=1.584893'],
  ['compressor', { knee: 18, makeup: 24 }, {}, 'acompressor=threshold=0.125893:ratio=4:attack=10:release=120:knee=7.943282:makeup=15.848932'],
  ['limiter', {}, {}, 'alimiter=limit=0.891251:attack=5:release=50:level=disabled'],
  ['gate', {}, {}, 'agate=threshold=0.005623:ratio=4:attack=5:release=150:range=0.01'],
  ['gate', { range: -80 }, {}, 'agate=threshold=0.005623:ratio=4:attack=5:release=150:range=0.0001'],
  ['noise-reduction', {}, {}, 'afftdn=nr=12:nf=-50'],
  ['de-esser', {}, {}, 'deesser=i=0.5:m=0.5:f=0.270833:s=o'],
  ['de-esser', { freq: 12000 }, { sampleRate: 22050 }, 'deesser=i=0.5:m=0.5:f=1:s=o'],
  ['echo', { feedback: 0.4 }, {}, 'aecho=in_gain=1:out_gain=1:delays=300|600|900|1200|1500|1800:decays=0.5|0.2|0.08|0.032|0.0128|0.00512'],
  ['chorus', {}, {}, 'chorus=in_gain=1:out_gain=1:delays=25:decays=0.5:speeds=0.6:depths=3'],
  ['flanger', {}, {}, "asplit[a0][a1];[a1]flanger=delay=1:depth=2:regen=40:width=100:speed=0.5:shape=sinusoidal[a2];[a0][a2]amix=inputs=2:weights='0.3 0.7':normalize=0"],
  ['phaser', {}, {}, 'aphaser=in_gain=0.6:out_gain=1:delay=3:decay=0.5:speed=0.5:type=s'],
  ['tremolo', {}, {}, 'tremolo=f=5:d=0.5'],
  ['tremolo', { depth: 0 }, {}, 'tremolo=f=5:d=0.01'],
  ['auto-pan', {}, {}, 'apulsator=mode=sine:hz=0.5:amount=0.8'],
  ['distortion', {}, {}, `volume=3.981072,asoftclip=type=atan:param=1,volume=1.185776,${LP(6000)}`],
  ['bitcrusher', { bits: 7.6, hold: 4.4 }, {}, 'acrusher=bits=8:samples=4:mix=1:mode=lin:aa=0:level_in=1:level_out=1'],
  ['pitch-shift', { semitones: 3 }, {}, 'asetrate=57082,aresample=48000,atempo=0.840896'],
  ['pitch-shift', { semitones: -7 }, {}, 'asetrate=32036,aresample=48000,atempo=1.498307'],
  ['pitch-shift', { semitones: 3 }, { filters: new Set(['rubberband']) }, 'rubberband=pitch=1.189207:transients=smooth'],
  ['voice-chipmunk', {}, {}, `asetrate=71919,aresample=48000,atempo=0.66742,${HP(200)}`],
  ['voice-deep', {}, {}, 'asetrate=35959,aresample=48000,atempo=1.33484,lowshelf=f=180:t=s:w=1:g=4'],
  [
    'voice-robot',
    {},
    {},
    "aeval=exprs='val(0)*(0.15+0.85*sin(2*PI*55*t))|val(1)*(0.15+0.85*sin(2*PI*55*t))':channel_layout=stereo," +
      `aecho=in_gain=1:out_gain=1:delays=9|18|27:decays=0.6|0.3|0.15,${HP(150)}`,
  ],
  [
    'voice-radio',
    {},
    {},
    `${HP(500)},${LP(3200)},volume=2.5,asoftclip=type=atan:param=1,volume=1.319675,` +
      'acompressor=threshold=0.1:ratio=6:attack=5:release=80:knee=1.412538:makeup=1.995262',
  ],
  ['voice-telephone', {}, {}, `pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1,${HP(300, 0.9)},${LP(3400, 0.9)},equalizer=f=1500:t=q:w=1:g=4`],
  ['voice-megaphone', {}, {}, `${HP(700)},${LP(2600)},equalizer=f=1800:t=q:w=1.2:g=6,volume=4,asoftclip=type=atan:param=1,volume=1.184776`],
  [
    'voice-underwater',
    {},
    {},
    `${LP(550, 1.2)},chorus=in_gain=1:out_gain=1:delays=30:decays=0.6:speeds=0.3:depths=6,asetrate=45306,aresample=48000,atempo=1.059463`,
  ],
  ['stereo-widen', {}, {}, 'extrastereo=m=1.6:c=0'],
  ['mono', {}, {}, 'pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1'],
  ['fade', {}, {}, 'afade=t=in:st=0:d=0.5:curve=qsin,afade=t=out:st=9.5:d=0.5:curve=qsin'],
  ['fade', { fadeIn: 3, fadeOut: 8, curve: 'exp' }, { head: 2 }, 'afade=t=in:st=2:d=3:curve=exp,afade=t=out:st=5:d=7:curve=exp'],
  ['fade', { fadeIn: 0, fadeOut: 1.25, curve: 'log' }, { duration: 4 }, 'afade=t=out:st=2.75:d=1.25:curve=log'],
  ['normalise', {}, {}, 'loudnorm=I=-14:TP=-1.5:LRA=11,aresample=48000'],
  ['normalise', { target: -23 }, { loudness: -20.5 }, 'volume=-2.5dB'],
  ['gain', { db: 4.5 }, {}, 'volume=4.5dB'],
];

describe('each sound effect writes its values', () => {
  it('every kind in the catalogue has at least one case here', () => {
    const covered = new Set(CASES.map(([kind]) => kind));
    expect(SOUND_EFFECTS.map((e) => e.kind).filter((k) => !covered.has(k) && k !== 'reverb')).toEqual([]);
  });

  it.each(CASES)('%s with %j', (kind, values, over, want) => {
    expect(soundChainFfmpeg([createSoundEffect(kind, values)], context(over))).toBe(want + tail(over.sampleRate ?? 48000));
  }, 10_000);
});

describe('the reverb', () => {
  it.each([
    // decay = preset decay x size; norm = 1 / sqrt(48000 x decay / (3 x 13.81551)).
    ['room at its defaults', {}, { d: '0.608', maxir: '1.608', damping: '6000', weights: '0.7 0.3', norm: '0.037936', p: '0.008', decay: '0.6' }],
    ['a hall twice the size', { preset: 'hall', size: 2, mix: 0.5 }, { d: '4.425', maxir: '5.425', damping: '5000', weights: '0.5 0.5', norm: '0.014009', p: '0.025', decay: '4.4' }],
    ['a plate', { preset: 'plate', mix: 0.3 }, { d: '1.402', maxir: '2.402', damping: '9000', weights: '0.7 0.3', norm: '0.024835', p: '0.002', decay: '1.4' }],
    ['a cathedral at the largest size', { preset: 'cathedral', size: 2, mix: 0.35 }, { d: '9.045', maxir: '10.045', damping: '3500', weights: '0.65 0.35', norm: '0.009795', p: '0.045', decay: '9' }],
  ])('%s', (_name, values, want) => {
    const text = soundChainFfmpeg([createSoundEffect('reverb', values)], context());
    const m = /^asplit\[a0\]\[a1\];aevalsrc=exprs='([^|]*)\|([^']*)':s=48000:d=([^,]*),aformat=sample_fmts=fltp:channel_layouts=stereo\[a2\];\[a1\]\[a2\]afir=dry=1:wet=1:gtype=-1:irnorm=-1:irgain=1:maxir=([^,]*),lowpass=f=(\d+):p=2\[a3\];\[a0\]\[a3\]amix=inputs=2:weights='([^']*)':normalize=0:duration=first,aformat/.exec(text);
    expect(m, text).not.toBeNull();
    const [, ch0, ch1, d, maxir, damping, weights] = m!;
    expect({ d, maxir, damping, weights }).toEqual({ d: want.d, maxir: want.maxir, damping: want.damping, weights: want.weights });
    // Each channel: norm, silent before the pre-delay, then noise seeded 7.13 (+78.233 for
    // the second channel) decaying by 60 dB over the decay time.
    for (const [ch, seed] of [[ch0!, '7.13'], [ch1!, '85.363']] as const) {
      expect(ch.startsWith(`${want.norm}*`), ch).toBe(true);
      expect(ch).toContain(`lt(t,${want.p})`);
      expect(ch).toContain(`n*12.9898+${seed}`);
      expect(ch).toContain('43758.5453');
      expect(ch).toContain(`-6.907755*(t-${want.p})/${want.decay}`);
    }
  }, 10_000);
});

describe('the fade shapes', () => {
  it.each<[FadeCurve, number]>([
    ['tri', 0.3],
    ['qsin', 0.45399049973954675],
    ['hsin', 0.20610737385376343],
    ['esin', 0.2582582272612607],
    ['exp', 0.0003162277660168384],
    ['log', 0.8954242509439325],
    ['par', 0.16333997346592444],
    ['ipar', 0.51],
    ['qua', 0.09],
    ['cub', 0.027],
    ['squ', 0.5477225575051661],
  ])('%s at 0.3 is %f', (curve, want) => {
    expect(fadeCurveValue(curve, 0.3)).toBeCloseTo(want, 12);
  }, 10_000);
});
