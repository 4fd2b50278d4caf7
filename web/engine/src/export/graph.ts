// The export graph builder: a project and the settings of one export become an ffmpeg job (the
// argument list, one filter-graph script and the side files it names). The builder returns a
// value; `printScript` writes the graph in ffmpeg's syntax. Pure: nothing here calls the back end.
import { pictureEffect } from '../effects/catalogue';
import { pictureChainFfmpeg } from '../effects/chain';
import { valueAtKeys } from '../edit/keyframes';
import { applyFilterLook, filterLookCurve } from '../looks/filter-looks';
import { soundChainFfmpeg } from '../sound/catalogue';
import { type Grade as LookGrade, grade1dTable, grade3dTable } from '../looks/grade';
import { LutError, type Lut, readCube, writeCube } from '../lut/cube';
import { findAsset, isEmptyClip, isGraphic, projectDuration } from '../project/model';
import type { Asset, Clip, ColourAdjust, Grade, Keyframe, Project, Track } from '../project/types';
import { type Rational, frameLength, floorToFrames, snap } from '../time/rational';
import { ffSeconds } from '../time/timecode';
import { planTransition, xfadeFilterText } from '../transitions/xfade';
import { CONTAINERS, ExportError, type ExportSettings, burntCaptionTracks, checkSettings, even, soundCodecArgs, videoCodecArgs } from './presets';
import { workingCopy } from './working-copy';

// Numbers from the document reach ffmpeg only as finite values.
const f = (n: number): string => ffSeconds(Number.isFinite(n) ? n : 0);

export type DrawnPicture =
  | { readonly kind: 'still'; readonly path: string }
  | { readonly kind: 'sequence'; readonly pattern: string; readonly frames: number; readonly loop?: boolean };

export interface Overlays {
  readonly text: Readonly<Record<string, DrawnPicture>>;
  readonly drawn?: Readonly<Record<string, DrawnPicture>>;
  readonly transitions?: Readonly<Record<string, { readonly pattern: string; readonly frames: number }>>;
  readonly captions?: Readonly<Record<string, string>>;
  readonly luts?: Readonly<Record<string, string>>;
}

export interface BuildOptions {
  readonly output: string;
  readonly encoders: readonly string[];
  readonly filters: readonly string[];
  readonly tempDir: string;
}

export interface FfmpegJob {
  readonly args: readonly string[];
  readonly duration: number;
  readonly output: string;
  readonly filterScript: string;
  readonly files?: readonly { readonly name: string; readonly text: string }[];
  readonly sequence?: true;
}

/** One input of the job: its arguments and the labels each use of its streams took. */
interface Input {
  readonly key: string;
  readonly args: readonly string[];
  readonly uses: { v: string[]; a: string[] };
}

/** The graph while it is built: inputs in first-use order, filter lines, label counters. */
export interface Graph {
  readonly inputs: Input[];
  readonly lines: string[];
  streamCount: number;
  nodeCount: number;
  innerCount: number;
}

export function newGraph(): Graph {
  return { inputs: [], lines: [], streamCount: 0, nodeCount: 0, innerCount: 0 };
}

/** A fresh label for one use of a stream of an input (added when first used). */
export function useInput(g: Graph, key: string, args: readonly string[], stream: 'v' | 'a'): string {
  let input = g.inputs.find((i) => i.key === key);
  if (!input) {
    input = { key, args, uses: { v: [], a: [] } };
    g.inputs.push(input);
  }
  const label = `s${g.streamCount++}`;
  input.uses[stream].push(label);
  return label;
}

/** Adds one line reading `from` through `filters`; answers its output label. */
export function addLine(g: Graph, from: readonly string[], filters: string): string {
  const label = `n${g.nodeCount++}`;
  g.lines.push(`${from.map((l) => `[${l}]`).join('')}${filters}[${label}]`);
  return label;
}

/** The filter script: one prelude line per used stream, then the graph's lines. */
export function printScript(g: Graph): string {
  const prelude: string[] = [];
  g.inputs.forEach((input, index) => {
    for (const stream of ['v', 'a'] as const) {
      const uses = input.uses[stream];
      if (uses.length === 0) continue;
      const one = stream === 'v' ? 'null' : 'anull';
      const many = stream === 'v' ? 'split' : 'asplit';
      prelude.push(
        uses.length === 1
          ? `[${index}:${stream}]${one}[${uses[0]}]`
          : `[${index}:${stream}]${many}=${uses.length}${uses.map((u) => `[${u}]`).join('')}`,
      );
    }
  });
  return [...prelude, ...g.lines].join(';');
}

const TO_TV = 'scale=out_color_matrix=bt709:out_range=tv';
/**
 * Titles, shapes, stickers and captions are drawn in RGB and stay so: they are overlaid on the
 * frame in RGB, at every pixel, and the frame goes back to the output's 4:2:0 once, after the last
 * of them, by the same conversion the preview's frames take. Overlaid on a 4:2:0 frame instead,
 * their anti-aliased edges would mix colour over 2 x 2 pixels and land on even pixels only.
 */
const GRAPHIC_PIX = 'rgba';
const GRAPHIC_FORMAT = `format=${GRAPHIC_PIX}`;
/** The overlay option that blends in RGB: the frame and the pictures are both packed RGBA there,
 *  so the overlay takes them as they are. */
const FULL = 'format=rgb';
/** The frame into RGB before pictures go over it, and a picture worked on in YUV back into RGB
 *  for its overlay (ffmpeg's own guess would read either with the BT.601 matrix), the colour
 *  planes interpolated and rounded exactly: the quick conversion is some levels off everywhere. */
const INTO_RGBA = `scale=in_color_matrix=bt709:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,${GRAPHIC_FORMAT}`;
/** What a picture is worked on in when its effects need YUV: full colour resolution, with alpha. */
const WORK_PIX = 'yuva444p';
/** The frame from RGB into the output's format; without alpha the alpha is dropped while still
 *  in RGB, so that the conversion to YUV carries three planes rather than four. */
function fromRgb(alpha: boolean | undefined): string {
  return alpha ? `${TO_TV},format=yuva420p` : `format=rgb24,${TO_TV},format=yuv420p`;
}
const INTO_RGB = 'scale=in_color_matrix=bt709:in_range=tv,format=gbrap';
const OUT_OF_RGB = 'scale=out_color_matrix=bt709:out_range=tv,format=yuva444p';

/** A checked six-digit colour: the project's texts reach the graph only in this form. */
export function colourHex(text: string | undefined): string {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text ?? '');
  return (m?.[1] ?? '000000').toUpperCase();
}

function finite(n: number, fallback = 0): number {
  return Number.isFinite(n) ? n : fallback;
}

export function rateText(r: Rational): string {
  return `${r.num}/${r.den}`;
}

interface Ctx {
  /** Side files the script names, by name: each grade table once. */
  readonly files: Map<string, string>;
  readonly tempDir: string;
  readonly project: Project;
  readonly settings: ExportSettings;
  readonly overlays: Overlays;
  readonly options: BuildOptions;
  readonly g: Graph;
  readonly W: number;
  readonly H: number;
  readonly frameW: number;
  readonly frameH: number;
  readonly rate: string;
  readonly fps: Rational;
  /** Seconds the range cut from the head of each clip that crossed its start, by clip id. */
  readonly headCut: ReadonlyMap<string, number>;
  /** Labels of layers that are one frame shown unchanged: their overlay repeats it. */
  readonly once: Set<string>;
  /** Labels of layers that fill the whole frame, opaque, in the output's format. */
  readonly covers: Set<string>;
  /** Labels of layers at full colour resolution, overlaid in 4:4:4 above the main track. */
  readonly full: Set<string>;
}

/**
 * The frames a source `seconds` long makes at the frame rate, counted as ffmpeg's sources count
 * them: each frame whose time, in whole microseconds, is before the length as written into the
 * graph.
 */
export function sourceFrames(seconds: number, fps: Rational): number {
  const end = Math.round(Number(f(seconds)) * 1e6);
  const at = (k: number): number => Math.floor((2 * k * fps.den * 1e6 + fps.num) / (2 * fps.num));
  let k = Math.max(0, Math.floor((end * fps.num) / (fps.den * 1e6)) - 1);
  while (at(k) < end) k++;
  return k;
}

/** A solid colour `length` seconds long. Its colour is converted into the output's format on one
 *  frame, and that frame is repeated: the same conversion on every frame would cost a full-frame
 *  conversion each time for the same picture. */
