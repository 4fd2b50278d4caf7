// Picture steps: the small vocabulary every picture effect is written in, and the
// printer that turns one step into ffmpeg filter text. The preview draws the same
// steps with its shaders.
import { type FfmpegOptions, ffNumber, toFfmpeg } from '../expr/compile';
import { type Expr, usesTime } from '../expr/expr';

export type Params = Readonly<Record<string, number>>;
export type Rgb = readonly [number, number, number];

export type ColourProgram = {
  readonly mode: 'colour';
  readonly r: Expr;
  readonly g: Expr;
  readonly b: Expr;
  readonly a: Expr;
};
export type WarpProgram = { readonly mode: 'warp'; readonly sx: Expr; readonly sy: Expr };
export type PixelProgram = ColourProgram | WarpProgram;

export type PictureStep =
  | { readonly op: 'matrix'; readonly m: readonly number[] }
  | { readonly op: 'curve'; readonly r: Expr; readonly g: Expr; readonly b: Expr; readonly params: Params }
  | { readonly op: 'pixel'; readonly program: PixelProgram; readonly params: Params }
  | { readonly op: 'native'; readonly ff: string; readonly preview: ColourProgram; readonly params: Params }
  | { readonly op: 'blur'; readonly sigma: number; readonly sigmaV?: number }
  | { readonly op: 'dblur'; readonly angle: number; readonly radius: number }
  | { readonly op: 'unsharp'; readonly amount: number }
  | { readonly op: 'grain'; readonly strength: number; readonly colour: boolean }
  | { readonly op: 'vignette'; readonly angle: number }
  | { readonly op: 'strip'; readonly axis: 'x' | 'y'; readonly value: Expr; readonly params: Params }
  | {
      readonly op: 'generate';
      readonly r: Expr;
      readonly g: Expr;
      readonly b: Expr;
      readonly alpha?: Expr;
      readonly blend: 'screen' | 'over';
      readonly scale: number;
      readonly params: Params;
    }
  | { readonly op: 'glow'; readonly threshold: number; readonly gain: number; readonly sigma: number }
  | { readonly op: 'chromashift'; readonly shift: number }
  | {
      readonly op: 'shift';
      readonly width: number;
      readonly height: number;
      readonly x: Expr;
      readonly y: Expr;
      readonly params: Params;
    }
  | { readonly op: 'pad'; readonly px: number }
  | {
      readonly op: 'shadow';
      readonly dx: number;
      readonly dy: number;
      readonly sigma: number;
      readonly colour: Rgb;
      readonly opacity: number;
    }
  | { readonly op: 'outline'; readonly sigma: number; readonly threshold: number; readonly colour: Rgb }
  | {
      readonly op: 'chromakey';
      readonly key: Rgb;
      readonly similarity: number;
      readonly blend: number;
      readonly spill: number;
      readonly spillType: 'green' | 'blue';
    }
  | {
      readonly op: 'average';
      readonly taps: readonly { readonly angle: number; readonly zoom: number }[];
      readonly cx: number;
      readonly cy: number;
    }
  | { readonly op: 'maskblur'; readonly sigma: number; readonly mask: Expr; readonly params: Params };

/** What a step needs to know about the layer it works on. */
export interface StepContext {
  /** The layer's size in pixels (even, at least 2). */
  readonly w: number;
  readonly h: number;
  /** The project frame's height in output pixels; pixel sizes are given for 1080 lines. */
  readonly frameHeight: number;
  readonly fps: number;
  /** The frame rate as ffmpeg reads it ("30", "30000/1001"). */
  readonly rate: string;
  /** Seconds of the clip's head before its start. */
  readonly head: number;
  /** The layer's length in seconds. */
  readonly length: number;
  /** A fresh inner label, unique within the whole graph. */
  readonly fresh: () => string;
}

const f = ffNumber;

function exprOptions(ctx: StepContext, params: Params, extra: FfmpegOptions['variables'] = {}): FfmpegOptions {
  const variables = ctx.head > 0 ? { T: `(T-${f(ctx.head)})`, ...extra } : { ...extra };
  return { variables, params };
}

/** A 0..1 expression as a quoted 0..255 filter expression. */
function byte(e: Expr, opts: FfmpegOptions): string {
  return `'clip(255*${toFfmpeg(e, opts)},0,255)'`;
}

function hex2(v: number): string {
  return Math.round(Math.min(1, Math.max(0, v)) * 255)
    .toString(16)
    .padStart(2, '0');
}

export function rgbHex(c: Rgb): string {
  return `${hex2(c[0])}${hex2(c[1])}${hex2(c[2])}`;
}

