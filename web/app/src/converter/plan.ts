// The planner: from an operation, its files, the settings and this ffmpeg's abilities, the
// complete ffmpeg steps of one job. Nothing here runs anything or reads any state.
import { hasEncoder, hasFilter, outputExtension, type Capabilities } from './capabilities';
import { checkConvert, copiesPicture, type ConvertFile } from './checks';
import { encoderWeight, metadataArgs, pictureEncoder, soundArgs, type PictureEncoder } from './encoder';
import { ConvertError } from './errors';
import { GraphBuilder, Pipe } from './graph';
import type { MediaFileInfo } from './info';
import { clamp, even, num } from './numbers';
import { stillOutput } from './output';
import {
  addSizeFilters, displaySize, evenSize, imagesFitFilters, outputSize, pictureFilters, rateText, resolveFit,
  toneMapDecision, type Size,
} from './picture';
import type { ConvertSettings, Operation } from './settings';
import { findContainer, type Container } from './tables';

export interface StepIn {
  readonly label: string;
  /** ffmpeg's arguments after the back end's own; the last is "{out}" or "-". */
  readonly args: readonly string[];
  readonly duration: number;
  readonly weight: number;
  readonly measure?: 'loudness';
}

export type FileIn =
  | { readonly name: string; readonly text: string }
  | { readonly name: string; readonly copyFrom: string };

export interface ConvertPlan {
  readonly steps: readonly StepIn[];
  readonly extension: string;
  readonly sequence: boolean;
  readonly duration: number;
  readonly files: readonly FileIn[];
  readonly notes: readonly string[];
  readonly encoder: string;
  readonly hardware: boolean;
  readonly fallback?: readonly StepIn[];
}

export const OUT = '{out}';
export const LOUDNORM = '{loudnorm}';

interface Built {
  readonly steps: StepIn[];
  readonly files: FileIn[];
  readonly duration: number;
  readonly encoder: string;
  readonly hardware: boolean;
}

/** Plans a job; the first problem the checks find is thrown as a `ConvertError`. */
export function planConversion(
  op: Operation, files: readonly ConvertFile[], settings: ConvertSettings, caps: Capabilities,
): ConvertPlan {
  const problem = checkConvert(op, files, settings, caps)[0];
  if (problem !== undefined) throw new ConvertError(problem);
  const notes: string[] = [];
  const built = build(op, files, settings, caps, true, notes);
  let fallback: StepIn[] | undefined;
  if (built.hardware) {
    try {
      fallback = build(op, files, settings, caps, false, []).steps;
    } catch (e) {
      if (!(e instanceof ConvertError)) throw e;
    }
  }
  const container = findContainer(settings.container);
  return {
    steps: built.steps,
    extension: outputExtension(op, settings),
    sequence: op === 'convert' && container?.kind === 'sequence',
    duration: built.duration,
    files: built.files,
    notes: [...new Set(notes)],
    encoder: built.encoder,
    hardware: built.hardware,
    ...(fallback ? { fallback } : {}),
  };
}

function build(
  op: Operation, files: readonly ConvertFile[], s: ConvertSettings, caps: Capabilities, chip: boolean, notes: string[],
): Built {
  const container = findContainer(s.container);
  const first = files[0];
  if (!container || !first) throw new ConvertError('Add a file first.');
  switch (op) {
    case 'convert': return planConvert(first, s, container, caps, chip, notes);
    case 'merge': return planMerge(files, s, container, caps, chip, notes);
    case 'poster': return planPoster(first, s, caps);
    case 'sheet': return planSheet(first, s, caps);
    case 'images': return planImages(files, s, container, caps, chip);
  }
}

const isStill = (c: Container) => c.kind === 'animation' || c.kind === 'sequence';

/** Sound speed: rubberband keeps the pitch best; atempo works in steps between half and double. */
export function speedFilters(speed: number, caps: Capabilities): string[] {
  if (speed === 1) return [];
  if (hasFilter(caps, 'rubberband')) return [`rubberband=tempo=${num(speed)}:pitchq=quality`];
  const out: string[] = [];
  let rest = speed;
  while (rest > 2) {
    out.push('atempo=2');
    rest /= 2;
  }
  while (rest < 0.5) {
    out.push('atempo=0.5');
    rest *= 2;
  }
  if (Math.abs(rest - 1) > 0.000001 || out.length === 0) out.push(`atempo=${num(rest)}`);
  return out;
}

