// Turns ffprobe's JSON report, as the back end hands it over unchanged, into the description of a
// file that the planner and the media info sheet read. The report is outside input: every value
// is checked here once, and nothing past this file sees the raw report.
import type { MediaInfoReport } from '../backend/types';
import type {
  AudioStreamInfo, FieldOrder, HdrKind, MediaFileInfo, MediaKind, Rational, SubtitleStreamInfo, VideoStreamInfo,
} from './info';

export interface VideoStream extends VideoStreamInfo {
  readonly codecLong: string;
  readonly level?: number;
  readonly dar?: Rational;
  readonly timeBase?: string;
  readonly chroma: string;
  readonly colourSpace?: string;
  readonly transfer?: string;
  readonly primaries?: string;
  readonly range?: 'tv' | 'pc';
  readonly flipped?: boolean;
  readonly frames?: number;
  readonly masteringDisplay?: string;
  readonly contentLight?: { readonly maxCll: number; readonly maxFall: number };
  readonly language?: string;
}

export interface AudioStream extends AudioStreamInfo {
  readonly codecLong: string;
  readonly profile?: string;
  readonly layout: string;
  readonly sampleFormat?: string;
  readonly bitDepth?: number;
  readonly language?: string;
  readonly title?: string;
}

export interface SubtitleStream extends SubtitleStreamInfo {
  readonly text: boolean;
  readonly language?: string;
  readonly title?: string;
  readonly forced: boolean;
}

/** Everything the sheet shows; the planner reads the part it declares. */
export interface MediaFile extends MediaFileInfo {
  readonly formatLong: string;
  readonly video?: VideoStream;
  readonly videos: readonly VideoStream[];
  readonly audio?: AudioStream;
  readonly audios: readonly AudioStream[];
  readonly subtitles: readonly SubtitleStream[];
  readonly otherStreams: number;
  readonly coverArt: boolean;
  readonly chapters: number;
  readonly tags: Readonly<Record<string, string>>;
}

type Obj = { readonly [key: string]: unknown };

const obj = (v: unknown): Obj => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});
const list = (v: unknown): readonly unknown[] => (Array.isArray(v) ? v : []);

/** A text that is empty or "unknown" counts as missing. */
function text(v: unknown): string | undefined {
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  if (typeof v !== 'string') return undefined;
  return v === '' || v.toLowerCase() === 'unknown' ? undefined : v;
}

function number(v: unknown): number | undefined {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
  if (typeof v !== 'string' || v.trim() === '') return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
}

function ratio(v: unknown, colon = false): Rational | undefined {
  const s = text(v);
  if (!s) return undefined;
  const parts = s.split(colon ? /[:/]/ : '/');
  if (parts.length !== 2) return undefined;
  const num = number(parts[0]);
  const den = number(parts[1]);
  return num !== undefined && den !== undefined && num > 0 && den > 0 ? { num, den } : undefined;
}

const round3 = (x: number) => Math.round(x * 1000) / 1000;
const language = (tags: Obj) => {
  const l = text(tags.language);
  return l && l !== 'und' ? l : undefined;
};
const tagOf = (tags: Obj, name: string): unknown => {
  const key = Object.keys(tags).find((k) => k.toLowerCase() === name.toLowerCase());
  return key === undefined ? undefined : tags[key];
};
const opt = <K extends string, V>(key: K, value: V | undefined): { [P in K]?: V } =>
  (value === undefined ? {} : { [key]: value }) as { [P in K]?: V };

// Pixel formats.

function pixBase(pixFmt: string): string {
  return pixFmt.toLowerCase().replace(/(le|be)$/, '');
}

export function pixelAlpha(pixFmt: string): boolean {
  return /^(yuva|gbrap|rgba|bgra|argb|abgr|ya|ayuv|vuya|pal8)/.test(pixBase(pixFmt));
}

