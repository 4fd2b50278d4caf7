// Sound steps: what every sound effect turns into, and the printer that writes one
// step as ffmpeg audio filter text. The preview builds Web Audio nodes from the same steps.
import { ffNumber } from '../expr/compile';

export type BiquadType = 'lowshelf' | 'highshelf' | 'peaking' | 'lowpass' | 'highpass' | 'bandpass' | 'notch';
export type FadeCurve = 'tri' | 'qsin' | 'hsin' | 'esin' | 'exp' | 'log' | 'par' | 'ipar' | 'qua' | 'cub' | 'squ';

export type SoundStep =
  | { readonly op: 'biquad'; readonly type: BiquadType; readonly freq: number; readonly q: number; readonly gain: number }
  | { readonly op: 'gain'; readonly db: number }
  | {
      readonly op: 'compressor';
      readonly threshold: number;
      readonly ratio: number;
      readonly attack: number;
      readonly release: number;
      readonly knee: number;
      readonly makeup: number;
    }
  | { readonly op: 'limiter'; readonly ceiling: number; readonly release: number }
  | {
      readonly op: 'gate';
      readonly threshold: number;
      readonly ratio: number;
      readonly attack: number;
      readonly release: number;
      readonly range: number;
    }
  | { readonly op: 'denoise'; readonly reduction: number; readonly floor: number }
  | { readonly op: 'deesser'; readonly intensity: number; readonly freq: number }
  | {
      readonly op: 'reverb';
      readonly decay: number;
      readonly predelay: number;
      readonly damping: number;
      readonly mix: number;
      readonly seed: number;
      readonly norm: number;
    }
  | { readonly op: 'echo'; readonly delay: number; readonly feedback: number; readonly taps: number; readonly mix: number }
  | { readonly op: 'chorus'; readonly delay: number; readonly depth: number; readonly rate: number; readonly mix: number }
  | {
      readonly op: 'flanger';
      readonly delay: number;
      readonly depth: number;
      readonly regen: number;
      readonly rate: number;
      readonly mix: number;
    }
  | { readonly op: 'phaser'; readonly rate: number; readonly depth: number; readonly feedback: number }
  | { readonly op: 'tremolo'; readonly rate: number; readonly depth: number }
  | { readonly op: 'softclip'; readonly drive: number }
  | { readonly op: 'crusher'; readonly bits: number; readonly hold: number }
  | { readonly op: 'pitch'; readonly semitones: number }
  | { readonly op: 'ringmod'; readonly freq: number; readonly mix: number }
  | { readonly op: 'widen'; readonly width: number }
  | { readonly op: 'mono' }
  | { readonly op: 'autopan'; readonly rate: number; readonly depth: number }
  | { readonly op: 'fade'; readonly fadeIn: number; readonly fadeOut: number; readonly curve: FadeCurve }
  | { readonly op: 'normalise'; readonly target: number; readonly gainDb?: number };

export interface SoundContext {
  readonly sampleRate: number;
  /** The clip's duration in seconds. */
  readonly duration: number;
  /** Seconds before the clip's start that the chain also plays. */
  readonly head: number;
  /** The ffmpeg filters this computer offers. */
  readonly filters: ReadonlySet<string>;
  /** The asset's measured integrated loudness in LUFS, when known. */
  readonly loudness?: number;
  readonly fresh: () => string;
  /**
   * Whether afir knows "irnorm" (newer ffmpeg; true unless said otherwise). ffmpeg 5.1
   * has no such option, and there gtype=-1 alone already leaves the impulse unscaled.
   */
  readonly afirIrnorm?: boolean;
}

const f = ffNumber;
const lin = (db: number): number => 10 ** (db / 20);
const clamp = (x: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, x));

/** The impulse of one reverb channel at time t (seconds), as an aevalsrc expression. */
function reverbChannel(step: Extract<SoundStep, { op: 'reverb' }>, c: number): string {
  const p = step.predelay / 1000;
  // n is aevalsrc's sample index; ffmpeg has no fract(), so x - floor(x) stands for it.
  const s = `sin(n*12.9898+${f(step.seed + c * 78.233)})*43758.5453`;
  const noise = `(2*((${s})-floor(${s}))-1)`;
  return `${f(step.norm)}*if(lt(t,${f(p)}),0,${noise}*exp(-6.907755*(t-${f(p)})/${f(step.decay)}))`;
}