function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

function hvc1(codec: string | undefined, container: Container): string[] {
  return codec === 'hevc' && (container.key === 'mp4' || container.key === 'mov') ? ['-tag:v', 'hvc1'] : [];
}

function loudnormFilter(s: ConvertSettings, tail: string): string {
  const l = s.loudness;
  return l ? `loudnorm=I=${num(l.target)}:TP=${num(l.truePeak)}:LRA=11${tail}` : '';
}

const MEASURED_TAIL = `:${LOUDNORM}:linear=true:print_format=summary`;

// ---------------------------------------------------------------------------------------------
// Convert

function planConvert(
  file: ConvertFile, s0: ConvertSettings, container: Container, caps: Capabilities, chip: boolean, notes: string[],
): Built {
  let s = s0;
  const info = file.info;
  const sideFiles: FileIn[] = [];
  if (s.subtitles?.mode === 'burn') sideFiles.push({ name: `subs.${extensionOf(s.subtitles.path)}`, copyFrom: s.subtitles.path });

  const start = s.trim?.start ?? 0;
  const end = s.trim ? (info.duration > 0 ? Math.min(s.trim.end, info.duration) : s.trim.end) : info.duration;
  const length = Math.max(0, end - start);
  const duration = length / s.speed;

  if (s.trim && copiesPicture(s, container) && info.video && s.cut !== 'exact') {
    if (s.cut === 'fast') return fastCut(file, s, container, start, end, notes, sideFiles);
    const smart = smartCut(file, s, container, caps, start, end, notes, sideFiles);
    if (smart) return smart;
    notes.push('There is no whole keyframe stretch inside the cut, so it is re-encoded exactly.');
    s = { ...s, video: { ...s.video, codec: info.video.codec === 'hevc' ? 'hevc' : 'h264' } };
  }

  const still = isStill(container);
  const copyPicture = copiesPicture(s, container) && !!info.video;
  const wantsPicture = still || (container.kind === 'video' && s.video.codec !== 'none');
  if (wantsPicture && !info.video) throw new ConvertError(`${info.name} has no picture.`);
  const toneMapped = wantsPicture && !copyPicture ? toneMapDecision(info, s, caps, notes) : false;
  const filters = wantsPicture && !copyPicture ? pictureFilters(info, s, caps, toneMapped, notes) : { main: [] };

  const seek = start > 0 ? ['-ss', num(start)] : [];
  const span = s.trim ? ['-t', num(length)] : [];
  const inputs: string[] = [...seek, ...span, '-i', file.path];
  let count = 1;
  const replaceIndex = s.replaceAudio !== undefined ? count++ : -1;
  if (s.replaceAudio !== undefined) inputs.push('-i', s.replaceAudio);
  const subtitleIndex = s.subtitles?.mode === 'add' ? count++ : -1;
  if (s.subtitles?.mode === 'add') inputs.push(...seek, '-i', s.subtitles.path);

  const graph = new GraphBuilder();
  const maps: string[] = [];
  const opts: string[] = [];
  let encoder: PictureEncoder | undefined;
  let stillEncoder: string | undefined;
  const video = info.video;

  if (copyPicture && video) {
    maps.push('-map', `0:${video.index}`);
    opts.push('-c:v', 'copy', ...hvc1(video.codec, container));
  } else if (wantsPicture && video) {
    const pipe = new Pipe(graph, `0:${video.index}`);
    pipe.add(...filters.main);
    if (s.speed !== 1) pipe.add(`setpts=PTS/${num(s.speed)}`);
    if (s.fps) {
      const rate = rateText(s.fps.rate);
      pipe.add(s.fps.smooth && hasFilter(caps, 'minterpolate')
        ? `minterpolate=fps=${rate}:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1`
        : `fps=${rate}`);
    }
    const display = displaySize(info, s);
    const evened = evenSize(display);
    const out = outputSize(display, s.size);
    if (s.size && (!sameSize(out, evened) || s.size.fit === 'stretch')) {
      addSizeFilters(pipe, resolveFit(s.size.fit, display, out, notes), out);
    } else if (!sameSize(display, evened)) {
      pipe.add(`scale=${evened.width}:${evened.height}`);
    }
    if (s.subtitles?.mode === 'burn') {
      const burn = `subtitles=filename=subs.${extensionOf(s.subtitles.path)}`;
      // Seeking before the input restarts its clock at zero, and speed changes it; the subtitles
      // keep the file's own clock, so the picture visits it for the drawing and comes back.
      if (start > 0 || s.speed !== 1) {
        pipe.add(`setpts=PTS*${num(s.speed)}+${num(start)}/TB`, burn, `setpts=(PTS-${num(start)}/TB)/${num(s.speed)}`);
      } else {
        pipe.add(burn);
      }
    }
    if (still) {
      const output = stillOutput(pipe, container, s, info, caps);
      stillEncoder = output.encoder;
      opts.push(...output.args);
    } else {
      encoder = pictureEncoder({ settings: s, container, info, caps, chipAllowed: chip, duration, toneMapped });
      pipe.add(...encoder.tail);
      opts.push(...encoder.args);
      inputs.unshift(...encoder.global);
    }
    const label = pipe.end('v');
    maps.push('-map', label ? `[${label}]` : `0:${video.index}`);
  } else {
    opts.push('-vn');
  }

  const hasSound = !!info.audio || s.replaceAudio !== undefined;
  const wantsSound = !still && s.audio.codec !== 'none' && hasSound;
  if (wantsSound) {
    const source = s.replaceAudio !== undefined ? `${replaceIndex}:a:0` : `0:${info.audio?.index ?? 0}`;
    const pipe = new Pipe(graph, source);
    pipe.add(...speedFilters(s.speed, caps));
    if (s.loudness) pipe.add(loudnormFilter(s, MEASURED_TAIL));
    const label = pipe.end('a');
    maps.push('-map', label ? `[${label}]` : s.replaceAudio !== undefined ? source : '0:a?');
    opts.push(...soundArgs(s, container, caps));
    if (s.replaceAudio !== undefined) opts.push('-shortest');
  } else {
    opts.push('-an');
  }

  if (s.subtitles?.mode === 'add') {
    maps.push('-map', `${subtitleIndex}:0`);
    const ext = extensionOf(s.subtitles.path);
    const codec = container.key === 'mkv' ? (ext === 'ass' || ext === 'ssa' ? 'ass' : 'srt') : container.key === 'webm' ? 'webvtt' : 'mov_text';
    opts.push('-c:s', codec);
    const language = s.subtitles.language;
    if (language !== undefined && /^[a-z]{2,3}$/.test(language)) opts.push('-metadata:s:s:0', `language=${language}`);
  } else if (container.key === 'mkv' && info.subtitles.length > 0) {
    maps.push('-map', '0:s?');
    opts.push('-c:s', 'copy');
  }

  let args: string[] = [
    ...inputs,
    ...(graph.chains.length > 0 ? ['-filter_complex', graph.text()] : []),
    ...maps, ...opts, ...metadataArgs(s.metadata, container), OUT,
  ];

  const steps: StepIn[] = [];
  if (filters.detect && video) {
    steps.push({
      label: 'Studying the shake',
      args: [...seek, ...span, '-i', file.path, '-map', `0:${video.index}`, '-vf', filters.detect.join(','), '-an', '-f', 'null', '-'],
      duration: length,
      weight: 0.6 * length,
    });
  }
  const measured = !!s.loudness && wantsSound && s.audio.codec !== 'copy';
  if (measured) {
    steps.push(measureStep(file, s, caps, seek, span, length));
  } else {
    args = args.map((a) => a.replace(MEASURED_TAIL, ''));
  }

  const chipUsed = encoder?.chip ?? false;
  const weight = encoderWeight(encoder?.name ?? stillEncoder, chipUsed, duration);
  if (encoder?.twoPass) {
    steps.push(...twoPasses(args, encoder, duration, weight));
  } else {
    const label = chipUsed ? 'Encoding on the graphics chip'
      : encoder || stillEncoder ? 'Encoding'
      : copyPicture ? 'Copying' : 'Converting';
    steps.push({ label, args, duration, weight: copyPicture && !s.loudness ? 0.05 * duration : weight });
  }
  return {
    steps,
    files: sideFiles,
    duration,
    encoder: copyPicture ? 'copy' : encoder?.name ?? stillEncoder ?? '',
    hardware: chipUsed,
  };
}