const even = (n: number): number => Math.max(2, 2 * Math.round(n / 2));

/**
 * A geq that samples its input between pixels. geq's bilinear sampling holds positions
 * to 0..w-2 (and 0..h-2), so it can never return the last column or row; the layer is
 * therefore grown by one smeared column and row first and cut back after, which makes
 * sampling clamp at the real edge, as the preview's sampler does. W and H stay the
 * layer's own size.
 */
function sampledGeq(ctx: StepContext, params: Params, planes: (o: FfmpegOptions) => string): string {
  const o = exprOptions(ctx, params, { W: String(ctx.w), H: String(ctx.h) });
  return (
    `format=gbrap,pad=${ctx.w + 1}:${ctx.h + 1}:0:0,fillborders=right=1:bottom=1:mode=smear,` +
    `geq=${planes(o)},crop=${ctx.w}:${ctx.h}:0:0`
  );
}

/** The colour program as a geq filter. */
export function colourProgramFfmpeg(p: ColourProgram, ctx: StepContext, params: Params): string {
  return sampledGeq(ctx, params, (o) => `r=${byte(p.r, o)}:g=${byte(p.g, o)}:b=${byte(p.b, o)}:a=${byte(p.a, o)}`);
}

/** The warp as a geq filter that samples the source position of every pixel. */
export function warpGeqFfmpeg(p: WarpProgram, ctx: StepContext, params: Params): string {
  return sampledGeq(ctx, params, (o) => {
    const at = `${toFfmpeg(p.sx, o)},${toFfmpeg(p.sy, o)}`;
    return `r='r(${at})':g='g(${at})':b='b(${at})':a='alpha(${at})'`;
  });
}

function warpFfmpeg(p: WarpProgram, ctx: StepContext, params: Params): string {
  if (usesTime(p.sx, p.sy)) return warpGeqFfmpeg(p, ctx, params);
  // A warp fixed in time is worked out once, as two maps of source coordinates.
  const o = { params };
  const map = (e: Expr, limit: number): string =>
    `color=c=black:s=${ctx.w}x${ctx.h}:r=${ctx.rate},trim=end_frame=1,format=gray16le,` +
    `geq=lum='clip(round(${toFfmpeg(e, o)}),0,${limit})',tpad=stop_mode=clone:stop_duration=${f(ctx.length + 1)}`;
  const l1 = ctx.fresh();
  const l2 = ctx.fresh();
  const l3 = ctx.fresh();
  return (
    `format=gbrap[${l1}];${map(p.sx, ctx.w - 1)}[${l2}];${map(p.sy, ctx.h - 1)}[${l3}];` +
    `[${l1}][${l2}][${l3}]remap=format=color`
  );
}