export function pixelDepth(pixFmt: string): number {
  const p = pixBase(pixFmt);
  const pNN = /^p[024](\d\d)$/.exec(p);
  if (pNN) return Number(pNN[1]);
  if (/^(y210|v210|xv30|x2rgb10|x2bgr10)/.test(p)) return 10;
  if (/^(y212|xv36)/.test(p)) return 12;
  if (/^(rgb48|bgr48|rgba64|bgra64|ya16)/.test(p)) return 16;
  if (p.endsWith('f32')) return 32;
  if (p.endsWith('f16')) return 16;
  if (/^(nv|yuyv|uyvy|yvyu|rgb24|bgr24|rgb8|bgr8|rgb4|bgr4|rgb565|bgr565|rgb555|bgr555|rgb444|bgr444|ya8|pal8|monob|monow)/.test(p)) return 8;
  const digits = /(\d+)$/.exec(p);
  const n = digits ? Number(digits[1]) : 0;
  return n >= 9 && n <= 32 ? n : 8;
}

export function pixelChroma(pixFmt: string): string {
  const p = pixBase(pixFmt);
  if (/^(yuva?420|yuvj420|nv12|nv21|p0\d\d)/.test(p)) return '4:2:0';
  if (/^(yuva?422|yuvj422|nv16|p2\d\d|y21|v210|uyvy|yuyv|yvyu)/.test(p)) return '4:2:2';
  if (/^(yuva?444|yuvj444|gbr|rgb|bgr|argb|abgr|nv24|p4\d\d|xv3|ayuv|vuya|x2rgb|x2bgr|0rgb|0bgr)/.test(p)) return '4:4:4';
  if (/^(yuv411|yuvj411)/.test(p)) return '4:1:1';
  if (/^(gray|ya|mono)/.test(p)) return '4:0:0';
  return 'unknown';
}

// Side data: turns, mirroring and HDR.

function displayFlipped(matrix: string): boolean {
  const rows = matrix.split('\n').map((row) => row.replace(/^\s*\d+:/, '').trim()).filter((row) => row !== '');
  const cells = rows.map((row) => row.split(/\s+/).map(Number));
  const [a00, a01] = cells[0] ?? [];
  const [a10, a11] = cells[1] ?? [];
  if ([a00, a01, a10, a11].some((x) => x === undefined || !Number.isFinite(x))) return false;
  return a00! * a11! - a01! * a10! < 0;
}

function rotationOf(stream: Obj): { rotation: number; flipped: boolean } {
  let rotation: number | undefined;
  let flipped = false;
  for (const item of list(stream.side_data_list)) {
    const data = obj(item);
    const r = number(data.rotation);
    if (r !== undefined && rotation === undefined) rotation = -r;
    const matrix = text(data.displaymatrix);
    if (matrix && displayFlipped(matrix)) flipped = true;
  }
  if (rotation === undefined) rotation = number(tagOf(obj(stream.tags), 'rotate'));
  const r = ((Math.round(rotation ?? 0) % 360) + 360) % 360;
  return { rotation: r === 90 || r === 180 || r === 270 ? r : 0, flipped };
}

function luminance(v: unknown): number | undefined {
  const r = ratio(v);
  return r ? r.num / r.den : number(v);
}

interface Hdr {
  hdr?: HdrKind;
  masteringDisplay?: string;
  contentLight?: { maxCll: number; maxFall: number };
}

function hdrOf(stream: Obj, transfer: string | undefined): Hdr {
  let dolby = false;
  let plus = false;
  const out: Hdr = {};
  for (const item of list(stream.side_data_list)) {
    const data = obj(item);
    const type = text(data.side_data_type) ?? '';
    if (/DOVI|Dolby Vision/i.test(type)) dolby = true;
    if (/HDR10\+|HDR Dynamic Metadata SMPTE2094-40/i.test(type)) plus = true;
    if (/Mastering display/i.test(type)) {
      const max = luminance(data.max_luminance);
      const min = luminance(data.min_luminance);
      if (max !== undefined) {
        out.masteringDisplay = `${Math.round(max)} nits peak` + (min !== undefined ? `, ${min.toFixed(4)} black` : '');
      }
    }
    if (/Content light level/i.test(type)) {
      out.contentLight = { maxCll: number(data.max_content) ?? 0, maxFall: number(data.max_average) ?? 0 };
    }
  }
  if (dolby) out.hdr = 'dolby-vision';
  else if (transfer === 'smpte2084') out.hdr = plus ? 'hdr10+' : 'hdr10';
  else if (transfer === 'arib-std-b67') out.hdr = 'hlg';
  return out;
}