function sameSize(a: Size, b: Size): boolean {
  return a.width === b.width && a.height === b.height;
}

function measureStep(
  file: ConvertFile, s: ConvertSettings, caps: Capabilities, seek: string[], span: string[], length: number,
): StepIn {
  const filters = [...speedFilters(s.speed, caps), `${loudnormFilter(s, '')}:print_format=json`];
  // The replacement's own length is not known here; the picture's length bounds the output
  // (-shortest), so it stands in for it.
  const input = s.replaceAudio !== undefined
    ? ['-i', s.replaceAudio, '-map', '0:a:0']
    : [...seek, ...span, '-i', file.path, '-map', `0:${file.info.audio?.index ?? 0}`];
  const duration = length / s.speed;
  return {
    label: 'Measuring loudness',
    args: [...input, '-af', filters.join(','), '-vn', '-f', 'null', '-'],
    duration,
    weight: 0.15 * duration,
    measure: 'loudness',
  };
}

const PASS_ONE_DROPS = new Set([
  '-c:a', '-b:a', '-ar', '-ac', '-id3v2_version', '-c:s', '-metadata:s:s:0', '-map_metadata', '-map_metadata:s',
  '-map_chapters', '-movflags', '-rf64', '-fflags', '-flags:v', '-flags:a', '-f',
]);