/** The ffmpeg filter text of one step. */
export function stepToFfmpeg(step: PictureStep, ctx: StepContext): string {
  switch (step.op) {
    case 'matrix': {
      const m = step.m.map(f);
      return (
        `colorchannelmixer=rr=${m[0]}:rg=${m[1]}:rb=${m[2]}:gr=${m[3]}:gg=${m[4]}:gb=${m[5]}` +
        `:br=${m[6]}:bg=${m[7]}:bb=${m[8]}`
      );
    }
    case 'curve': {
      const o = exprOptions(ctx, step.params);
      return `format=gbrap,lutrgb=r=${byte(step.r, o)}:g=${byte(step.g, o)}:b=${byte(step.b, o)}`;
    }
    case 'pixel':
      return step.program.mode === 'colour'
        ? colourProgramFfmpeg(step.program, ctx, step.params)
        : warpFfmpeg(step.program, ctx, step.params);
    case 'native':
      return step.ff;
    case 'blur':
      return (
        `format=gbrap,gblur=sigma=${f(step.sigma)}` +
        (step.sigmaV !== undefined ? `:sigmaV=${f(step.sigmaV)}` : '') +
        ':steps=3'
      );
    case 'dblur':
      return `format=gbrap,dblur=angle=${f(step.angle)}:radius=${f(step.radius)}`;
    case 'unsharp':
      return `unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=${f(step.amount)}:chroma_amount=0`;
    case 'grain': {
      const s = f(step.strength);
      return step.colour
        ? `format=yuva444p,noise=c0s=${s}:c1s=${s}:c2s=${s}:c0f=t+u:c1f=t+u:c2f=t+u`
        : `format=yuva444p,noise=c0s=${s}:c0f=t+u`;
    }
    case 'vignette':
      return `format=gbrap,vignette=angle=${f(step.angle)}`;
    case 'strip': {
      const o = exprOptions(ctx, step.params, { W: String(ctx.w), H: String(ctx.h) });
      const v = byte(step.value, o);
      const sw = step.axis === 'y' ? 1 : ctx.w;
      const sh = step.axis === 'y' ? ctx.h : 1;
      const l1 = ctx.fresh();
      const l2 = ctx.fresh();
      return (
        `format=gbrap[${l1}];color=c=white:s=${sw}x${sh}:r=${ctx.rate},format=gbrap,` +
        `geq=r=${v}:g=${v}:b=${v}:a=255,scale=${ctx.w}:${ctx.h}:flags=neighbor,format=gbrap[${l2}];` +
        `[${l1}][${l2}]blend=all_mode=multiply:c3_mode=normal:shortest=1`
      );
    }
    case 'generate': {
      const o = exprOptions(ctx, step.params);
      const sw = step.scale > 0 ? Math.max(2, Math.round(ctx.w * step.scale)) : 2;
      const sh = step.scale > 0 ? Math.max(2, Math.round(ctx.h * step.scale)) : 2;
      const a = step.alpha ? byte(step.alpha, o) : '255';
      const g =
        `color=c=black:s=${sw}x${sh}:r=${ctx.rate},format=gbrap,` +
        `geq=r=${byte(step.r, o)}:g=${byte(step.g, o)}:b=${byte(step.b, o)}:a=${a},` +
        `scale=${ctx.w}:${ctx.h}:flags=${step.scale > 0 ? 'bicubic' : 'neighbor'},format=gbrap`;
      const l1 = ctx.fresh();
      const l2 = ctx.fresh();
      return step.blend === 'screen'
        ? `format=gbrap[${l1}];${g}[${l2}];[${l1}][${l2}]blend=all_mode=screen:c3_mode=normal:shortest=1`
        : `format=gbrap[${l1}];${g}[${l2}];[${l1}][${l2}]overlay=x=0:y=0:format=auto:shortest=1`;
    }
    case 'glow': {
      const g = `'clip(255*clip((val/255-${f(step.threshold)})/${f(1 - step.threshold)},0,1)*${f(step.gain)},0,255)'`;
      const [l1, l2, l3] = [ctx.fresh(), ctx.fresh(), ctx.fresh()];
      return (
        `format=gbrap,split[${l1}][${l2}];[${l2}]lutrgb=r=${g}:g=${g}:b=${g},` +
        `gblur=sigma=${f(step.sigma)}:steps=3,format=gbrap[${l3}];` +
        `[${l1}][${l3}]blend=all_mode=screen:c3_mode=normal`
      );
    }
    case 'chromashift': {
      const [l1, l2, l3, l4] = [ctx.fresh(), ctx.fresh(), ctx.fresh(), ctx.fresh()];
      return (
        `format=yuva444p,split[${l1}][${l2}];[${l1}]format=yuv444p,` +
        `chromashift=cbh=${f(step.shift)}:crh=${f(-step.shift)}:edge=smear[${l3}];` +
        `[${l2}]alphaextract[${l4}];[${l3}][${l4}]alphamerge`
      );
    }
    case 'shift': {
      const vars = { T: ctx.head > 0 ? `(t-${f(ctx.head)})` : 't', W: 'iw', H: 'ih' };
      const o = { variables: vars, params: step.params };
      return (
        `format=gbrap,scale=${step.width}:${step.height},crop=${ctx.w}:${ctx.h}` +
        `:x='${toFfmpeg(step.x, o)}':y='${toFfmpeg(step.y, o)}':exact=1`
      );
    }
    case 'pad':
      return `format=gbrap,pad=${ctx.w + 2 * step.px}:${ctx.h + 2 * step.px}:${step.px}:${step.px}:color=black@0`;
    case 'shadow': {
      const [R, G, B] = step.colour.map((c) => Math.round(c * 255));
      const [l1, l2, l3, l4, l5, l6] = [ctx.fresh(), ctx.fresh(), ctx.fresh(), ctx.fresh(), ctx.fresh(), ctx.fresh()];
      return (
        `format=gbrap,split=3[${l1}][${l2}][${l4}];` +
        `[${l2}]lutrgb=r=${R}:g=${G}:b=${B}:a='val*${f(step.opacity)}',gblur=sigma=${f(step.sigma)}:steps=3[${l3}];` +
        `[${l4}]lutrgb=a=0[${l5}];[${l5}][${l3}]overlay=x=${f(step.dx)}:y=${f(step.dy)}:format=auto[${l6}];` +
        `[${l6}][${l1}]overlay=x=0:y=0:format=auto`
      );
    }
    case 'outline': {
      const [R, G, B] = step.colour.map((c) => Math.round(c * 255));
      const s = Math.round(step.threshold * 255);
      const [l1, l2, l3] = [ctx.fresh(), ctx.fresh(), ctx.fresh()];
      return (
        `format=gbrap,split[${l1}][${l2}];[${l2}]lutrgb=r=${R}:g=${G}:b=${B},` +
        `gblur=sigma=${f(step.sigma)}:steps=3,lutrgb=a='if(gt(val,${s}),255,0)'[${l3}];` +
        `[${l3}][${l1}]overlay=x=0:y=0:format=auto`
      );
    }
    case 'chromakey': {
      let text = `format=yuva444p,chromakey=color=0x${rgbHex(step.key)}:similarity=${f(step.similarity)}:blend=${f(step.blend)}`;
      if (step.spill > 0) {
        const amounts =
          step.spillType === 'green' ? `red=0:green=${f(-step.spill)}:blue=0` : `red=0:green=0:blue=${f(-step.spill)}`;
        text += `,format=rgba,despill=type=${step.spillType}:mix=0.5:expand=0:${amounts}:brightness=0:alpha=0`;
      }
      return text;
    }
    case 'average':
      return averageFfmpeg(step, ctx);
    case 'maskblur': {
      const o = exprOptions(ctx, step.params, { W: String(ctx.w), H: String(ctx.h) });
      const v = byte(step.mask, o);
      const [l1, l2, l3, l4, l5] = [ctx.fresh(), ctx.fresh(), ctx.fresh(), ctx.fresh(), ctx.fresh()];
      // maskedmerge has no "shortest": an endless colour source as the mask would keep
      // the graph running for ever, so the one-pixel-wide mask is cut from the layer
      // itself and ends with it.
      return (
        `format=gbrap,split=3[${l1}][${l2}][${l5}];[${l2}]gblur=sigma=${f(step.sigma)}:steps=3,format=gbrap[${l3}];` +
        `[${l5}]scale=1:${ctx.h}:flags=neighbor,format=gbrap,geq=r=${v}:g=${v}:b=${v}:a=${v},` +
        `scale=${ctx.w}:${ctx.h}:flags=neighbor,format=gbrap[${l4}];[${l1}][${l3}][${l4}]maskedmerge`
      );
    }
    default: {
      const never: never = step;
      throw new Error(`Unknown picture step ${String(never)}`);
    }
  }
}