function solid(ctx: Ctx, colour: string, w: number, h: number, length: number, pix: string): string {
  const frames = Math.max(1, sourceFrames(length, ctx.fps));
  const one = `color=c=0x${colourHex(colour)}:s=${w}x${h}:r=${ctx.rate}:d=${f(frameLength(ctx.fps))},format=rgb24,${TO_TV},format=${pix}`;
  return frames > 1 ? `${one},tpad=stop_mode=clone:stop=${frames - 1}` : one;
}

function background(ctx: Ctx, length: number): string {
  if (ctx.settings.alpha) return `color=c=black@0:s=${ctx.W}x${ctx.H}:r=${ctx.rate}:d=${f(length)},format=yuva420p`;
  return solid(ctx, ctx.project.settings.background, ctx.W, ctx.H, length, 'yuv420p');
}

/**
 * A drawn picture as an input. A still read `once` is one frame: its filters run on that frame
 * alone and the overlay repeats it while it shows, so a picture that does not change is read,
 * converted and kept once instead of once per output frame.
 */
function pictureInput(ctx: Ctx, picture: DrawnPicture, once = false): string {
  if (picture.kind === 'still' && once)
    return useInput(ctx.g, `picture:${picture.path}`, ['-framerate', ctx.rate, '-i', picture.path], 'v');
  if (picture.kind === 'still')
    return useInput(ctx.g, `image:${picture.path}`, ['-loop', '1', '-framerate', ctx.rate, '-i', picture.path], 'v');
  const key = picture.loop ? `sequence:loop:${picture.pattern}` : `sequence:${picture.pattern}`;
  const args = [...(picture.loop ? ['-stream_loop', '-1'] : []), '-framerate', ctx.rate, '-i', picture.pattern];
  return useInput(ctx.g, key, args, 'v');
}

function mediaInput(ctx: Ctx, asset: Asset, stream: 'v' | 'a'): string {
  return useInput(ctx.g, `media:${asset.path}`, ['-i', asset.path], stream);
}

/** The keyframes of a clip's layer and where its clip time sits in the layer's own time. */
interface ColourKeys {
  readonly keyframes: Readonly<Record<string, readonly Keyframe[]>>;
  /** Layer seconds before the clip's own time 0. */
  readonly offset: number;
  /** The layer's length in seconds. */
  readonly length: number;
  readonly fps: Rational;
}

type EqOption = 'brightness' | 'contrast' | 'saturation';

/** The colour adjustment as filters, its filter look folded in first. */
function colourFilters(adjust: ColourAdjust, H: number, keys?: ColourKeys): string[] {
  const c = applyFilterLook(adjust);
  // A keyframed value takes the look's share at each key, held to the value's range the same way.
  const withLook = (option: EqOption | 'blur', v: number): number => applyFilterLook({ ...adjust, [option]: v })[option];
  const time = keys ? `(t-${f(keys.offset)})` : 't';
  const out: string[] = [];
  const eq: string[] = [];
  let animated = false;
  const part = (option: EqOption, map: (v: number) => number): void => {
    const list = keys?.keyframes[option];
    if (list && list.length > 0) {
      eq.push(`${option}='${keyframeExpr(list, (v) => map(withLook(option, v)), time)}'`);
      animated = true;
    } else if (finite(c[option])) eq.push(`${option}=${f(map(c[option]))}`);
  };
  part('brightness', (v) => v * 0.3);
  part('contrast', (v) => 1 + v * 0.6);
  part('saturation', (v) => 1 + v);
  if (eq.length) out.push(`eq=${eq.join(':')}${animated ? ':eval=frame' : ''}`);
  if (finite(c.exposure)) out.push(`lutyuv=y='clip(val*${f(2 ** (2 * c.exposure))},minval,maxval)'`);
  // colortemperature, colorbalance and curves work on RGB only. Left to itself ffmpeg would convert
  // the untagged picture with the BT.601 matrix; the conversion is written out with BT.709, the
  // matrix every other step (and the preview) uses.
  const rgb: string[] = [];
  if (finite(c.temperature)) rgb.push(`colortemperature=temperature=${f(6500 - 3000 * c.temperature)}`);
  if (finite(c.tint)) {
    const g = f(-0.25 * c.tint);
    rgb.push(`colorbalance=gs=${g}:gm=${g}:gh=${g}`);
  }
  const curves: string[] = [];
  if (finite(c.shadows) || finite(c.highlights)) {
    const clamp = (v: number) => f(Math.min(1, Math.max(0, v)));
    curves.push(`master='0/0 0.25/${clamp(0.25 + 0.12 * finite(c.shadows))} 0.5/0.5 0.75/${clamp(0.75 + 0.12 * finite(c.highlights))} 1/1'`);
  }
  const lookCurve = filterLookCurve(adjust.look);
  if (lookCurve) {
    for (const channel of ['r', 'g', 'b'] as const) {
      const points = lookCurve[channel].map(([x, y]) => `${f(x)}/${f(Math.min(1, Math.max(0, y)))}`);
      curves.push(`${channel}='${points.join(' ')}'`);
    }
  }
  if (curves.length) rgb.push(`curves=${curves.join(':')}`);
  if (rgb.length) out.push(INTO_RGB, ...rgb, OUT_OF_RGB);
  if (finite(c.vignette) > 0) out.push(`vignette=angle=${f((c.vignette * 3 * Math.PI) / 8)}`);
  if (finite(c.sharpen) > 0) out.push(`unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=${f(1.5 * c.sharpen)}:chroma_amount=0`);
  const blurKeys = keys?.keyframes.blur;
  if (keys && blurKeys && blurKeys.length > 0) out.push(...keyedBlur(blurKeys, (v) => withLook('blur', v), H, keys));
  else if (finite(c.blur) > 0) out.push(`gblur=sigma=${f(blurSigma(c.blur, H))}`);
  return out;
}

const blurSigma = (blur: number, H: number): number => Math.max(0.1, (blur * 40 * H) / 1080);

/** The most blur filters one keyframed blur may add; each holds a frame-sized buffer. */
const MAX_BLURS = 24;

/**
 * A keyframed blur. ffmpeg's gblur reads its sigma once, not per frame, so the frames are sorted
 * into steps of sigma, even on a log scale (a change of blur is seen in proportion to the blur
 * already there), and each step gets one gblur of its frames' mean sigma, enabled only while its
 * frames play. The steps start a few per cent wide and widen until there are few enough filters.
 * Frames without blur get no filter at all.
 */
function keyedBlur(keys: readonly Keyframe[], value: (v: number) => number, H: number, at: ColourKeys): string[] {
  const sorted = [...keys].filter((k) => Number.isFinite(k.t) && Number.isFinite(k.v)).sort((a, b) => a.t - b.t);
  const frame = frameLength(at.fps);
  const count = Math.max(1, Math.ceil(finite(at.length) / frame - 1e-6));
  const sigmas: number[] = [];
  for (let i = 0; i < count; i++) {
    const v = finite(value(valueAtKeys(sorted, i * frame - at.offset, 0)));
    sigmas.push(v > 0 ? blurSigma(v, H) : 0);
  }
  let ratio = 1.05;
  let steps = blurSteps(sigmas, ratio);
  // Every sigma lies within 0.1 .. 1024, so a wide enough step holds them all and this ends.
  while (steps.length > MAX_BLURS) {
    ratio = 1 + (ratio - 1) * 1.25;
    steps = blurSteps(sigmas, ratio);
  }
  return steps.map(({ sigma, runs }) => {
    const filter = `gblur=sigma=${f(sigma)}`;
    if (runs.length === 1 && runs[0]![0] === 0 && runs[0]![1] === count - 1) return filter;
    const windows = runs.map(([first, last]) => `between(t,${f((first - 0.5) * frame)},${f((last + 0.5) * frame)})`);
    return `${filter}:enable='${windows.join('+')}'`;
  });
}

interface BlurStep {
  /** The mean sigma of the step's frames. */
  readonly sigma: number;
  /** The step's runs of neighbouring frames, first and last frame of each. */
  readonly runs: readonly (readonly [number, number])[];
}