/** The two encoder passes that land a picture close to a bit rate. */
export function twoPasses(args: readonly string[], encoder: PictureEncoder, duration: number, weight: number): StepIn[] {
  const before = args.slice(0, -1);
  const x265 = encoder.twoPass === 'x265';
  let params = '';
  const kept: string[] = [];
  for (let i = 0; i < before.length; i++) {
    const a = before[i] ?? '';
    if (x265 && a === '-x265-params') {
      params = before[i + 1] ?? '';
      i++;
    } else {
      kept.push(a);
    }
  }
  const passArgs = (n: number) => x265
    ? ['-x265-params', `${params}:pass=${n}:stats=x265.log`]
    : ['-pass', String(n), '-passlogfile', 'pass'];

  const from = kept.findIndex((a) => a === '-filter_complex' || a === '-map');
  const first: string[] = kept.slice(0, from < 0 ? kept.length : from);
  let pictureMapped = false;
  for (let i = first.length; i < kept.length; i++) {
    const a = kept[i] ?? '';
    const value = kept[i + 1] ?? '';
    if (a === '-filter_complex') {
      const chains = value.split(';').filter((c) => !/\[a\d+\]$/.test(c));
      if (chains.length > 0) first.push(a, chains.join(';'));
      i++;
    } else if (a === '-map') {
      if (!pictureMapped) first.push(a, value);
      pictureMapped = true;
      i++;
    } else if (PASS_ONE_DROPS.has(a)) {
      i++;
    } else if (a !== '-shortest') {
      first.push(a);
    }
  }
  return [
    { label: 'First pass', args: [...first, ...passArgs(1), '-an', '-f', 'null', '-'], duration, weight: 0.7 * weight },
    { label: 'Second pass', args: [...kept, ...passArgs(2), OUT], duration, weight },
  ];
}

// ---------------------------------------------------------------------------------------------
// Cuts that copy the picture

/** The last key frame at or before t, 0 when none; t itself when key frames are unknown. */
function keyframeBefore(keyframes: readonly number[], t: number): number {
  if (keyframes.length === 0) return t;
  let best = 0;
  for (const k of keyframes) if (k <= t + 0.001) best = k;
  return best;
}

function soundCopyArgs(info: MediaFileInfo, s: ConvertSettings, input: number): string[] {
  return s.audio.codec === 'none' || !info.audio ? ['-an'] : ['-map', `${input}:a?`, '-c:a', 'copy'];
}

function fastCut(
  file: ConvertFile, s: ConvertSettings, container: Container, start: number, end: number, notes: string[], files: FileIn[],
): Built {
  const info = file.info;
  const video = info.video;
  if (!video) throw new ConvertError(`${info.name} has no picture.`);
  const from = keyframeBefore(info.keyframes, start);
  if (start - from > 0.01) notes.push(`A fast cut starts on a keyframe, ${(start - from).toFixed(2)} s before the mark.`);
  const length = Math.max(0, end - from);
  const args = [
    ...(from > 0 ? ['-ss', num(from)] : []), '-i', file.path,
    '-map', `0:${video.index}`, '-c:v', 'copy', ...hvc1(video.codec, container),
    ...soundCopyArgs(info, s, 0),
    ...(container.key === 'mkv' && info.subtitles.length > 0 ? ['-map', '0:s?', '-c:s', 'copy'] : []),
    '-t', num(length), ...metadataArgs(s.metadata, container), OUT,
  ];
  return {
    steps: [{ label: 'Copying', args, duration: length, weight: 0.05 * length }],
    files, duration: length, encoder: 'copy', hardware: false,
  };
}