/** The ffmpeg audio filter text of one step. */
export function soundStepToFfmpeg(step: SoundStep, ctx: SoundContext): string {
  switch (step.op) {
    case 'biquad':
      switch (step.type) {
        case 'lowshelf':
        case 'highshelf':
          return `${step.type}=f=${f(step.freq)}:t=s:w=1:g=${f(step.gain)}`;
        case 'peaking':
          return `equalizer=f=${f(step.freq)}:t=q:w=${f(step.q)}:g=${f(step.gain)}`;
        case 'lowpass':
        case 'highpass':
          return `${step.type}=f=${f(step.freq)}:t=q:w=${f(step.q)}:p=2`;
        case 'bandpass':
          return `bandpass=f=${f(step.freq)}:t=q:w=${f(step.q)}`;
        case 'notch':
          return `bandreject=f=${f(step.freq)}:t=q:w=${f(step.q)}`;
        default: {
          const never: never = step.type;
          throw new Error(`Unknown filter type ${String(never)}`);
        }
      }
    case 'gain':
      return `volume=${f(step.db)}dB`;
    case 'compressor':
      return (
        `acompressor=threshold=${f(lin(step.threshold))}:ratio=${f(step.ratio)}:attack=${f(step.attack)}` +
        `:release=${f(step.release)}:knee=${f(clamp(lin(step.knee), 1, 8))}:makeup=${f(Math.min(64, lin(step.makeup)))}`
      );
    case 'limiter':
      return `alimiter=limit=${f(lin(step.ceiling))}:attack=5:release=${f(step.release)}:level=disabled`;
    case 'gate':
      return (
        `agate=threshold=${f(lin(step.threshold))}:ratio=${f(step.ratio)}:attack=${f(step.attack)}` +
        `:release=${f(step.release)}:range=${f(Math.max(1e-6, lin(step.range)))}`
      );
    case 'denoise':
      return `afftdn=nr=${f(Math.min(97, step.reduction))}:nf=${f(clamp(step.floor, -80, -20))}`;
    case 'deesser':
      return `deesser=i=${f(step.intensity)}:m=0.5:f=${f(Math.min(1, step.freq / (ctx.sampleRate / 2)))}:s=o`;
    case 'reverb': {
      const p = step.predelay / 1000;
      const [l1, l2, l3, l4] = [ctx.fresh(), ctx.fresh(), ctx.fresh(), ctx.fresh()];
      const ch0 = reverbChannel(step, 0);
      const ch1 = reverbChannel(step, 1);
      const irnorm = ctx.afirIrnorm === false ? '' : ':irnorm=-1';
      // ffmpeg 5.1's afir (the one without irnorm) gives twice the convolution with these
      // options, measured with a unit impulse; half the wet gain gives the impulse's own level,
      // which is what the preview's convolver plays.
      const wet = ctx.afirIrnorm === false ? 0.5 : 1;
      return (
        `asplit[${l1}][${l2}];aevalsrc=exprs='${ch0}|${ch1}':s=${ctx.sampleRate}:d=${f(p + step.decay)},` +
        `aformat=sample_fmts=fltp:channel_layouts=stereo[${l3}];` +
        `[${l2}][${l3}]afir=dry=1:wet=${f(wet)}:gtype=-1${irnorm}:irgain=1:maxir=${f(Math.min(60, p + step.decay + 1))},` +
        `lowpass=f=${f(step.damping)}:p=2[${l4}];` +
        `[${l1}][${l4}]amix=inputs=2:weights='${f(1 - step.mix)} ${f(step.mix)}':normalize=0:duration=first`
      );
    }
    case 'echo': {
      const delays = Array.from({ length: step.taps }, (_, i) => f(step.delay * (i + 1)));
      const decays = Array.from({ length: step.taps }, (_, i) => f(step.mix * step.feedback ** i));
      return `aecho=in_gain=1:out_gain=1:delays=${delays.join('|')}:decays=${decays.join('|')}`;
    }
    case 'chorus':
      return `chorus=in_gain=1:out_gain=1:delays=${f(step.delay)}:decays=${f(step.mix)}:speeds=${f(step.rate)}:depths=${f(step.depth)}`;
    case 'flanger': {
      const [l1, l2, l3] = [ctx.fresh(), ctx.fresh(), ctx.fresh()];
      return (
        `asplit[${l1}][${l2}];[${l2}]flanger=delay=${f(step.delay)}:depth=${f(step.depth)}:regen=${f(step.regen * 100)}` +
        `:width=100:speed=${f(step.rate)}:shape=sinusoidal[${l3}];` +
        `[${l1}][${l3}]amix=inputs=2:weights='${f(1 - step.mix)} ${f(step.mix)}':normalize=0`
      );
    }
    case 'phaser':
      return `aphaser=in_gain=0.6:out_gain=1:delay=3:decay=${f(Math.min(0.99, step.feedback))}:speed=${f(step.rate)}:type=s`;
    case 'tremolo':
      return `tremolo=f=${f(step.rate)}:d=${f(clamp(step.depth, 0.01, 1))}`;
    case 'softclip':
      return `volume=${f(step.drive)},asoftclip=type=atan:param=1,volume=${f(1 / ((2 / Math.PI) * Math.atan(step.drive)))}`;
    case 'crusher':
      return `acrusher=bits=${f(step.bits)}:samples=${f(step.hold)}:mix=1:mode=lin:aa=0:level_in=1:level_out=1`;
    case 'pitch': {
      const r = 2 ** (step.semitones / 12);
      if (ctx.filters.has('rubberband')) return `rubberband=pitch=${f(r)}:transients=smooth`;
      const parts = [`asetrate=${Math.round(ctx.sampleRate * r)}`, `aresample=${ctx.sampleRate}`];
      let rest = 1 / r;
      while (rest > 2) {
        parts.push('atempo=2');
        rest /= 2;
      }
      while (rest < 0.5) {
        parts.push('atempo=0.5');
        rest /= 0.5;
      }
      parts.push(`atempo=${f(rest)}`);
      return parts.join(',');
    }
    case 'ringmod': {
      const ch = (i: number): string => `val(${i})*(${f(1 - step.mix)}+${f(step.mix)}*sin(2*PI*${f(step.freq)}*t))`;
      return `aeval=exprs='${ch(0)}|${ch(1)}':channel_layout=stereo`;
    }
    case 'widen':
      return `extrastereo=m=${f(step.width)}:c=0`;
    case 'mono':
      return 'pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1';
    case 'autopan':
      return `apulsator=mode=sine:hz=${f(step.rate)}:amount=${f(step.depth)}`;
    case 'fade': {
      const parts: string[] = [];
      if (step.fadeIn > 0) parts.push(`afade=t=in:st=${f(ctx.head)}:d=${f(step.fadeIn)}:curve=${step.curve}`);
      if (step.fadeOut > 0) {
        parts.push(`afade=t=out:st=${f(ctx.head + ctx.duration - step.fadeOut)}:d=${f(step.fadeOut)}:curve=${step.curve}`);
      }
      return parts.length > 0 ? parts.join(',') : 'anull';
    }
    case 'normalise':
      return step.gainDb !== undefined
        ? `volume=${f(step.gainDb)}dB`
        : `loudnorm=I=${f(step.target)}:TP=-1.5:LRA=11,aresample=${ctx.sampleRate}`;
    default: {
      const never: never = step;
      throw new Error(`Unknown sound step ${String(never)}`);
    }
  }
}

/** The preview's shape of a fade curve at u in 0..1. */
export function fadeCurveValue(curve: FadeCurve, u: number): number {
  switch (curve) {
    case 'tri':
      return u;
    case 'qsin':
      return Math.sin((u * Math.PI) / 2);
    case 'hsin':
      return (1 - Math.cos(u * Math.PI)) / 2;
    case 'esin':
      return 1 - Math.cos((Math.PI / 4) * ((2 * u - 1) ** 3 + 1));
    case 'exp':
      return Math.exp(-11.512925464970227 * (1 - u));
    case 'log':
      return u === 0 ? 0 : clamp(1 + 0.2 * Math.log10(u), 0, 1);
    case 'par':
      return 1 - Math.sqrt(1 - u);
    case 'ipar':
      return 1 - (1 - u) ** 2;
    case 'qua':
      return u * u;
    case 'cub':
      return u ** 3;
    case 'squ':
      return Math.sqrt(u);
    default: {
      const never: never = curve;
      throw new Error(`Unknown fade curve ${String(never)}`);
    }
  }
}