/** The frames with blur sorted into steps of the given ratio, by rising sigma. */
function blurSteps(sigmas: readonly number[], ratio: number): BlurStep[] {
  const stepOf = (s: number): number => Math.round(Math.log(s / 0.1) / Math.log(ratio));
  const steps = new Map<number, { sum: number; count: number; runs: [number, number][] }>();
  sigmas.forEach((s, i) => {
    if (s <= 0) return;
    const key = stepOf(s);
    let step = steps.get(key);
    if (!step) steps.set(key, (step = { sum: 0, count: 0, runs: [] }));
    step.sum += s;
    step.count += 1;
    const last = step.runs[step.runs.length - 1];
    if (last && last[1] === i - 1) last[1] = i;
    else step.runs.push([i, i]);
  });
  return [...steps.entries()].sort((x, y) => x[0] - y[0]).map(([, step]) => ({ sigma: step.sum / step.count, runs: step.runs }));
}

/** A clip's picture before its layer's filters. */
interface Source {
  readonly label: string;
  readonly filters: string[];
  /** Drawn by the driver at the output size, or a colour canvas: never fitted like media. */
  readonly graphic: boolean;
  readonly transparent: boolean;
  /** The picture's size in pixels, when it is known before ffmpeg reads it. */
  readonly size?: readonly [number, number];
  /** One frame, shown unchanged for the clip's whole length (see `pictureInput`). */
  readonly once?: boolean;
  /** A drawn picture, kept in RGB (see `GRAPHIC_PIX`). */
  readonly full?: boolean;
}

/** Whether a clip's layer is the same picture on every frame: nothing in it moves or fades but
 *  its place, which the overlay works out per frame by itself. */
function unchanging(clip: Clip): boolean {
  const moving = Object.entries(clip.keyframes ?? {}).some(([param, keys]) => param !== 'x' && param !== 'y' && (keys?.length ?? 0) > 0);
  return !moving && !(clip.fadeIn > 0) && !(clip.fadeOut > 0) && !(clip.effects ?? []).some((e) => e.enabled);
}

/** The source filters of a clip `length` seconds long (head and tail included). */
function clipSource(ctx: Ctx, clip: Clip, head: number, tail: number): Source | 'empty' {
  const L = head + clip.duration + tail;
  if (clip.text || clip.shape || clip.sticker) {
    const picture = clip.text ? ctx.overlays.text[clip.id] : (ctx.overlays.drawn?.[clip.id] ?? ctx.overlays.text[clip.id]);
    if (!picture) throw new ExportError(clip.text ? 'A title has not been drawn yet.' : 'A shape or sticker has not been drawn yet.');
    if (picture.kind === 'still' && unchanging(clip))
      return { label: pictureInput(ctx, picture, true), filters: [GRAPHIC_FORMAT], graphic: true, transparent: true, size: [ctx.W, ctx.H], once: true, full: true };
    // A drawn sequence covers the whole clip; a clip whose head the range cut off starts later in it.
    const cut = picture.kind === 'sequence' ? finite(ctx.headCut.get(clip.id) ?? 0) : 0;
    const trim = cut > 0 ? `trim=start=${f(cut)}:end=${f(cut + L)}` : `trim=end=${f(L)}`;
    return { label: pictureInput(ctx, picture), filters: [`fps=${ctx.rate}`, trim, 'setpts=PTS-STARTPTS', GRAPHIC_FORMAT], graphic: true, transparent: true, size: [ctx.W, ctx.H], full: true };
  }
  if (clip.colour !== undefined && !clip.assetId) {
    const w = even(ctx.frameW);
    const h = even(ctx.frameH);
    const label = addLine(ctx.g, [], solid(ctx, clip.colour, w, h, L, 'yuv420p'));
    return { label, filters: [], graphic: true, transparent: false, size: [w, h] };
  }
  if (clip.adjustment) return 'empty';
  if (!clip.assetId) throw new ExportError('A clip has nothing to show.');
  const asset = findAsset(ctx.project, clip.assetId);
  if (!asset) throw new ExportError(`A media file is missing from the project (${clip.name || 'unnamed clip'}).`);
  const size = assetSize(asset);
  if (asset.kind === 'image') {
    // A photo from a camera is a dozen megapixels of JPEG: decoded, converted and fitted for every
    // frame it would cost more than the rest of the export. Unless something in it changes, it is
    // read once, its filters run on that one frame and the overlay repeats the result.
    if (unchanging(clip))
      return { label: pictureInput(ctx, { kind: 'still', path: asset.path }, true), filters: [TO_TV, 'format=yuva420p'], graphic: false, transparent: true, once: true, ...size };
    const label = pictureInput(ctx, { kind: 'still', path: asset.path });
    return { label, filters: [`fps=${ctx.rate}`, `trim=end=${f(L)}`, 'setpts=PTS-STARTPTS', TO_TV, 'format=yuva420p'], graphic: false, transparent: true, ...size };
  }
  const label = mediaInput(ctx, asset, 'v');
  const speed = clip.speed > 0 ? clip.speed : 1;
  if (clip.freeze) {
    return { label, filters: [`trim=start=${f(clip.in)}:duration=1`, 'setpts=PTS-STARTPTS', "select='eq(n,0)'", `fps=${ctx.rate}`, `tpad=stop_mode=clone:stop_duration=${f(L)}`, `trim=end=${f(L)}`, 'setpts=PTS-STARTPTS'], graphic: false, transparent: false, ...size };
  }
  const before = clip.reverse ? (asset.duration - clip.out) / speed : clip.in / speed;
  const after = clip.reverse ? clip.in / speed : (asset.duration - clip.out) / speed;
  const h = floorToFrames(Math.min(head, Math.max(0, before)), ctx.fps);
  const t = floorToFrames(Math.min(tail, Math.max(0, after)), ctx.fps);
  const from = clip.reverse ? clip.in - t * speed : clip.in - h * speed;
  const to = clip.reverse ? clip.out + h * speed : clip.out + t * speed;
  const filters = [`trim=start=${f(Math.max(0, from))}:end=${f(to)}`, 'setpts=PTS-STARTPTS'];
  if (clip.reverse) filters.push('reverse');
  if (speed !== 1) filters.push(`setpts=PTS/${f(speed)}`);
  filters.push(`fps=${ctx.rate}`);
  if (head - h > 1e-6) filters.push(`tpad=start_mode=clone:start_duration=${f(head - h)}`);
  if (tail - t > 1e-6) filters.push(`tpad=stop_mode=clone:stop_duration=${f(tail - t)}`);
  filters.push(`trim=end=${f(L)}`, 'setpts=PTS-STARTPTS');
  return { label, filters, graphic: false, transparent: false, ...size };
}

/** The size a media asset shows at: its stored size, sides swapped for a video turned a quarter. */
function assetSize(asset: Asset): { size?: readonly [number, number] } {
  const { width, height } = asset;
  if (!(width !== undefined && height !== undefined && Number.isFinite(width) && Number.isFinite(height) && width >= 1 && height >= 1)) return {};
  const turned = asset.kind === 'video' && (asset.rotation === 90 || asset.rotation === 270);
  return { size: turned ? [height, width] : [width, height] };
}

function easeText(ease: string, u: string): string {
  switch (ease) {
    case 'easeIn':
      return `pow(${u},3)`;
    case 'easeOut':
      return `(1-pow(1-${u},3))`;
    case 'easeInOut':
      return `if(lt(${u},0.5),4*pow(${u},3),1-pow(2-2*${u},3)/2)`;
    case 'hold':
      return '0';
    default:
      return u;
  }
}

/** A key list as an ffmpeg expression of the time text `T`, each value passed through `map`. */
export function keyframeExpr(keys: readonly Keyframe[] | undefined, map: (v: number) => number, T: string): string {
  if (!keys || keys.length === 0) return '0';
  const sorted = [...keys].filter((k) => Number.isFinite(k.t) && Number.isFinite(k.v)).sort((a, b) => a.t - b.t);
  const first = sorted[0];
  const last = sorted[sorted.length - 1];
  if (!first || !last) return '0';
  let rest = f(map(last.v));
  for (let i = sorted.length - 2; i >= 0; i--) {
    const a = sorted[i]!;
    const b = sorted[i + 1]!;
    const va = map(a.v);
    const vb = map(b.v);
    const u = `((${T}-${f(a.t)})/${f(b.t - a.t)})`;
    const segment = va === vb || a.ease === 'hold' ? f(va) : `${f(va)}+(${f(vb - va)})*${easeText(a.ease, u)}`;
    rest = `if(lt(${T},${f(b.t)}),${segment},${rest})`;
  }
  return `if(lt(${T},${f(first.t)}),${f(map(first.v))},${rest})`;
}