const H264_PROFILES: Record<string, string> = { 'high 10': 'high10', high: 'high', main: 'main', baseline: 'baseline' };
const HEVC_PROFILES: Record<string, string> = { 'main 10': 'main10', main: 'main' };

function smartCut(
  file: ConvertFile, s: ConvertSettings, container: Container, caps: Capabilities,
  start: number, end: number, notes: string[], files: FileIn[],
): Built | undefined {
  const info = file.info;
  const video = info.video;
  if (!video) return undefined;
  const hevc = video.codec === 'hevc';
  const encoder = hevc ? 'libx265' : 'libx264';
  const keys = info.keyframes;
  const u = keys.find((k) => k >= start - 0.001);
  const d = [...keys].reverse().find((k) => k <= end + 0.001);
  const fps = video.fps;
  if (u === undefined || d === undefined || d <= u + 0.05 || !hasEncoder(caps, encoder) || !fps || video.variableFps) {
    return undefined;
  }
  const profile = (hevc ? HEVC_PROFILES : H264_PROFILES)[(video.profile ?? '').toLowerCase()];
  const edge = (from: number, to: number, name: string): StepIn => ({
    label: 'Re-encoding the edges',
    args: [
      ...(from > 0 ? ['-ss', num(from)] : []), '-i', file.path, '-map', `0:${video.index}`, '-an',
      '-c:v', encoder, '-crf', hevc ? '16' : '14', '-preset', 'medium',
      ...(profile ? ['-profile:v', profile] : []),
      ...(hevc ? ['-x265-params', 'log-level=error'] : []),
      '-pix_fmt', video.pixFmt && video.pixFmt !== 'unknown' ? video.pixFmt : 'yuv420p',
      '-r', num(fps), '-t', num(to - from), '-f', 'mpegts', name,
    ],
    duration: to - from,
    weight: 1.2 * (to - from),
  });
  const steps: StepIn[] = [];
  const parts: string[] = [];
  if (u - start > 0.01) {
    steps.push(edge(start, u, 'head.ts'));
    parts.push('head.ts');
  }
  steps.push({
    label: 'Copying the middle',
    args: [
      '-ss', num(u), '-i', file.path, '-map', `0:${video.index}`, '-an', '-c:v', 'copy',
      '-frames:v', String(Math.round((d - u) * fps)), '-f', 'mpegts', 'middle.ts',
    ],
    duration: d - u,
    weight: 0.05 * (d - u),
  });
  parts.push('middle.ts');
  if (end - d > 0.01) {
    steps.push(edge(d, end, 'tail.ts'));
    parts.push('tail.ts');
  }
  const length = end - start;
  steps.push({
    label: 'Joining',
    args: [
      '-f', 'concat', '-safe', '0', '-i', 'cut.txt',
      ...(start > 0 ? ['-ss', num(start)] : []), '-t', num(length), '-i', file.path,
      '-map', '0:v:0', '-c:v', 'copy', ...hvc1(video.codec, container),
      ...soundCopyArgs(info, s, 1), ...metadataArgs(s.metadata, container, 1), OUT,
    ],
    duration: length,
    weight: 0.05 * length,
  });
  files.push({ name: 'cut.txt', text: `ffconcat version 1.0\n${parts.map((p) => `file ${p}\n`).join('')}` });
  const copied = d - u;
  notes.push(`Smart cut copies ${copied.toFixed(1)} s as it is and re-encodes ${(length - copied).toFixed(1)} s at the edges.`);
  return { steps, files, duration: length, encoder: 'copy', hardware: false };
}

// ---------------------------------------------------------------------------------------------
// Joining

/** A concat list entry: the path in single quotes, each quote closed, escaped and reopened. */
export function concatEntry(path: string): string {
  return `file '${path.replace(/'/g, "'\\''")}'`;
}

function sameRate(a: number | undefined, b: number | undefined): boolean {
  return a === undefined || b === undefined || Math.abs(a - b) <= 0.01;
}

