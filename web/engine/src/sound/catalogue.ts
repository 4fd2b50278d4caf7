// Every sound effect a user can put on a clip's sound, with its parameters and the
// steps its values turn into.
import {
  type EffectInstance,
  type ParamDef,
  type ParamValues,
  choiceParam,
  normaliseParams,
  numberParam as n,
  randomId,
  readNumber,
  readText,
} from '../effects/params';
import type { PictureEffectDef } from '../effects/catalogue';
import { type FadeCurve, type SoundContext, type SoundStep, soundStepToFfmpeg } from './steps';

export type SoundCategory =
  | 'eq'
  | 'dynamics'
  | 'clean-up'
  | 'space'
  | 'modulation'
  | 'character'
  | 'pitch'
  | 'voice'
  | 'stereo'
  | 'level';

export const SOUND_CATEGORIES = [
  { id: 'eq', name: 'Equaliser' },
  { id: 'dynamics', name: 'Dynamics' },
  { id: 'clean-up', name: 'Clean up' },
  { id: 'space', name: 'Space' },
  { id: 'modulation', name: 'Modulation' },
  { id: 'character', name: 'Character' },
  { id: 'pitch', name: 'Pitch' },
  { id: 'voice', name: 'Voice changer' },
  { id: 'stereo', name: 'Stereo' },
  { id: 'level', name: 'Level' },
] as const satisfies readonly { id: SoundCategory; name: string }[];

export interface SoundEffectDef {
  readonly kind: string;
  readonly name: string;
  readonly category: SoundCategory;
  readonly params: readonly ParamDef[];
  readonly thumbnail: string;
  readonly preview: 'nodes';
  readonly export: 'ffmpeg';
  readonly ops: (values: ParamValues, ctx: SoundContext) => SoundStep[];
  readonly makesAlpha: false;
  readonly helper: false;
}

const Q = 0.707;
const biquad = (type: Extract<SoundStep, { op: 'biquad' }>['type'], freq: number, q = Q, gain = 0): SoundStep => ({
  op: 'biquad',
  type,
  freq,
  q,
  gain,
});
const pitch = (semitones: number): SoundStep => ({ op: 'pitch', semitones });
const softclip = (drive: number): SoundStep => ({ op: 'softclip', drive });

function def(
  kind: string,
  name: string,
  category: SoundCategory,
  params: readonly ParamDef[],
  ops: SoundEffectDef['ops'],
): SoundEffectDef {
  return {
    kind,
    name,
    category,
    params,
    thumbnail: `${category}:${kind}`,
    preview: 'nodes',
    export: 'ffmpeg',
    ops,
    makesAlpha: false,
    helper: false,
  };
}

export const EQ_BANDS = [31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000] as const;
const bandLabel = (hz: number): string => (hz >= 1000 ? `${hz / 1000} kHz` : `${hz} Hz`);

const REVERB_PRESETS = {
  room: { decay: 0.6, predelay: 8, damping: 6000, mix: 0.25 },
  hall: { decay: 2.2, predelay: 25, damping: 5000, mix: 0.3 },
  plate: { decay: 1.4, predelay: 2, damping: 9000, mix: 0.3 },
  cathedral: { decay: 4.5, predelay: 45, damping: 3500, mix: 0.35 },
} as const satisfies Record<string, { decay: number; predelay: number; damping: number; mix: number }>;

const FADE_CURVES = [
  ['tri', 'Straight'],
  ['qsin', 'Smooth'],
  ['hsin', 'S-shaped'],
  ['esin', 'Gentle S'],
  ['exp', 'Exponential'],
  ['log', 'Logarithmic'],
  ['par', 'Fast start'],
  ['ipar', 'Slow start'],
  ['qua', 'Quadratic'],
  ['cub', 'Cubic'],
  ['squ', 'Square root'],
] as const satisfies readonly (readonly [FadeCurve, string])[];