// Streams.

function fieldOrder(v: unknown): FieldOrder {
  switch (text(v)) {
    case 'progressive': return 'progressive';
    case 'tt':
    case 'tb': return 'top first';
    case 'bb':
    case 'bt': return 'bottom first';
    default: return 'unknown';
  }
}

function bitrateOf(stream: Obj): number | undefined {
  return number(stream.bit_rate) ?? number(tagOf(obj(stream.tags), 'BPS'));
}

function readVideo(s: Obj, index: number): VideoStream {
  const tags = obj(s.tags);
  const codec = text(s.codec_name) ?? 'unknown';
  const width = Math.max(0, number(s.width) ?? 0);
  const height = Math.max(0, number(s.height) ?? 0);
  const { rotation, flipped } = rotationOf(s);
  const turned = rotation === 90 || rotation === 270;
  const sar = ratio(s.sample_aspect_ratio, true);
  const avg = ratio(s.avg_frame_rate);
  const real = ratio(s.r_frame_rate);
  const value = (r: Rational | undefined) => (r ? r.num / r.den : undefined);
  const avgFps = value(avg);
  const realFps = value(real);
  const fps = avgFps !== undefined && avgFps <= 1000 ? avgFps : realFps !== undefined && realFps <= 1000 ? realFps : undefined;
  const pixFmt = text(s.pix_fmt) ?? 'unknown';
  const raw = number(s.bits_per_raw_sample);
  const transfer = text(s.color_transfer);
  const range = text(s.color_range);
  const level = number(s.level);
  return {
    index, codec, codecLong: text(s.codec_long_name) ?? (codec !== 'unknown' ? codec : 'Unknown'),
    ...opt('profile', text(s.profile)),
    ...opt('level', level !== undefined && level > 0 ? level : undefined),
    width, height, displayWidth: turned ? height : width, displayHeight: turned ? width : height,
    ...opt('sar', sar && sar.num !== sar.den ? sar : undefined),
    ...opt('dar', ratio(s.display_aspect_ratio, true)),
    ...opt('fps', fps),
    variableFps: avgFps !== undefined && realFps !== undefined && Math.abs(avgFps - realFps) > realFps * 0.01,
    ...opt('timeBase', text(s.time_base)),
    pixFmt,
    bitDepth: raw !== undefined && raw >= 8 && raw <= 16 ? raw : pixelDepth(pixFmt),
    chroma: pixelChroma(pixFmt),
    alpha: pixelAlpha(pixFmt) || text(tagOf(tags, 'alpha_mode')) === '1',
    ...opt('colourSpace', text(s.color_space)),
    ...opt('transfer', transfer),
    ...opt('primaries', text(s.color_primaries)),
    ...opt<'range', 'tv' | 'pc'>('range', range === 'tv' || range === 'pc' ? range : undefined),
    fieldOrder: fieldOrder(s.field_order),
    rotation, flipped,
    ...opt('bitrate', bitrateOf(s)),
    ...opt('frames', number(s.nb_frames)),
    ...hdrOf(s, transfer),
    ...opt('language', language(tags)),
  };
}

function readAudio(s: Obj, index: number): AudioStream {
  const tags = obj(s.tags);
  const codec = text(s.codec_name) ?? 'unknown';
  const channels = Math.max(0, number(s.channels) ?? 0);
  const depth = number(s.bits_per_raw_sample) || number(s.bits_per_sample);
  return {
    index, codec, codecLong: text(s.codec_long_name) ?? (codec !== 'unknown' ? codec : 'Unknown'),
    ...opt('profile', text(s.profile)),
    sampleRate: number(s.sample_rate) ?? 0,
    channels,
    layout: text(s.channel_layout) ?? (channels === 1 ? 'mono' : channels === 2 ? 'stereo' : `${channels} channels`),
    ...opt('sampleFormat', text(s.sample_fmt)),
    ...opt('bitDepth', depth !== undefined && depth > 0 ? depth : undefined),
    ...opt('bitrate', bitrateOf(s)),
    ...opt('language', language(tags)),
    ...opt('title', text(tags.title)),
  };
}