function planMerge(
  files: readonly ConvertFile[], s: ConvertSettings, container: Container, caps: Capabilities, chip: boolean, notes: string[],
): Built {
  const total = files.reduce((sum, f) => sum + f.info.duration, 0);
  const infos = files.map((f) => f.info);
  const first = infos[0];
  if (!first) throw new ConvertError('Add a file first.');
  const copyPicture = copiesPicture(s, container);
  const copying = copyPicture || (container.kind === 'audio' && s.audio.codec === 'copy');
  const wantsSound = !isStill(container) && s.audio.codec !== 'none';

  if (copying) {
    const v0 = first.video;
    const a0 = first.audio;
    const pictureMatch = infos.every((i) => (v0 && i.video
      ? i.video.codec === v0.codec && i.video.width === v0.width && i.video.height === v0.height &&
        i.video.pixFmt === v0.pixFmt && sameRate(i.video.fps, v0.fps)
      : !v0 && !i.video));
    const soundMatch = !wantsSound || infos.every((i) => (a0 && i.audio
      ? i.audio.codec === a0.codec && i.audio.sampleRate === a0.sampleRate && i.audio.channels === a0.channels
      : !a0 && !i.audio));
    const pictureUsed = copyPicture && container.kind === 'video';
    if ((pictureUsed && !pictureMatch) || !soundMatch) {
      throw new ConvertError('These files differ in size, frame rate or format, so they cannot be joined as they are. Pick a codec to re-encode them.');
    }
    if (pictureUsed && v0 && container.copiesVideo && !container.copiesVideo.includes(v0.codec)) {
      throw new ConvertError(`${container.label} cannot hold these ${v0.codec.toUpperCase()} pictures as they are.`);
    }
    const picture = container.kind === 'audio' || !v0 || !pictureUsed
      ? ['-vn']
      : ['-map', '0:v:0', '-c:v', 'copy', ...hvc1(v0.codec, container)];
    const sound = !wantsSound || !a0 ? ['-an']
      : s.audio.codec === 'copy' ? ['-map', '0:a?', '-c:a', 'copy']
      : ['-map', '0:a?', ...soundArgs(s, container, caps)];
    return {
      steps: [{
        label: 'Joining',
        args: ['-f', 'concat', '-safe', '0', '-i', 'join.txt', ...picture, ...sound, ...metadataArgs(s.metadata, container), OUT],
        duration: total,
        weight: 0.05 * total,
      }],
      files: [{ name: 'join.txt', text: `ffconcat version 1.0\n${files.map((f) => `${concatEntry(f.path)}\n`).join('')}` }],
      duration: total,
      encoder: pictureUsed ? 'copy' : '',
      hardware: false,
    };
  }

  if (isStill(container)) throw new ConvertError('Join into a video or sound format.');
  const pictureSource = infos.find((i) => i.video);
  const wantsPicture = container.kind === 'video' && s.video.codec !== 'none' && !!pictureSource;
  const plainShape = { ...s, crop: undefined, rotate: 0 as const };
  const size = pictureSource ? outputSize(displaySize(pictureSource, plainShape), s.size) : { width: 2, height: 2 };
  const rate = s.fps ? rateText(s.fps.rate) : pictureSource?.video?.fps ? num(pictureSource.video.fps) : '30/1';
  const fit = s.size && s.size.fit !== 'fit' ? s.size.fit : 'bars';

  const inputs: string[] = files.flatMap((f) => ['-i', f.path]);
  let extra = files.length;
  const graph = new GraphBuilder();
  const concatInputs: string[] = [];
  files.forEach((f, n) => {
    const info = f.info;
    if (wantsPicture) {
      let label: string | undefined;
      if (info.video) {
        const pipe = new Pipe(graph, `${n}:${info.video.index}`);
        addSizeFilters(pipe, resolveFit(fit, displaySize(info, plainShape), size, notes), size);
        pipe.add(`fps=${rate}`, 'format=yuv420p', 'setsar=1');
        label = pipe.end('v');
      } else {
        inputs.push('-f', 'lavfi', '-t', num(info.duration), '-i', `color=c=black:s=${size.width}x${size.height}:r=${rate}`);
        label = `${extra++}:v`;
      }
      concatInputs.push(label ?? `${n}:v`);
    }
    if (wantsSound) {
      if (info.audio) {
        const label = graph.label('a');
        graph.chain([`${n}:${info.audio.index}`], ['aresample=48000', 'aformat=sample_fmts=fltp:channel_layouts=stereo'], [label]);
        concatInputs.push(label);
      } else {
        inputs.push('-f', 'lavfi', '-t', num(info.duration), '-i', 'anullsrc=r=48000:cl=stereo');
        concatInputs.push(`${extra++}:a`);
      }
    }
  });
  const joinedPicture = wantsPicture ? graph.label('v') : undefined;
  const joinedSound = wantsSound ? graph.label('a') : undefined;
  graph.chain(
    concatInputs,
    [`concat=n=${files.length}:v=${wantsPicture ? 1 : 0}:a=${wantsSound ? 1 : 0}`],
    [...(joinedPicture ? [joinedPicture] : []), ...(joinedSound ? [joinedSound] : [])],
  );

  const maps: string[] = [];
  const opts: string[] = [];
  let encoder: PictureEncoder | undefined;
  if (wantsPicture && joinedPicture) {
    encoder = pictureEncoder({ settings: s, container, info: pictureSource, caps, chipAllowed: chip, duration: total, toneMapped: false });
    const pipe = new Pipe(graph, joinedPicture);
    pipe.add(...encoder.tail);
    maps.push('-map', `[${pipe.end('v') ?? joinedPicture}]`);
    opts.push(...encoder.args);
    inputs.unshift(...encoder.global);
  } else {
    opts.push('-vn');
  }
  if (wantsSound && joinedSound) {
    let soundLabel = joinedSound;
    if (s.loudness) {
      soundLabel = graph.label('a');
      graph.chain([joinedSound], [loudnormFilter(s, '')], [soundLabel]);
      notes.push('Joined files are evened out in one pass.');
    }
    maps.push('-map', `[${soundLabel}]`);
    opts.push(...soundArgs(s, container, caps));
  } else {
    opts.push('-an');
  }
  return {
    steps: [{
      label: 'Joining',
      args: [...inputs, '-filter_complex', graph.text(), ...maps, ...opts, ...metadataArgs(s.metadata, container), OUT],
      duration: total,
      weight: encoderWeight(encoder?.name, encoder?.chip ?? false, total),
    }],
    files: [],
    duration: total,
    encoder: encoder?.name ?? '',
    hardware: encoder?.chip ?? false,
  };
}