export const SOUND_EFFECTS: readonly SoundEffectDef[] = [
  def(
    'eq-3',
    'Equaliser',
    'eq',
    [
      n('low', 'Low', 0, -18, 18, 'dB'),
      n('mid', 'Middle', 0, -18, 18, 'dB'),
      n('high', 'High', 0, -18, 18, 'dB'),
      n('midFreq', 'Middle at', 1000, 200, 5000, 'Hz'),
    ],
    (v) => {
      const out: SoundStep[] = [];
      const low = readNumber(v, 'low');
      const mid = readNumber(v, 'mid');
      const high = readNumber(v, 'high');
      if (low !== 0) out.push(biquad('lowshelf', 200, Q, low));
      if (mid !== 0) out.push(biquad('peaking', readNumber(v, 'midFreq'), 0.8, mid));
      if (high !== 0) out.push(biquad('highshelf', 5000, Q, high));
      return out;
    },
  ),
  def(
    'eq-10',
    'Graphic equaliser',
    'eq',
    EQ_BANDS.map((hz) => n(`b${hz}`, bandLabel(hz), 0, -18, 18, 'dB', 0.5)),
    (v) =>
      EQ_BANDS.filter((hz) => readNumber(v, `b${hz}`) !== 0).map((hz) =>
        biquad('peaking', hz, 1.41, readNumber(v, `b${hz}`)),
      ),
  ),
  def('bass-boost', 'Bass boost', 'eq', [n('gain', 'Boost', 6, 0, 18, 'dB'), n('freq', 'Below', 120, 40, 400, 'Hz')], (v) => [
    biquad('lowshelf', readNumber(v, 'freq'), Q, readNumber(v, 'gain')),
  ]),
  def('high-pass', 'Low cut', 'eq', [n('freq', 'Below', 80, 20, 2000, 'Hz')], (v) => [biquad('highpass', readNumber(v, 'freq'))]),
  def('low-pass', 'High cut', 'eq', [n('freq', 'Above', 8000, 500, 20000, 'Hz')], (v) => [biquad('lowpass', readNumber(v, 'freq'))]),
  def(
    'compressor',
    'Compressor',
    'dynamics',
    [
      n('threshold', 'Threshold', -18, -60, 0, 'dB'),
      n('ratio', 'Ratio', 4, 1, 20, 'x'),
      n('attack', 'Attack', 10, 0.1, 200, 'ms'),
      n('release', 'Release', 120, 10, 2000, 'ms'),
      n('knee', 'Knee', 6, 0, 18, 'dB'),
      n('makeup', 'Makeup', 4, 0, 24, 'dB'),
    ],
    (v) => [
      {
        op: 'compressor',
        threshold: readNumber(v, 'threshold'),
        ratio: readNumber(v, 'ratio'),
        attack: readNumber(v, 'attack'),
        release: readNumber(v, 'release'),
        knee: readNumber(v, 'knee'),
        makeup: readNumber(v, 'makeup'),
      },
    ],
  ),
  def('limiter', 'Limiter', 'dynamics', [n('ceiling', 'Ceiling', -1, -24, 0, 'dB'), n('release', 'Release', 50, 1, 1000, 'ms')], (v) => [
    { op: 'limiter', ceiling: readNumber(v, 'ceiling'), release: readNumber(v, 'release') },
  ]),
  def(
    'gate',
    'Noise gate',
    'dynamics',
    [
      n('threshold', 'Threshold', -45, -80, 0, 'dB'),
      n('ratio', 'Ratio', 4, 1, 20, 'x'),
      n('attack', 'Attack', 5, 0.1, 100, 'ms'),
      n('release', 'Release', 150, 10, 2000, 'ms'),
      n('range', 'Reduction', -40, -80, 0, 'dB'),
    ],
    (v) => [
      {
        op: 'gate',
        threshold: readNumber(v, 'threshold'),
        ratio: readNumber(v, 'ratio'),
        attack: readNumber(v, 'attack'),
        release: readNumber(v, 'release'),
        range: readNumber(v, 'range'),
      },
    ],
  ),
  def(
    'noise-reduction',
    'Noise reduction',
    'clean-up',
    [n('amount', 'Amount', 12, 1, 60, 'dB'), n('floor', 'Noise level', -50, -80, -20, 'dB')],
    (v) => [{ op: 'denoise', reduction: readNumber(v, 'amount'), floor: readNumber(v, 'floor') }],
  ),
  def('de-esser', 'De-esser', 'clean-up', [n('intensity', 'Amount', 0.5, 0, 1), n('freq', 'Around', 6500, 3000, 12000, 'Hz')], (v) => [
    { op: 'deesser', intensity: readNumber(v, 'intensity'), freq: readNumber(v, 'freq') },
  ]),
  def(
    'reverb',
    'Reverb',
    'space',
    [
      choiceParam('preset', 'Space', 'room', [
        ['room', 'Room'],
        ['hall', 'Hall'],
        ['plate', 'Plate'],
        ['cathedral', 'Cathedral'],
      ]),
      n('mix', 'Mix', 0.3, 0, 1),
      n('size', 'Size', 1, 0.3, 2, 'x'),
    ],
    (v, ctx) => {
      const preset = REVERB_PRESETS[readText(v, 'preset') as keyof typeof REVERB_PRESETS] ?? REVERB_PRESETS.room;
      const decay = preset.decay * readNumber(v, 'size');
      return [
        {
          op: 'reverb',
          decay,
          predelay: preset.predelay,
          damping: preset.damping,
          mix: readNumber(v, 'mix'),
          seed: 7.13,
          norm: 1 / Math.sqrt((ctx.sampleRate * decay) / (3 * 13.81551)),
        },
      ];
    },
  ),
  def(
    'echo',
    'Echo',
    'space',
    [n('delay', 'Time', 300, 20, 2000, 'ms'), n('feedback', 'Repeats', 0.45, 0, 0.9), n('mix', 'Mix', 0.5, 0, 1)],
    (v) => [{ op: 'echo', delay: readNumber(v, 'delay'), feedback: readNumber(v, 'feedback'), taps: 6, mix: readNumber(v, 'mix') }],
  ),
  def(
    'chorus',
    'Chorus',
    'modulation',
    [n('depth', 'Depth', 3, 0.5, 10, 'ms'), n('rate', 'Rate', 0.6, 0.05, 5, 'Hz'), n('mix', 'Mix', 0.5, 0, 1)],
    (v) => [{ op: 'chorus', delay: 25, depth: readNumber(v, 'depth'), rate: readNumber(v, 'rate'), mix: readNumber(v, 'mix') }],
  ),
  def(
    'flanger',
    'Flanger',
    'modulation',
    [
      n('depth', 'Depth', 2, 0, 10, 'ms'),
      n('rate', 'Rate', 0.5, 0.1, 10, 'Hz'),
      n('regen', 'Feedback', 0.4, -0.95, 0.95),
      n('mix', 'Mix', 0.7, 0, 1),
    ],
    (v) => [
      {
        op: 'flanger',
        delay: 1,
        depth: readNumber(v, 'depth'),
        regen: readNumber(v, 'regen'),
        rate: readNumber(v, 'rate'),
        mix: readNumber(v, 'mix'),
      },
    ],
  ),
  def(
    'phaser',
    'Phaser',
    'modulation',
    [n('rate', 'Rate', 0.5, 0.1, 2, 'Hz'), n('depth', 'Depth', 0.7, 0, 1), n('feedback', 'Feedback', 0.5, 0, 0.95)],
    (v) => [{ op: 'phaser', rate: readNumber(v, 'rate'), depth: readNumber(v, 'depth'), feedback: readNumber(v, 'feedback') }],
  ),
  def('tremolo', 'Tremolo', 'modulation', [n('rate', 'Rate', 5, 0.1, 20, 'Hz'), n('depth', 'Depth', 0.5, 0, 1)], (v) => [
    { op: 'tremolo', rate: readNumber(v, 'rate'), depth: readNumber(v, 'depth') },
  ]),
  def('auto-pan', 'Auto pan', 'stereo', [n('rate', 'Rate', 0.5, 0.05, 10, 'Hz'), n('depth', 'Width', 0.8, 0, 1)], (v) => [
    { op: 'autopan', rate: readNumber(v, 'rate'), depth: readNumber(v, 'depth') },
  ]),
  def('distortion', 'Distortion', 'character', [n('drive', 'Drive', 12, 0, 36, 'dB'), n('tone', 'Tone', 6000, 500, 16000, 'Hz')], (v) => [
    softclip(10 ** (readNumber(v, 'drive') / 20)),
    biquad('lowpass', readNumber(v, 'tone')),
  ]),
  def('bitcrusher', 'Bitcrusher', 'character', [n('bits', 'Bits', 8, 2, 16), n('hold', 'Downsample', 4, 1, 50, 'x')], (v) => [
    { op: 'crusher', bits: Math.round(readNumber(v, 'bits')), hold: Math.round(readNumber(v, 'hold')) },
  ]),
  def('pitch-shift', 'Pitch shift', 'pitch', [n('semitones', 'Shift', 0, -12, 12, 'st')], (v) => {
    const st = readNumber(v, 'semitones');
    return st === 0 ? [] : [pitch(st)];
  }),
  def('voice-chipmunk', 'Chipmunk', 'voice', [], () => [pitch(7), biquad('highpass', 200)]),
  def('voice-deep', 'Deep voice', 'voice', [], () => [pitch(-5), biquad('lowshelf', 180, Q, 4)]),
  def('voice-robot', 'Robot', 'voice', [], () => [
    { op: 'ringmod', freq: 55, mix: 0.85 },
    { op: 'echo', delay: 9, feedback: 0.5, taps: 3, mix: 0.6 },
    biquad('highpass', 150),
  ]),
  def('voice-radio', 'Radio', 'voice', [], () => [
    biquad('highpass', 500),
    biquad('lowpass', 3200),
    softclip(2.5),
    { op: 'compressor', threshold: -20, ratio: 6, attack: 5, release: 80, knee: 3, makeup: 6 },
  ]),
  def('voice-telephone', 'Telephone', 'voice', [], () => [
    { op: 'mono' },
    biquad('highpass', 300, 0.9),
    biquad('lowpass', 3400, 0.9),
    biquad('peaking', 1500, 1, 4),
  ]),
  def('voice-megaphone', 'Megaphone', 'voice', [], () => [
    biquad('highpass', 700),
    biquad('lowpass', 2600),
    biquad('peaking', 1800, 1.2, 6),
    softclip(4),
  ]),
  def('voice-underwater', 'Underwater', 'voice', [], () => [
    biquad('lowpass', 550, 1.2),
    { op: 'chorus', delay: 30, depth: 6, rate: 0.3, mix: 0.6 },
    pitch(-1),
  ]),
  def('stereo-widen', 'Stereo widen', 'stereo', [n('width', 'Width', 1.6, 0, 3, 'x')], (v) => [
    { op: 'widen', width: readNumber(v, 'width') },
  ]),
  def('mono', 'Mono', 'stereo', [], () => [{ op: 'mono' }]),
  def(
    'fade',
    'Shaped fade',
    'level',
    [
      n('fadeIn', 'Fade in', 0.5, 0, 30, 's'),
      n('fadeOut', 'Fade out', 0.5, 0, 30, 's'),
      choiceParam('curve', 'Shape', 'qsin', FADE_CURVES),
    ],
    (v, ctx) => {
      const fadeIn = Math.min(readNumber(v, 'fadeIn'), ctx.duration);
      const fadeOut = Math.min(readNumber(v, 'fadeOut'), ctx.duration - fadeIn);
      return [{ op: 'fade', fadeIn, fadeOut, curve: readText(v, 'curve') as FadeCurve }];
    },
  ),
  def('normalise', 'Normalise', 'level', [n('target', 'Loudness', -14, -30, -6, 'LUFS')], (v, ctx) => {
    const target = readNumber(v, 'target');
    return ctx.loudness !== undefined && Number.isFinite(ctx.loudness)
      ? [{ op: 'normalise', target, gainDb: Math.min(30, Math.max(-30, target - ctx.loudness)) }]
      : [{ op: 'normalise', target }];
  }),
  def('gain', 'Gain', 'level', [n('db', 'Gain', 0, -30, 30, 'dB')], (v) => {
    const db = readNumber(v, 'db');
    return db === 0 ? [] : [{ op: 'gain', db }];
  }),
];