const TEXT_SUBTITLES = new Set([
  'subrip', 'srt', 'ass', 'ssa', 'webvtt', 'mov_text', 'text', 'microdvd', 'subviewer', 'jacosub', 'sami', 'realtext', 'stl', 'ttml',
]);

function readSubtitle(s: Obj, index: number): SubtitleStream {
  const tags = obj(s.tags);
  const codec = text(s.codec_name) ?? 'unknown';
  return {
    index, codec, text: TEXT_SUBTITLES.has(codec),
    ...opt('language', language(tags)),
    ...opt('title', text(tags.title)),
    forced: number(obj(s.disposition).forced) === 1,
  };
}

const STILL_CODECS = new Set(['png', 'mjpeg', 'jpegls', 'webp', 'bmp', 'tiff', 'gif', 'heif', 'hevc_image', 'av1_image', 'jpeg2000', 'jpegxl']);

function kindOf(format: string, video: VideoStream | undefined, hasAudio: boolean, duration: number): MediaKind {
  if (!video) return 'audio';
  if (!format.includes('gif')) {
    if (format.includes('image2') || format.endsWith('_pipe')) return 'image';
    if (STILL_CODECS.has(video.codec) && !hasAudio && (duration < 0.05 || video.frames === 1)) return 'image';
  }
  return 'video';
}

/** The last component of a path, split at either kind of slash. */
export function baseName(path: string): string {
  return path.split(/[/\\]/).pop() || path;
}

/** Reads the back end's answer for one file. */
export function readMediaInfo(path: string, report: MediaInfoReport): MediaFile {
  const probe = obj(report.probe);
  const format = obj(probe.format);
  const videos: VideoStream[] = [];
  const audios: AudioStream[] = [];
  const subtitles: SubtitleStream[] = [];
  let otherStreams = 0;
  let coverArt = false;
  for (const [position, item] of list(probe.streams).entries()) {
    const s = obj(item);
    const index = number(s.index) ?? position;
    const attached = number(obj(s.disposition).attached_pic) === 1;
    if (attached) coverArt = true;
    const type = text(s.codec_type);
    if (type === 'video' && !attached) videos.push(readVideo(s, index));
    else if (type === 'audio') audios.push(readAudio(s, index));
    else if (type === 'subtitle') subtitles.push(readSubtitle(s, index));
    else otherStreams += 1;
  }
  const formatName = text(format.format_name) ?? '';
  const video = videos[0];
  const audio = audios[0];
  const streamDuration = video ? number(list(probe.streams).map(obj).find((s) => number(s.index) === video.index)?.duration) : undefined;
  let duration = Math.max(0, round3(number(format.duration) ?? streamDuration ?? 0));
  const kind = kindOf(formatName, video, !!audio, duration);
  if (kind === 'image') duration = 0;
  // No prototype: tag names come from the file.
  const tags: Record<string, string> = Object.create(null) as Record<string, string>;
  for (const [key, value] of Object.entries(obj(format.tags))) {
    if (typeof value === 'string' || (typeof value === 'number' && Number.isFinite(value))) tags[key.toLowerCase()] = String(value);
  }
  const keyframes = [...new Set(list(report.keyframes).filter((t): t is number => typeof t === 'number' && Number.isFinite(t)))]
    .sort((a, b) => a - b);
  const first = keyframes[0];
  const last = keyframes[keyframes.length - 1];
  const reported = number(report.size);
  return {
    path, name: baseName(path),
    size: reported !== undefined && reported >= 0 ? reported : Math.max(0, number(format.size) ?? 0),
    duration, kind,
    format: formatName, formatLong: text(format.format_long_name) ?? formatName,
    ...opt('bitrate', number(format.bit_rate)),
    ...opt('video', video), videos,
    ...opt('audio', audio), audios,
    subtitles, otherStreams, coverArt,
    chapters: list(probe.chapters).length,
    tags,
    keyframes,
    ...opt('keyframeInterval', keyframes.length >= 2 ? round3((last! - first!) / (keyframes.length - 1)) : undefined),
  };
}