// ---------------------------------------------------------------------------------------------
// Pictures out of a file

function pictureCodecArgs(s: ConvertSettings, caps: Capabilities): string[] {
  switch (s.container) {
    case 'png': return ['-c:v', 'png'];
    case 'webp':
      if (!hasEncoder(caps, 'libwebp')) throw new ConvertError('This copy of the video engine cannot write WebP.');
      return ['-c:v', 'libwebp', '-quality', '90'];
    default: return ['-c:v', 'mjpeg', '-q:v', '2'];
  }
}

function pictureFormat(s: ConvertSettings): string {
  return s.container === 'png' ? 'format=rgb24' : s.container === 'webp' ? 'format=yuv420p' : 'format=yuvj444p';
}

function turnFilters(rotate: ConvertSettings['rotate']): string[] {
  switch (rotate) {
    case 0: return [];
    case 90: return ['transpose=clock'];
    case 180: return ['hflip', 'vflip'];
    case 270: return ['transpose=cclock'];
  }
}

function planPoster(file: ConvertFile, s: ConvertSettings, caps: Capabilities): Built {
  const info = file.info;
  const video = info.video;
  if (!video) throw new ConvertError('This file has no picture.');
  const best = s.still.at === 'best';
  const at = s.still.at === 'best' ? info.duration / 3 : clamp(s.still.at, 0, Math.max(0, info.duration - 0.05));
  const filters = [...(best ? ['thumbnail=n=90'] : []), ...turnFilters(s.rotate)];
  if (s.size) {
    const out = outputSize(displaySize(info, { rotate: s.rotate, crop: undefined }), s.size);
    filters.push(`scale=${out.width}:${out.height}:flags=lanczos`);
  }
  filters.push(pictureFormat(s));
  const codec = pictureCodecArgs(s, caps);
  return {
    steps: [{
      label: 'Saving the picture',
      args: [
        ...(at > 0 ? ['-ss', num(at)] : []), '-i', file.path, '-map', `0:${video.index}`, '-vf', filters.join(','),
        '-frames:v', '1', ...codec, '-update', '1', '-map_metadata', '-1', '-f', 'image2', OUT,
      ],
      duration: 0,
      weight: 1,
    }],
    files: [], duration: 0, encoder: codec[1] ?? '', hardware: false,
  };
}