const BY_KIND = new Map(SOUND_EFFECTS.map((e) => [e.kind, e]));

/** An entry of either effect catalogue: both share the entry and parameter format. */
export type EffectDef = PictureEffectDef | SoundEffectDef;

export function soundEffect(kind: string): SoundEffectDef | undefined {
  return BY_KIND.get(kind);
}

export const UNKNOWN_SOUND_EFFECT = 'That sound effect is not in this version of Mirvane.';

/** A new sound effect instance; an unknown kind is a program fault. */
export function createSoundEffect(kind: string, values: unknown = {}, id?: string): EffectInstance {
  const d = soundEffect(kind);
  if (!d) throw new Error(`Unknown sound effect ${kind}`);
  return { id: id ?? randomId('afx'), kind, params: normaliseParams(d.params, values), enabled: true };
}

/** The steps of every enabled instance whose kind exists, in order, values normalised first. */
export function soundSteps(effects: readonly EffectInstance[], ctx: SoundContext): SoundStep[] {
  const out: SoundStep[] = [];
  for (const inst of effects) {
    if (!inst.enabled) continue;
    const d = soundEffect(inst.kind);
    if (!d) continue;
    out.push(...d.ops(normaliseParams(d.params, inst.params), ctx));
  }
  return out;
}

/** The clip's sound chain for ffmpeg, or empty when there are no steps. */
export function soundChainFfmpeg(effects: readonly EffectInstance[], ctx: SoundContext): string {
  const steps = soundSteps(effects, ctx);
  if (steps.length === 0) return '';
  return [
    ...steps.map((s) => soundStepToFfmpeg(s, ctx)),
    `aformat=sample_fmts=fltp:sample_rates=${ctx.sampleRate}:channel_layouts=stereo`,
  ].join(',');
}
