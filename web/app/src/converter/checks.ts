// Everything that makes a conversion impossible, found before any step is planned.
import {
  audioCodecAvailable, containerAvailable, hasFilter, videoCodecAvailable, type Capabilities,
} from './capabilities';
import type { MediaFileInfo } from './info';
import type { ConvertSettings, Operation } from './settings';
import { findAudioCodec, findContainer, findVideoCodec, PRORES_PROFILES, type Container } from './tables';

export interface ConvertFile {
  readonly path: string;
  readonly info: MediaFileInfo;
}

const PICTURE_OUTPUTS = ['jpg', 'png', 'webp'];
const TRACK_SUBTITLES = ['mp4', 'mov', 'mkv', 'webm'];

/** The picture is copied into a container that holds pictures. */
export function copiesPicture(settings: ConvertSettings, container: Container): boolean {
  return container.kind === 'video' && settings.video.codec === 'copy';
}

/** The picture the user asked for changes in any way, so it cannot be copied. */
export function changesPicture(s: ConvertSettings, info: MediaFileInfo): boolean {
  const order = info.video?.fieldOrder;
  return !!s.size || !!s.crop || s.rotate !== 0 || s.flipH || s.flipV || !!s.fps ||
    s.deinterlace === 'on' ||
    (s.deinterlace === 'auto' && (order === 'top first' || order === 'bottom first')) ||
    s.denoise !== 'off' || s.stabilise || s.toneMap === 'on' || s.speed !== 1 ||
    s.subtitles?.mode === 'burn';
}

export function changesSound(s: ConvertSettings): boolean {
  return !!s.loudness || s.speed !== 1 || s.audio.sampleRate !== undefined || s.audio.channels !== undefined;
}

/** The distinct problems of this job, in the order the user should meet them. */
export function checkConvert(
  op: Operation, files: readonly ConvertFile[], s: ConvertSettings, caps: Capabilities,
): string[] {
  const container = findContainer(s.container);
  if (!container) return ['That format is not supported.'];
  if (files.length === 0) return ['Add a file first.'];
  const out: string[] = [];
  const add = (m: string) => {
    if (!out.includes(m)) out.push(m);
  };
  const label = container.label;

  if (op === 'merge' && files.length < 2) add('Joining needs two files or more.');
  if (op === 'poster' || op === 'sheet') {
    if (!PICTURE_OUTPUTS.includes(container.key)) add('Pictures are saved as JPEG, PNG or WebP.');
    if (!files[0]?.info.video) add('This file has no picture.');
    return out;
  }
  if (op === 'images') {
    if (files.some((f) => f.info.kind !== 'image')) add('Frames to video takes pictures only.');
    if (container.kind === 'audio' || container.kind === 'sequence') add('Pick a video or animation format.');
  }

  if (!containerAvailable(container, caps)) add(`This copy of the video engine cannot write ${label}.`);

  const vc = findVideoCodec(s.video.codec);
  const ac = findAudioCodec(s.audio.codec);
  if (container.kind === 'video' || container.kind === 'audio') {
    // Whether a copy fits depends on each file's own codec, so the per-file checks judge it.
    if (s.video.codec !== 'copy' && !(container.video as readonly string[]).includes(s.video.codec)) {
      add(`${label} cannot hold ${vc?.label ?? 'that picture'}.`);
    }
    if (s.audio.codec !== 'copy' && !(container.audio as readonly string[]).includes(s.audio.codec)) {
      add(`${label} cannot hold ${ac?.label ?? 'that sound'}.`);
    }
    if (!videoCodecAvailable(s.video.codec, caps)) add(`This copy of the video engine cannot write ${vc?.label ?? 'that picture'}.`);
    if (!audioCodecAvailable(s.audio.codec, caps)) add(`This copy of the video engine cannot write ${ac?.label ?? 'that sound'}.`);
  }

  if (vc && vc.key !== 'copy') {
    if (s.video.tenBit && !vc.tenBit) add(`${vc.label} here is 8-bit only.`);
    if (s.video.alpha && !vc.alpha) add(`${vc.label} cannot keep transparency. Use ProRes 4444, VP9, FFV1 or CineForm.`);
    if (vc.key === 'prores' && s.video.alpha && !PRORES_PROFILES[s.video.prores].alpha) {
      add('Transparency needs ProRes 4444 or 4444 XQ.');
    }
    if (vc.key === 'vp9' && s.video.alpha && container.key !== 'webm' && container.key !== 'mkv') {
      add('Transparent VP9 goes in WebM or MKV.');
    }
  }

  if (!(s.speed >= 0.25 && s.speed <= 4)) add('Speed goes from a quarter to four times.');
  if (s.trim && !(s.trim.end > s.trim.start)) add('The end of the cut must come after its start.');

  if (s.size) {
    const { width, height, fit } = s.size;
    if (!(width >= 0 && height >= 0 && width <= 8192 && height <= 8192) || (width === 0 && height === 0)) {
      add('That frame size is not possible.');
    } else if (fit !== 'fit' && (width === 0 || height === 0)) {
      add('Give a width and a height for that fit.');
    }
  }
  if (s.video.quality.mode === 'size' && !(s.video.quality.megabytes > 0)) add('Give a target size above zero.');

  if (s.subtitles?.mode === 'add' && !TRACK_SUBTITLES.includes(container.key)) {
    add(`${label} cannot hold subtitles. Burn them in, or use MP4, MOV, MKV or WebM.`);
  }
  if (s.subtitles?.mode === 'burn' && !hasFilter(caps, 'subtitles')) add('This copy of the video engine cannot draw subtitles.');
  if (s.toneMap === 'on' && !hasFilter(caps, 'zscale')) add('This copy of the video engine cannot tone map HDR.');

  if (op !== 'merge' && op !== 'images') {
    for (const file of files) for (const m of fileProblems(file.info, s, container)) add(m);
  }
  return out;
}