function planSheet(file: ConvertFile, s: ConvertSettings, caps: Capabilities): Built {
  const info = file.info;
  const video = info.video;
  if (!video) throw new ConvertError('This file has no picture.');
  const columns = clamp(Math.round(s.sheet.columns), 1, 12);
  const rows = clamp(Math.round(s.sheet.rows), 1, 12);
  const n = columns * rows;
  const L = Math.max(0.1, info.duration);
  const tile = even(clamp(s.sheet.tileWidth, 80, 1920));
  const interval = info.keyframeInterval;
  const keysOnly = interval !== undefined && interval > 0 && L / n > 2 * interval;
  const codec = pictureCodecArgs(s, caps);
  const format = s.container === 'jpg' ? 'yuvj444p' : 'rgb24';
  return {
    steps: [{
      label: 'Making the contact sheet',
      args: [
        ...(keysOnly ? ['-skip_frame', 'nokey'] : []),
        '-ss', num(L / (2 * n)), '-i', file.path, '-map', `0:${video.index}`,
        '-vf', `fps=fps=${num(n / L)},scale=${tile}:-2:flags=lanczos,tile=${columns}x${rows}:padding=8:margin=16:color=0x121418,format=${format}`,
        '-frames:v', '1', '-fps_mode', 'passthrough', ...codec, '-update', '1', '-map_metadata', '-1', '-f', 'image2', OUT,
      ],
      duration: 0,
      weight: (keysOnly ? 0.02 : 0.2) * L,
    }],
    files: [], duration: 0, encoder: codec[1] ?? '', hardware: false,
  };
}

// ---------------------------------------------------------------------------------------------
// Pictures into a video

function planImages(
  files: readonly ConvertFile[], s: ConvertSettings, container: Container, caps: Capabilities, chip: boolean,
): Built {
  const first = files[0]?.info;
  const last = files[files.length - 1];
  if (!first || !last) throw new ConvertError('Add a file first.');
  const rate = s.images.fps;
  const f = rate.den / rate.num;
  const list = [
    'ffconcat version 1.0',
    ...files.flatMap((file) => [concatEntry(file.path), `duration ${num(f)}`]),
    concatEntry(last.path),
  ].join('\n');
  const length = files.length * f;
  const size = outputSize(displaySize(first, { crop: undefined, rotate: 0 }), s.size);
  const graph = new GraphBuilder();
  const pipe = new Pipe(graph, '0:v');
  pipe.add(...imagesFitFilters(s.size?.fit ?? 'bars', size), `fps=${rateText(rate)}`);
  const stripped = metadataArgs('strip', container);
  const input = ['-f', 'concat', '-safe', '0', '-i', 'frames.txt'];
  const files_: FileIn[] = [{ name: 'frames.txt', text: `${list}\n` }];
  if (isStill(container)) {
    const output = stillOutput(pipe, container, s, first, caps);
    const label = pipe.end('v') ?? '0:v';
    return {
      steps: [{
        label: 'Making the animation',
        args: [...input, '-filter_complex', graph.text(), '-map', `[${label}]`, ...output.args, '-an', '-t', num(length), ...stripped, OUT],
        duration: length,
        weight: length,
      }],
      files: files_, duration: length, encoder: output.encoder, hardware: false,
    };
  }
  const silent = { ...s, audio: { ...s.audio, codec: 'none' as const } };
  const encoder = pictureEncoder({ settings: silent, container, info: first, caps, chipAllowed: chip, duration: length, toneMapped: false });
  pipe.add(...encoder.tail);
  const label = pipe.end('v') ?? '0:v';
  return {
    steps: [{
      label: 'Making the video',
      args: [...encoder.global, ...input, '-filter_complex', graph.text(), '-map', `[${label}]`, ...encoder.args, '-an', '-t', num(length), ...stripped, OUT],
      duration: length,
      weight: encoderWeight(encoder.name, encoder.chip, length),
    }],
    files: files_, duration: length, encoder: encoder.name, hardware: encoder.chip,
  };
}