function averageFfmpeg(step: Extract<PictureStep, { op: 'average' }>, ctx: StepContext): string {
  const { w, h } = ctx;
  const cx = step.cx * w;
  const cy = step.cy * h;
  const largest = Math.max(0, ...step.taps.map((t) => Math.abs(t.angle)));
  const m = largest * Math.hypot(w, h) + 4;
  const pw = 2 * Math.ceil(Math.max(cx, w - cx) + m);
  const ph = 2 * Math.ceil(Math.max(cy, h - cy) + m);
  const px = Math.round(pw / 2 - cx);
  const py = Math.round(ph / 2 - cy);
  const n = step.taps.length;
  const as = step.taps.map(() => ctx.fresh());
  const bs = step.taps.map(() => ctx.fresh());
  const head =
    `format=gbrap,pad=${pw}:${ph}:${px}:${py}:color=black@0,` +
    `fillborders=left=${px}:right=${pw - w - px}:top=${py}:bottom=${ph - h - py}:mode=smear,` +
    `split=${n}${as.map((l) => `[${l}]`).join('')}`;
  const taps = step.taps.map((t, i) => {
    let text = `[${as[i]}]null`;
    if (t.angle !== 0) text += `,rotate=a=${f(t.angle)}:ow=iw:oh=ih:bilinear=1`;
    if (t.zoom !== 1) text += `,scale=${even(pw / t.zoom)}:${even(ph / t.zoom)},crop=${pw}:${ph}`;
    return `${text}[${bs[i]}]`;
  });
  return `${head};${taps.join(';')};${bs.map((l) => `[${l}]`).join('')}mix=inputs=${n}:duration=first,crop=${w}:${h}:${px}:${py}`;
}

/** The size a layer has after a step (a pad grows it). */
export function sizeAfter(step: PictureStep, w: number, h: number): { w: number; h: number } {
  return step.op === 'pad' ? { w: w + 2 * step.px, h: h + 2 * step.px } : { w, h };
}