function fileProblems(info: MediaFileInfo, s: ConvertSettings, container: Container): string[] {
  const out: string[] = [];
  const label = container.label;
  const wantsPicture = container.kind === 'animation' || (container.kind === 'video' && s.video.codec !== 'none');
  if (wantsPicture && !info.video) out.push(`${info.name} has no picture.`);
  if (container.kind === 'audio' && !info.audio && s.replaceAudio === undefined) out.push(`${info.name} has no sound.`);

  const copyPicture = copiesPicture(s, container);
  if (copyPicture && info.video) {
    if (changesPicture(s, info)) {
      out.push('Changing the picture needs a re-encode. Pick a codec instead of Copy.');
    } else if (container.copiesVideo && !container.copiesVideo.includes(info.video.codec)) {
      out.push(`${label} cannot hold this file's ${info.video.codec.toUpperCase()} picture as it is.`);
    }
  }
  const copySound = s.audio.codec === 'copy' && container.kind !== 'animation' && container.kind !== 'sequence';
  if (copySound && (info.audio || s.replaceAudio !== undefined)) {
    if (changesSound(s)) {
      out.push('Changing the sound needs a re-encode. Pick a sound codec instead of Copy.');
    } else if (info.audio && s.replaceAudio === undefined && !copiesSound(container, info.audio.codec)) {
      out.push(`${label} cannot hold this file's ${info.audio.codec.toUpperCase()} sound as it is.`);
    }
  }

  if (s.trim) {
    if (info.duration > 0 && s.trim.start >= info.duration) out.push(`The cut starts after the end of ${info.name}.`);
    const codec = info.video?.codec;
    if (s.cut === 'smart' && copyPicture && codec !== undefined && codec !== 'h264' && codec !== 'hevc') {
      out.push('Smart cut works on H.264 and HEVC. Use a fast cut or re-encode.');
    }
    const realCodec = s.video.codec !== 'copy' && s.video.codec !== 'none';
    if (s.cut !== 'exact' && realCodec) out.push('Fast and smart cuts copy the picture. Pick Copy, or use an exact cut.');
    if (s.cut === 'exact' && copyPicture) {
      out.push('An exact cut re-encodes the picture. Pick a codec, or use a fast or smart cut.');
    }
  }
  return out;
}

export function copiesSound(container: Container, codec: string): boolean {
  if (container.copiesAudio) return container.copiesAudio.includes(codec);
  return container.kind === 'video';
}