const keyed = (clip: Clip, param: string): boolean => (clip.keyframes[param]?.length ?? 0) > 0;
const clamp01 = (v: number): number => Math.min(1, Math.max(0, v));

function hash32(text: string, seed: number, prime: number): string {
  let h = seed >>> 0;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, prime) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

/** 16 hexadecimal digits naming a table by its text. */
export function tableHash(text: string): string {
  return hash32(text, 2166136261, 16777619) + hash32(text, 461845907, 1540483477);
}

/** A path as the value of a filter option inside a filter graph. ffmpeg reads such a value twice:
 *  the graph reader first, then the filter's option reader, and each undoes one level of quoting
 *  (a backslash escapes the next character; single quotes hold a literal run, inside which
 *  nothing is escaped). So the option level escapes its own specials with backslashes, and the
 *  graph level wraps that in single quotes, writing each apostrophe as close, escaped
 *  apostrophe, reopen. */
export function quotedPath(path: string): string {
  const option = path.replace(/\\/g, '/').replace(/[\\':]/g, (c) => `\\${c}`);
  return `'${option.replace(/'/g, "'\\''")}'`;
}

/** The grade's tables as side files and the LUT filters that read them. */
function gradeFilters(ctx: Ctx, grade: Grade | undefined): string[] {
  if (!grade) return [];
  const files = new Map<string, Lut>();
  try {
    for (const [path, text] of Object.entries(ctx.overlays.luts ?? {})) files.set(path, readCube(text));
    const g = grade as unknown as LookGrade;
    const tables: [Lut | undefined, '1d' | '3d'][] = [[grade1dTable(g), '1d'], [grade3dTable(g, files), '3d']];
    const out: string[] = [];
    for (const [table, kind] of tables) {
      if (!table) continue;
      const text = writeCube(table);
      const name = `grade-${tableHash(text)}-${kind}.cube`;
      ctx.files.set(name, text);
      const path = quotedPath(`${ctx.tempDir}/${name}`);
      out.push(kind === '1d' ? `lut1d=file=${path}:interp=linear` : `lut3d=file=${path}:interp=trilinear`);
    }
    return out;
  } catch (e) {
    if (e instanceof LutError) throw new ExportError(e.message);
    throw new ExportError('A LUT could not be used.');
  }
}

/** Sizes a clip's layer is known to have before ffmpeg runs: after its crop and after its fitting. */
interface ExactSizes {
  readonly cropped: readonly [number, number];
  readonly scaled: readonly [number, number];
}

/** Down to an even number of pixels, at least 2, the way the size expressions round. */
const evenDown = (x: number): number => Math.max(2, Math.trunc(finite(x) / 2) * 2);

/** The layer's sizes after crop and fitting, worked out here so that effects can be drawn at the
 *  layer's own size; nothing when the source's size is not known. */
function exactSizes(ctx: Ctx, clip: Clip, source: Source, s: number): ExactSizes | undefined {
  if (!source.size) return undefined;
  const [w, h] = source.size;
  const crop = clip.transform.crop;
  const cropping = crop.left > 0 || crop.right > 0 || crop.top > 0 || crop.bottom > 0;
  const cropped: [number, number] = cropping ? [evenDown(w * (1 - crop.left - crop.right)), evenDown(h * (1 - crop.top - crop.bottom))] : [w, h];
  if (clip.transform.fit === 'stretch' && !isGraphic(clip)) return { cropped, scaled: [evenDown(ctx.frameW * s), evenDown(ctx.frameH * s)] };
  const pick = clip.transform.fit === 'fill' ? Math.max : Math.min;
  const m = isGraphic(clip) ? s : s * pick(ctx.frameW / cropped[0], ctx.frameH / cropped[1]);
  return { cropped, scaled: m === 1 ? cropped : [evenDown(cropped[0] * m), evenDown(cropped[1] * m)] };
}

/** Whether any enabled effect of the clip is drawn by steps (the form that needs the layer's size). */
function hasStepEffect(clip: Clip): boolean {
  return (clip.effects ?? []).some((e) => e.enabled && pictureEffect(e.kind)?.export === 'steps');
}

/** Whether an enabled effect of the clip leaves parts of its layer transparent. */
function makesAlpha(clip: Clip): boolean {
  return (clip.effects ?? []).some((e) => e.enabled && pictureEffect(e.kind)?.makesAlpha === true);
}

/**
 * A picture read once, repeated in the graph for the frames it shows, `length` seconds from its
 * first. Its overlay repeats the last picture it has for as long as the picture's stream has not
 * ended; a file's single frame ends only when ffmpeg next reads that file, which it may do much
 * later, and meanwhile every frame under the picture waits in the overlay's queue (gigabytes on a
 * 1080p export, and most of its time). The repeats are references to the one converted frame, and
 * they stop a frame before the picture's end, so that the overlay never outlasts the frames under
 * it; past them the overlay repeats the last as before.
 */
function heldFor(ctx: Ctx, length: number): string[] {
  const frames = Math.round((length * ctx.fps.num) / ctx.fps.den);
  return frames > 1 ? [`loop=loop=${frames - 1}:size=1`] : [];
}

/** A clip's layer: its source, fitting, colour, effects, opacity and fades. Answers the label. */
function clipLayer(ctx: Ctx, clip: Clip, head: number, tail: number, offset: number): string | undefined {
  const source = clipSource(ctx, clip, head, tail);
  if (source === 'empty') return undefined;
  const L = head + clip.duration + tail;
  const tr = clip.transform;
  const filters = [...source.filters];
  // A drawn picture whose colour is adjusted or whose opacity is keyed is worked on in YUV at full
  // resolution, as those filters need, and turned back into RGB at the end.
  const colour = colourFilters(clip.colourAdjust, ctx.H, { keyframes: clip.keyframes, offset, length: L, fps: ctx.fps });
  const luts = gradeFilters(ctx, clip.grade);
  const yuvWork = !!source.full && (colour.length > 0 || luts.length > 0 || (clip.effects ?? []).some((e) => e.enabled) || keyed(clip, 'opacity'));
  if (yuvWork) filters.push(TO_TV, `format=${WORK_PIX}`);
  const s = keyed(clip, 'scale') ? 1 : finite(tr.scale, 1);
  const exact = hasStepEffect(clip) ? exactSizes(ctx, clip, source, s) : undefined;
  const crop = tr.crop;
  const cropping = crop.left > 0 || crop.right > 0 || crop.top > 0 || crop.bottom > 0;
  // Media already at the frame's size, shown whole, needs no fitting.
  const fitted = !exact && !source.graphic && s === 1 && !cropping && ctx.frameW === ctx.W && ctx.frameH === ctx.H &&
    source.size?.[0] === ctx.W && source.size?.[1] === ctx.H;
  if (cropping) {
    const w = exact ? String(exact.cropped[0]) : `'trunc(iw*${f(1 - crop.left - crop.right)}/2)*2'`;
    const h = exact ? String(exact.cropped[1]) : `'trunc(ih*${f(1 - crop.top - crop.bottom)}/2)*2'`;
    filters.push(`crop=w=${w}:h=${h}:x='iw*${f(crop.left)}':y='ih*${f(crop.top)}'`);
  }
  if (tr.flipH) filters.push('hflip');
  if (tr.flipV) filters.push('vflip');
  if (exact) {
    const [sw, sh] = exact.scaled;
    if (sw !== exact.cropped[0] || sh !== exact.cropped[1]) filters.push(`scale=w=${sw}:h=${sh}`);
  } else if (fitted) {
    // Nothing to scale.
  } else if (tr.fit === 'stretch' && !source.graphic) {
    filters.push(`scale=w='max(2,trunc(${f(ctx.frameW)}*${f(s)}/2)*2)':h='max(2,trunc(${f(ctx.frameH)}*${f(s)}/2)*2)'`);
  } else {
    const fit = source.graphic && !(clip.colour !== undefined && !clip.assetId) ? '1' : tr.fit === 'fill' ? `max(${f(ctx.frameW)}/iw,${f(ctx.frameH)}/ih)` : `min(${f(ctx.frameW)}/iw,${f(ctx.frameH)}/ih)`;
    if (fit !== '1' || s !== 1) filters.push(`scale=w='max(2,trunc(iw*${fit}*${f(s)}/2)*2)':h='max(2,trunc(ih*${fit}*${f(s)}/2)*2)'`);
  }
  filters.push('setsar=1');
  const alphaPix = !source.full ? 'yuva420p' : yuvWork ? WORK_PIX : GRAPHIC_PIX;
  // vignette takes no alpha plane: on a picture that has one it works on a copy without, and the
  // picture's own alpha is put back after it. The format is pinned before the split: left open,
  // ffmpeg may settle the whole chain up to the split (a fitting scale, eq, lutyuv) on the
  // vignette's formats, and the alpha would be gone before it could be taken out. It is pinned to
  // the format the picture is in there, 4:4:4 after an RGB step, so nothing is subsampled early.
  const vignetteIn = colour.includes(OUT_OF_RGB) ? 'yuva444p' : alphaPix;
  const keepAlpha = (filter: string): string => {
    if (!source.transparent || !filter.startsWith('vignette=')) return filter;
    const [all, alpha, lit] = [`x${ctx.g.innerCount++}`, `x${ctx.g.innerCount++}`, `x${ctx.g.innerCount++}`];
    const both = `x${ctx.g.innerCount++}`;
    return `format=${vignetteIn},split[${all}][${both}];[${both}]alphaextract[${alpha}];[${all}]${filter}[${lit}];[${lit}][${alpha}]alphamerge`;
  };
  filters.push(...colour.map(keepAlpha));
  const effects = clip.effects ?? [];
  let ran = false;
  // Without known sizes the effects are drawn on a frame-sized canvas the picture is fitted into.
  const W2 = exact ? exact.scaled[0] : even(ctx.frameW);
  const H2 = exact ? exact.scaled[1] : even(ctx.frameH);
  const chain = effects.some((e) => e.enabled)
    ? pictureChainFfmpeg(effects, {
        w: W2,
        h: H2,
        frameHeight: ctx.frameH,
        fps: ctx.fps.num / ctx.fps.den,
        rate: ctx.rate,
        head: offset,
        length: L,
        fresh: () => `x${ctx.g.innerCount++}`,
      })
    : '';
  if (luts.length || chain) {
    filters.push(INTO_RGB, ...luts);
    if (chain && !exact) filters.push(`scale=w=${W2}:h=${H2}:force_original_aspect_ratio=decrease`, 'format=gbrap', `pad=${W2}:${H2}:(ow-iw)/2:(oh-ih)/2:color=black@0`);
    if (chain) filters.push(chain);
    filters.push(OUT_OF_RGB);
    ran = true;
  }
  const c = `(t-${f(offset)})`;
  const rotation = finite(tr.rotation);
  const rotating = rotation !== 0 || keyed(clip, 'rotation');
  if (rotating) {
    const angle = keyed(clip, 'rotation') ? keyframeExpr(clip.keyframes.rotation, (v) => v, c) : f(rotation);
    filters.push('format=rgba', `rotate=a='(${angle})*PI/180':ow='trunc(hypot(iw,ih)/2)*2':oh='trunc(hypot(iw,ih)/2)*2':c=black@0`, `format=${alphaPix}`);
  }
  if (keyed(clip, 'scale')) {
    const e = keyframeExpr(clip.keyframes.scale, (v) => Math.max(0.01, v), c);
    filters.push(`scale=w='max(2,trunc(iw*(${e})/2)*2)':h='max(2,trunc(ih*(${e})/2)*2)':eval=frame`);
  }
  const opacity = Math.min(1, Math.max(0, finite(tr.opacity, 1)));
  const opacityKeyed = keyed(clip, 'opacity');
  // The frame-sized canvas of effects without known sizes is transparent around the picture.
  const padded = chain !== '' && !exact;
  const transparent = source.transparent || rotating || opacity !== 1 || opacityKeyed || clip.fadeIn > 0 || clip.fadeOut > 0 || (chain !== '' && makesAlpha(clip)) || padded;
  // A frame-sized opaque picture in its place is the frame itself: it needs no canvas under it.
  const still = (param: string) => !keyed(clip, param);
  const covers = fitted && !transparent && !rotating && still('x') && still('y') && still('scale') && finite(tr.x) === 0 &&
    finite(tr.y) === 0 && !ctx.settings.alpha;
  if (transparent) filters.push(`format=${alphaPix}`);
  else if (ran || covers) filters.push('format=yuv420p');
  if (opacityKeyed) {
    const e = keyframeExpr(clip.keyframes.opacity, clamp01, `(T-${f(offset)})`);
    filters.push(`geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='alpha(X,Y)*clip(${e},0,1)'`);
  } else if (opacity !== 1) filters.push('format=rgba', `colorchannelmixer=aa=${f(opacity)}`, `format=${alphaPix}`);
  if (clip.fadeIn > 0) filters.push(`fade=t=in:st=${f(offset)}:d=${f(clip.fadeIn)}:alpha=1`);
  if (clip.fadeOut > 0) filters.push(`fade=t=out:st=${f(offset + clip.duration - clip.fadeOut)}:d=${f(clip.fadeOut)}:alpha=1`);
  if (yuvWork) filters.push(INTO_RGBA);
  if (source.once) filters.push(...heldFor(ctx, L));
  const label = addLine(ctx.g, [source.label], filters.join(','));
  if (source.once) ctx.once.add(label);
  if (covers) ctx.covers.add(label);
  if (source.full) ctx.full.add(label);
  return label;
}

/** Where a layer sits: centred, moved by its offsets (or their keyframes) at output scale. */
function position(ctx: Ctx, clip: Clip, offset: number): string {
  const k = Math.min(ctx.W / ctx.project.settings.width, ctx.H / ctx.project.settings.height);
  const T = `(t-${f(offset)})`;
  const text = (param: 'x' | 'y'): string =>
    keyed(clip, param) ? keyframeExpr(clip.keyframes[param], (v) => v * k, T) : f(finite(clip.transform[param]) * k);
  const x = text('x');
  const y = text('y');
  const px = x === '0' ? "'(W-w)/2'" : `'(W-w)/2+${x}'`;
  const py = y === '0' ? "'(H-h)/2'" : `'(H-h)/2+${y}'`;
  return `x=${px}:y=${py}`;
}

const OVER = 'eof_action=pass:shortest=0';
/** A one-frame picture stays on the frame after its only frame; `enable` says while it shows. */
const ONCE = 'eof_action=repeat:shortest=0';
const overFor = (ctx: Ctx, layer: string): string => (ctx.once.has(layer) ? ONCE : OVER);

/** While a layer from `start` to `end` shows. A one-frame picture is not cut to its length, so
 *  its window is counted in frames: from the frame at its start to the last before its end (an
 *  end on a frame's time would otherwise show it a frame too long). */
function showing(ctx: Ctx, layer: string | undefined, start: number, end: number): string {
  if (layer === undefined || !ctx.once.has(layer)) return `enable='between(t,${f(start)},${f(end)})'`;
  const half = frameLength(ctx.fps) / 2;
  return `enable='between(t,${f(start - half)},${f(end - half)})'`;
}

/** The main track: groups joined by transitions, the groups concatenated. */
function mainSequence(ctx: Ctx, track: Track): string | undefined {
  const clips = [...track.clips].sort((a, b) => a.start - b.start);
  if (clips.length === 0) return undefined;
  const half = (c: Clip | undefined) => (c?.transitionIn ? snap(c.transitionIn.duration / 2, ctx.fps) : 0);
  const groups: Clip[][] = [];
  for (const c of clips) {
    if (c.transitionIn && groups.length) groups[groups.length - 1]!.push(c);
    else groups.push([c]);
  }
  const results = groups.map((group) => {
    let running: string | undefined;
    group.forEach((clip, i) => {
      const next = group[i + 1];
      const head = i === 0 ? 0 : half(clip);
      const tail = next?.transitionIn ? next.transitionIn.duration - half(next) : 0;
      const length = head + clip.duration + tail;
      // A gap shows the background, and so does whatever a picture leaves uncovered.
      const layer = isEmptyClip(clip) ? undefined : clipLayer(ctx, clip, head, tail, head);
      const canvas = () => addLine(ctx.g, [], background(ctx, length));
      // A transition's frame counting leans on the canvas's exact length, so clips joined by one
      // keep it.
      const alone = group.length === 1;
      const frame = !layer
        ? canvas()
        : ctx.covers.has(layer) && alone
          ? layer
          : ctx.full.has(layer)
            ? addLine(ctx.g, [addLine(ctx.g, [canvas()], INTO_RGBA), layer], `overlay=${position(ctx, clip, head)}:${overFor(ctx, layer)}:${FULL},${fromRgb(ctx.settings.alpha)}`)
            : addLine(ctx.g, [canvas(), layer], `overlay=${position(ctx, clip, head)}:${overFor(ctx, layer)}`);
      if (running === undefined) {
        running = frame;
        return;
      }
      const m = Math.max(frameLength(ctx.fps), clip.transitionIn!.duration);
      const offset = clip.start - half(clip) - group[0]!.start;
      const plan = planTransition(clip.transitionIn!.kind, m, offset, { missing: missingXfades(ctx.options.filters) });
      if (plan.kind === 'refused') throw new ExportError(plan.message);
      if (plan.kind === 'frames') {
        const drawn = ctx.overlays.transitions?.[clip.id];
        if (!drawn) throw new ExportError('A transition has not been drawn yet.');
        running = joinByTransition(ctx, running, frame, length, offset, m, (at) => `xfade=transition=fade:duration=${f(m)}:offset=${f(at)}`, (joined) => {
          const seq = pictureInput(ctx, { kind: 'sequence', pattern: drawn.pattern, frames: drawn.frames });
          const pic = addLine(ctx.g, [seq], `fps=${ctx.rate},trim=end=${f(m)},setpts=PTS-STARTPTS,${TO_TV},format=yuv420p`);
          return addLine(ctx.g, [joined, pic], `overlay=x=0:y=0:${OVER}:enable='between(t,0,${f(m - frameLength(ctx.fps) / 2)})'`);
        });
        return;
      }
      running = joinByTransition(ctx, running, frame, length, offset, m, (at) => xfadeFilterText({ ...plan, offset: at }));
    });
    return running!;
  });
  if (results.length === 1) return results[0]!;
  return addLine(ctx.g, results, `concat=n=${results.length}:v=1:a=0`);
}

/**
 * Joins the running picture (which ends at offset + m) and the next clip's frame (`length` seconds,
 * from offset) by a transition of m seconds. xfade is given only the two overlapping stretches,
 * each from time 0 and with two cloned frames to spare: left to run over whole clips, ffmpeg 5.1's
 * xfade drops the mix's last frame or stamps the following frames one early or late whenever an
 * input ends near the mix's end (it depends on the order frames arrive in), and concat then puts
 * the next cut a frame off. The mix is cut to its own frames, a repeated time stamp dropped, and
 * the picture before it and the clip after it come straight from their own frames. Cut points are
 * counted in frames, which seconds written to six places could miss by one.
 */
function joinByTransition(ctx: Ctx, running: string, frame: string, length: number, offset: number, m: number, transition: (offset: number) => string, over?: (mixed: string) => string): string {
  const rate = ctx.fps.num / ctx.fps.den;
  const at = Math.round(offset * rate);
  const frames = Math.round(m * rate);
  const inner = () => `x${ctx.g.innerCount++}`;
  const [before, outgoing, incoming, after] = at > 0 ? [inner(), inner(), inner(), inner()] : ['', running, inner(), inner()];
  if (at > 0) ctx.g.lines.push(`[${running}]split[${before}][${outgoing}]`);
  ctx.g.lines.push(`[${frame}]split[${incoming}][${after}]`);
  const spare = 'tpad=stop_mode=clone:stop=2';
  const a = addLine(ctx.g, [outgoing], `trim=start_frame=${at},setpts=PTS-STARTPTS,${spare}`);
  const b = addLine(ctx.g, [incoming], `trim=end_frame=${frames},setpts=PTS-STARTPTS,${spare}`);
  let mixed = addLine(ctx.g, [a, b], `${transition(0)},trim=end_frame=${frames},select='isnan(prev_selected_pts)+gt(pts,prev_selected_pts)'`);
  if (over) mixed = over(mixed);
  const rest = addLine(ctx.g, [after], `trim=start_frame=${frames},setpts=PTS-STARTPTS`);
  const parts = at > 0 ? [addLine(ctx.g, [before], `trim=end_frame=${at}`), mixed, rest] : [mixed, rest];
  // concat counts time in microseconds and a further transition needs the frame rate's time base;
  // fps drops a stream's last frame unless one is cloned past it, and the clone is cut off again.
  const total = at + Math.round(length * rate);
  return addLine(ctx.g, parts, `concat=n=${parts.length}:v=1:a=0,tpad=stop_mode=clone:stop=1,fps=${ctx.rate},trim=end_frame=${total}`);
}

/** The twelve xfade names ffmpeg 5.1 lacks, when the filter list shows an older xfade. */
function missingXfades(filters: readonly string[]): ReadonlySet<string> {
  // The detected filter list names filters, not their transitions; the custom forms draw the
  // same picture everywhere, so they are used on every version.
  void filters;
  return XFADE_CUSTOM;
}

const XFADE_CUSTOM: ReadonlySet<string> = new Set([
  'hlwind', 'hrwind', 'vuwind', 'vdwind', 'coverleft', 'coverright', 'coverup', 'coverdown',
  'revealleft', 'revealright', 'revealup', 'revealdown',
]);

/** An adjustment clip changes the picture so far while it lasts. */
function adjustmentOver(ctx: Ctx, clip: Clip, label: string): string {
  const end = clip.start + clip.duration;
  const colour = colourFilters(clip.colourAdjust, ctx.H);
  const luts = gradeFilters(ctx, clip.grade);
  const chain = (clip.effects ?? []).some((e) => e.enabled)
    ? pictureChainFfmpeg(clip.effects ?? [], {
        w: ctx.W,
        h: ctx.H,
        frameHeight: ctx.frameH,
        fps: ctx.fps.num / ctx.fps.den,
        rate: ctx.rate,
        head: clip.start,
        length: end,
        fresh: () => `x${ctx.g.innerCount++}`,
      })
    : '';
  if (colour.length === 0 && luts.length === 0 && !chain) return label;
  const opacity = Math.min(1, Math.max(0, finite(clip.transform.opacity, 1)));
  const filters = [...colour, INTO_RGB, ...luts, ...(chain ? [chain] : []), OUT_OF_RGB];
  if (opacity < 1) filters.push('format=rgba', `colorchannelmixer=aa=${f(opacity)}`);
  filters.push(opacity < 1 || ctx.settings.alpha ? 'format=yuva420p' : 'format=yuv420p');
  const a = `x${ctx.g.innerCount++}`;
  const b = `x${ctx.g.innerCount++}`;
  const out = `n${ctx.g.nodeCount++}`;
  ctx.g.lines.push(
    `[${label}]split[${a}][${b}];[${b}]${filters.join(',')}[${b}f];[${a}][${b}f]overlay=x=0:y=0:${OVER}:enable='between(t,${f(clip.start)},${f(end)})'[${out}]`,
  );
  return out;
}

/** Whether the main track's clips follow one another from 0 to the end with no gap: its picture,
 *  whole frames throughout, is then the whole frame from start to end. */
function mainFillsFrame(ctx: Ctx, main: Track, D: number): boolean {
  const half = frameLength(ctx.fps) / 2;
  const clips = [...main.clips].sort((a, b) => a.start - b.start);
  let end = 0;
  for (const c of clips) {
    if (Math.abs(c.start - end) > half) return false;
    end = c.start + c.duration;
  }
  return clips.length > 0 && Math.abs(end - D) <= half && !ctx.settings.alpha;
}

/** A stretch of frames, from `from` up to before `to`, and the pictures that show in it. */
interface RgbSpan<T> {
  readonly from: number;
  readonly to: number;
  readonly members: readonly T[];
}

/**
 * The spans of frames that drawn pictures need in RGB: each picture's frames with one to spare on
 * either side, in time order. A span's pictures keep their order in `run`, which is the order
 * they are stacked in. No stretch of frames between spans, or before or after them, is left a
 * single frame long: concat takes a part's length from the spacing of its frames, and a part of
 * one frame would count as none, putting every later frame a frame early. Such a frame goes into
 * the span beside it.
 */
export function rgbSpans<T extends { readonly start: number; readonly end: number }>(run: readonly T[], rate: number, total: number): RgbSpan<T>[] {
  const windows = run
    .map((r) => ({ r, from: Math.max(0, Math.floor(r.start * rate) - 1), to: Math.min(total, Math.ceil(r.end * rate) + 1) }))
    .sort((a, b) => a.from - b.from);
  const groups: { from: number; to: number; members: Set<T> }[] = [];
  for (const w of windows) {
    const last = groups[groups.length - 1];
    if (last && w.from <= last.to + 1) {
      last.to = Math.max(last.to, w.to);
      last.members.add(w.r);
    } else groups.push({ from: w.from === 1 ? 0 : w.from, to: w.to, members: new Set([w.r]) });
  }
  const last = groups[groups.length - 1];
  if (last && last.to === total - 1) last.to = total;
  return groups.map((g) => ({ from: g.from, to: g.to, members: run.filter((r) => g.members.has(r)) }));
}

function pictureChain(ctx: Ctx, D: number): string {
  const main = ctx.project.tracks.find((t) => t.main && t.kind === 'video');
  const seq = main && !main.hidden ? mainSequence(ctx, main) : undefined;
  let label: string;
  const filled = !!seq && mainFillsFrame(ctx, main!, D);
  // concat counts time in microseconds; the canvas had the frame rate's time base, which the
  // expressions of the layers above (their keyframes in t) must see exactly, so fps gives it back.
  // Where the track ends in an overlay, its end is its last frame's time and fps alone would drop
  // that frame: one cloned frame keeps it (the frame count is cut at the end, below).
  if (filled) label = addLine(ctx.g, [seq!], `tpad=stop_mode=clone:stop=1,fps=${ctx.rate}`);
  else {
    label = addLine(ctx.g, [], background(ctx, D));
    if (seq) label = addLine(ctx.g, [label, seq], `overlay=x=0:y=0:${OVER}`);
  }
  // What goes over the frame, in order: adjustment layers, layers and burnt-in caption cues.
  type Step =
    | { readonly kind: 'adjust'; readonly clip: Clip }
    | { readonly kind: 'over'; readonly picture: string; readonly filter: string; readonly full: boolean; readonly start: number; readonly end: number };
  const steps: Step[] = [];
  const others = ctx.project.tracks.filter((t) => t !== main && !t.hidden && t.kind !== 'audio');
  for (const track of [...others].reverse()) {
    for (const clip of track.clips) {
      if (clip.adjustment) {
        steps.push({ kind: 'adjust', clip });
        continue;
      }
      // Inside the layer its own time runs from 0; the delay below puts it at the clip's start.
      const layer = clipLayer(ctx, clip, 0, 0, 0);
      if (!layer) continue;
      const delayed = addLine(ctx.g, [layer], `setpts=PTS+${f(clip.start)}/TB`);
      const full = ctx.full.has(layer);
      const filter = `overlay=${position(ctx, clip, clip.start)}:${overFor(ctx, layer)}${full ? `:${FULL}` : ''}:${showing(ctx, layer, clip.start, clip.start + clip.duration)}`;
      steps.push({ kind: 'over', picture: delayed, filter, full, start: clip.start, end: clip.start + clip.duration });
    }
  }
  for (const track of burntCaptionTracks(ctx.project, ctx.settings)) {
    for (const cue of track.captions) {
      const path = ctx.overlays.captions?.[cue.id];
      if (!path) continue;
      // A cue is one picture for as long as it shows.
      const input = pictureInput(ctx, { kind: 'still', path }, true);
      const picture = addLine(ctx.g, [input], [GRAPHIC_FORMAT, ...heldFor(ctx, cue.end - cue.start), `setpts=PTS-STARTPTS+${f(cue.start)}/TB`].join(','));
      ctx.once.add(picture);
      steps.push({ kind: 'over', picture, filter: `overlay=x=0:y=0:${ONCE}:${FULL}:${showing(ctx, picture, cue.start, cue.end)}`, full: true, start: cue.start, end: cue.end });
    }
  }
  const rate = ctx.fps.num / ctx.fps.den;
  const total = Math.round(D * rate);
  for (let i = 0; i < steps.length; ) {
    const step = steps[i]!;
    if (step.kind === 'adjust') {
      label = adjustmentOver(ctx, step.clip, label);
      i++;
      continue;
    }
    if (!step.full) {
      label = addLine(ctx.g, [label, step.picture], step.filter);
      i++;
      continue;
    }
    // Drawn pictures one after another are overlaid in RGB, and the frame is turned into RGB and
    // back only for the frames where one of them shows (a frame to spare on either side): the
    // conversion both ways costs more than the rest of the picture's work. Pictures whose frames
    // meet or overlap share one span; the frames between spans (captions with a pause between
    // them) pass untouched.
    const run: Extract<Step, { kind: 'over' }>[] = [];
    for (; i < steps.length; i++) {
      const next = steps[i]!;
      if (next.kind !== 'over' || !next.full) break;
      run.push(next);
    }
    const spans = rgbSpans(run, rate, total);
    const over = (frame: string, members: readonly Extract<Step, { kind: 'over' }>[]) =>
      members.reduce((under, r) => addLine(ctx.g, [under, r.picture], r.filter), addLine(ctx.g, [frame], INTO_RGBA));
    const first = spans[0]!;
    if (spans.length === 1 && first.from === 0 && first.to >= total) {
      label = addLine(ctx.g, [over(label, first.members)], fromRgb(ctx.settings.alpha));
      continue;
    }
    // Each span keeps its time stamps while the pictures go over it, so that their times hold;
    // concat then takes each part from 0 and joins them, and fps gives the frames the frame rate's
    // time base back (one cloned frame keeps the last, see the end of the chain).
    type Part = { readonly from: number; readonly to: number; readonly members?: readonly Extract<Step, { kind: 'over' }>[] };
    const segments: Part[] = [];
    let at = 0;
    for (const span of spans) {
      if (span.from > at) segments.push({ from: at, to: span.from });
      segments.push(span);
      at = span.to;
    }
    if (at < total) segments.push({ from: at, to: total });
    const outs = segments.map(() => `x${ctx.g.innerCount++}`);
    ctx.g.lines.push(`[${label}]split=${outs.length}${outs.map((l) => `[${l}]`).join('')}`);
    const parts = segments.map((segment, k) => {
      const { from, to, members } = segment;
      const cut = to < total ? `trim=start_frame=${from}:end_frame=${to}` : `trim=start_frame=${from}`;
      if (!members) return addLine(ctx.g, [outs[k]!], from === 0 ? `trim=end_frame=${to}` : `${cut},setpts=PTS-STARTPTS`);
      const span = addLine(ctx.g, [outs[k]!], cut);
      return addLine(ctx.g, [over(span, members)], `${fromRgb(ctx.settings.alpha)},setpts=PTS-STARTPTS`);
    });
    label = addLine(ctx.g, parts, `concat=n=${parts.length}:v=1:a=0,tpad=stop_mode=clone:stop=1,fps=${ctx.rate}`);
  }
  // A last fps after overlay drops the final frame on ffmpeg 5.1; one cloned frame keeps it,
  // and "-t" cuts the output back to exactly the job's length.
  const pix = ctx.settings.alpha ? 'yuva420p' : 'yuv420p';
  // A main track that fills the frame went through its fps step above, and what goes over it keeps
  // its frames: it is only cut back at its frame count (the cloned frame past its end).
  if (filled) return addLine(ctx.g, [label], `trim=end_frame=${total},format=${pix}`);
  return addLine(ctx.g, [label], `tpad=stop_mode=clone:stop=1,fps=${ctx.rate},format=${pix}`);
}

function heard(project: Project, track: Track): boolean {
  const solo = project.tracks.some((t) => t.solo);
  return !track.muted && (!solo || !!track.solo) && track.kind !== 'text';
}

function soundChain(ctx: Ctx, D: number): string {
  // The sample rate the project reader settled on; a document that holds none gets the usual one.
  const rate = Math.round(finite(ctx.project.settings.sampleRate, 48000));
  const base = addLine(ctx.g, [], `anullsrc=r=${rate}:cl=stereo:d=${f(D)}`);
  const parts: string[] = [];
  for (const track of ctx.project.tracks) {
    if (!heard(ctx.project, track)) continue;
    const ordered = track.main ? [...track.clips].sort((a, b) => a.start - b.start) : track.clips;
    const half = (c: Clip | undefined) => (c?.transitionIn ? snap(c.transitionIn.duration / 2, ctx.fps) : 0);
    ordered.forEach((clip, index) => {
      if (clip.freeze || !clip.assetId) return;
      const asset = findAsset(ctx.project, clip.assetId);
      if (!asset) throw new ExportError(`A media file is missing from the project (${clip.name || 'unnamed clip'}).`);
      if (asset.kind === 'image' || !asset.hasAudio) return;
      if (track.kind === 'video' && clip.audioDetached) return;
      // On the main track a clip also plays under the transitions at its edges.
      const next = track.main ? ordered[index + 1] : undefined;
      const myHalf = track.main ? half(clip) : 0;
      const nextHalf = next?.transitionIn ? half(next) : 0;
      const head = myHalf;
      const tail = next?.transitionIn ? next.transitionIn.duration - nextHalf : 0;
      const speed = clip.speed > 0 ? clip.speed : 1;
      const before = clip.reverse ? (asset.duration - clip.out) / speed : clip.in / speed;
      const after = clip.reverse ? clip.in / speed : (asset.duration - clip.out) / speed;
      const h = floorToFrames(Math.min(head, Math.max(0, before)), ctx.fps);
      const t = floorToFrames(Math.min(tail, Math.max(0, after)), ctx.fps);
      const from = clip.reverse ? clip.in - t * speed : clip.in - h * speed;
      const to = clip.reverse ? clip.out + h * speed : clip.out + t * speed;
      const length = h + clip.duration + t;
      const filters = [`atrim=start=${f(Math.max(0, from))}:end=${f(to)}`, 'asetpts=PTS-STARTPTS'];
      if (clip.reverse) filters.push('areverse');
      if (speed !== 1) {
        if (clip.keepPitch) filters.push(...atempo(speed).map((x) => `atempo=${f(x)}`));
        else filters.push(`asetrate=${f(rate * speed)}`, `aresample=${rate}`, 'asetpts=PTS-STARTPTS');
      }
      filters.push(`aformat=sample_fmts=fltp:sample_rates=${rate}:channel_layouts=stereo`, `atrim=end=${f(length)}`, 'asetpts=PTS-STARTPTS');
      const sound = soundChainFfmpeg(clip.audioEffects ?? [], {
        sampleRate: rate,
        duration: clip.duration,
        head: h,
        filters: new Set(ctx.options.filters),
        ...(asset.loudness !== undefined ? { loudness: asset.loudness } : {}),
        fresh: () => `x${ctx.g.innerCount++}`,
        // ffmpeg 5.1's afir has no irnorm; without it the impulse is left unscaled the same way.
        afirIrnorm: false,
      });
      if (sound) filters.push(sound, `atrim=end=${f(length)}`, 'asetpts=PTS-STARTPTS');
      const g = 10 ** (finite(track.gainDb) / 20);
      const volume = finite(clip.volume, 1) * g;
      if (keyed(clip, 'volume')) filters.push(`volume='${f(g)}*(${keyframeExpr(clip.keyframes.volume, (v) => v, `(t-${f(h)})`)})':eval=frame`);
      else if (volume !== 1) filters.push(`volume=${f(volume)}`);
      const pc = Math.max(-1, Math.min(1, finite(clip.pan)));
      const pt = Math.max(-1, Math.min(1, finite(track.pan ?? 0)));
      if (pc !== 0 || pt !== 0) {
        const left = Math.min(1, 1 - pc) * Math.min(1, 1 - pt);
        const right = Math.min(1, 1 + pc) * Math.min(1, 1 + pt);
        filters.push(`pan=stereo|c0=${f(left)}*c0|c1=${f(right)}*c1`);
      }
      if (clip.fadeIn > 0) filters.push(`afade=t=in:st=${f(h)}:d=${f(clip.fadeIn)}`);
      if (clip.fadeOut > 0) filters.push(`afade=t=out:st=${f(h + clip.duration - clip.fadeOut)}:d=${f(clip.fadeOut)}`);
      if (myHalf > 0 && clip.transitionIn) filters.push(`afade=t=in:st=${f(myHalf - h)}:d=${f(clip.transitionIn.duration)}:curve=qsin`);
      if (next?.transitionIn) filters.push(`afade=t=out:st=${f(h + clip.duration - nextHalf)}:d=${f(next.transitionIn.duration)}:curve=qsin`);
      if (clip.start - h > 0) filters.push(`adelay=delays=${f(Math.round((clip.start - h) * 1000))}:all=1`);
      parts.push(addLine(ctx.g, [mediaInput(ctx, asset, 'a')], filters.join(',')));
    });
  }
  let label = parts.length ? addLine(ctx.g, [base, ...parts], `amix=inputs=${parts.length + 1}:normalize=0:duration=longest:dropout_transition=0`) : base;
  if (ctx.settings.loudness !== undefined && Number.isFinite(ctx.settings.loudness))
    label = addLine(ctx.g, [label], `loudnorm=I=${f(ctx.settings.loudness)}:TP=-1.5:LRA=11,aresample=${rate}`);
  return label;
}

/** The speed as atempo factors: halves and doubles first, then the rest. */
export function atempo(speed: number): number[] {
  const out: number[] = [];
  let s = speed;
  while (s > 2) {
    out.push(2);
    s /= 2;
  }
  while (s < 0.5) {
    out.push(0.5);
    s /= 0.5;
  }
  if (Math.abs(s - 1) > 1e-6 || out.length === 0) out.push(s);
  return out;
}

export function buildExportJob(project: Project, settings: ExportSettings, overlays: Overlays, options: BuildOptions): FfmpegJob {
  const problems = checkSettings(settings);
  const problem = problems[0];
  if (problem !== undefined) throw new ExportError(problem);
  const P = projectDuration(project);
  if (!(P > 0)) throw new ExportError('There is nothing to export yet.');
  const fps = settings.fps;
  const start = snap(Math.max(0, settings.range?.start ?? 0), fps);
  const end = snap(Math.min(P, settings.range?.end ?? P), fps);
  // Written so that a range that is not a number counts as empty too.
  if (!(end - start >= frameLength(fps) - 1e-6)) throw new ExportError('The range to export is empty.');
  // The range is cut from the project itself, so nothing outside it is decoded or drawn.
  const work = workingCopy(project, settings.range ? { start, end } : undefined);
  const D = end - start;
  const W = even(settings.width);
  const H = even(settings.height);
  const k = Math.min(W / project.settings.width, H / project.settings.height);
  const tempDir = options.tempDir.replace(/\/+$/, '');
  const ctx: Ctx = {
    files: new Map(), tempDir, project: work.project, settings, overlays, options, g: newGraph(), W, H,
    frameW: project.settings.width * k, frameH: project.settings.height * k, rate: rateText(fps), fps, headCut: work.headCut,
    once: new Set(),
    covers: new Set(),
    full: new Set(),
  };
  const maps: string[] = [];
  if (settings.videoCodec !== 'none') {
    let label = pictureChain(ctx, D);
    if (settings.videoCodec === 'gif') {
      ctx.g.lines.push(`[${label}]split[g1][g2]`, '[g1]palettegen=stats_mode=diff[gp]', '[g2][gp]paletteuse=dither=bayer:bayer_scale=5[gout]');
      label = 'gout';
    }
    maps.push(label);
  }
  if (settings.audioCodec !== 'none') maps.push(soundChain(ctx, D));
  const container = CONTAINERS[settings.container];
  const args = [
    '-hide_banner', '-loglevel', 'error', '-progress', 'pipe:1', '-nostats', '-y',
    ...ctx.g.inputs.flatMap((i) => i.args),
    '-/filter_complex', `${tempDir}/filter.txt`,
    ...maps.flatMap((m) => ['-map', `[${m}]`]),
    ...(settings.videoCodec !== 'none' ? ['-fps_mode', 'cfr'] : []),
    ...videoCodecArgs(settings, options.encoders),
    ...soundCodecArgs(settings, options.encoders),
    ...(settings.container === 'mp4' || settings.container === 'm4a' ? ['-movflags', '+faststart'] : []),
    '-t', f(D),
    '-f', container.muxer,
    options.output,
  ];
  const sequence = settings.videoCodec === 'png' || settings.videoCodec === 'tiff';
  const files = [...ctx.files].map(([name, text]) => ({ name, text }));
  return {
    args,
    duration: D,
    output: options.output,
    filterScript: printScript(ctx.g),
    ...(files.length ? { files } : {}),
    ...(sequence ? { sequence: true as const } : {}),
  };
}
