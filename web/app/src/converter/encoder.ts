// The arguments that choose and tune the picture and sound encoders, and the muxer's own.
import { hasEncoder, type Capabilities } from './capabilities';
import { ConvertError } from './errors';
import type { MediaFileInfo } from './info';
import { clamp, num } from './numbers';
import { countOf } from '../kit/count';
import type { ConvertSettings } from './settings';
import {
  CINEFORM_QUALITIES, DNXHR_PROFILES, ENCODER_SPEEDS, findAudioCodec, findVideoCodec, PRORES_PROFILES,
  type Container,
} from './tables';

export interface PictureEncoder {
  readonly name: string;
  readonly chip: boolean;
  /** Output options after the picture's map. */
  readonly args: readonly string[];
  /** The filters that end the picture chain: the pixel format and a graphics-chip upload. */
  readonly tail: readonly string[];
  readonly twoPass?: 'x264' | 'x265' | 'vpx';
  /** Options written before the inputs (a graphics-chip device). */
  readonly global: readonly string[];
}

/** The output keeps HDR when the picture is copied or encoded in a form that carries it. */
export function keepsHdr(s: ConvertSettings): boolean {
  switch (s.video.codec) {
    case 'copy': case 'prores': case 'ffv1': case 'cineform':
      return true;
    case 'dnxhr':
      return s.video.dnxhr === 'hqx' || s.video.dnxhr === '444';
    case 'hevc': case 'av1': case 'vp9':
      return s.video.tenBit;
    case 'h264': case 'mjpeg': case 'none':
      return false;
  }
}

/** Sound kb/s the file will carry, for aiming a picture at a file size. */
export function soundKbps(s: ConvertSettings, info: MediaFileInfo | undefined): number {
  const codec = s.audio.codec;
  switch (codec) {
    case 'none':
      return 0;
    case 'copy':
      return info?.audio?.bitrate ? info.audio.bitrate / 1000 : 192;
    case 'aac': case 'opus': case 'mp3':
      return s.audio.kbps;
    case 'pcm16': case 'pcm24': case 'flac': case 'alac': {
      const rate = s.audio.sampleRate ?? (info?.audio?.sampleRate || 48000);
      const channels = s.audio.channels ?? (info?.audio?.channels || 2);
      const pcm = (rate * channels * (codec === 'pcm24' ? 24 : 16)) / 1000;
      return codec === 'flac' || codec === 'alac' ? pcm * 0.6 : pcm;
    }
  }
}

type Family = 'x264' | 'x265' | 'svt' | 'aom' | 'vpx' | 'vt' | 'nvenc' | 'qsv' | 'amf' | 'vaapi' | 'other';

function family(name: string): Family {
  if (name === 'libx264') return 'x264';
  if (name === 'libx265') return 'x265';
  if (name === 'libsvtav1') return 'svt';
  if (name === 'libaom-av1') return 'aom';
  if (name === 'libvpx-vp9') return 'vpx';
  for (const f of ['videotoolbox', 'nvenc', 'qsv', 'amf', 'vaapi'] as const) {
    if (name.endsWith(`_${f}`)) return f === 'videotoolbox' ? 'vt' : f;
  }
  return 'other';
}

function qualityArgs(name: string, s: ConvertSettings, info: MediaFileInfo | undefined, duration: number): string[] {
  const q = s.video.quality;
  const fam = family(name);
  if (q.mode === 'crf') {
    const e = clamp(q.value, 0, 51);
    const r = String(Math.round(e));
    switch (fam) {
      case 'x264': return ['-crf', num(e)];
      case 'x265': return ['-crf', num(clamp(e + 4, 0, 51))];
      case 'svt': return ['-crf', String(Math.round(clamp(1.2 * e + 4, 1, 63)))];
      case 'aom': return ['-crf', String(Math.round(clamp(1.2 * e + 4, 1, 63))), '-b:v', '0'];
      case 'vpx': return ['-crf', String(Math.round(clamp(1.2 * e + 3, 0, 63))), '-b:v', '0'];
      case 'vt': return ['-q:v', String(Math.round(clamp(100 - 2.2 * e, 1, 100)))];
      case 'nvenc': return ['-rc', 'vbr', '-cq', r, '-b:v', '0'];
      case 'qsv': return ['-global_quality', r];
      case 'amf': return ['-rc', 'cqp', '-qp_i', r, '-qp_p', r, '-qp_b', r];
      case 'vaapi': return ['-rc_mode', 'CQP', '-qp', r];
      case 'other': return [];
    }
  }
  let k: number;
  if (q.mode === 'bitrate') {
    k = q.kbps;
  } else {
    // A length ffprobe could not tell leaves nothing to divide the size by.
    if (!(duration > 0)) throw new ConvertError('The length of this file is unknown, so it cannot be aimed at a file size.');
    const sound = soundKbps(s, info);
    k = Math.floor(((q.megabytes * 8_000_000) / 1000 / duration) * 0.97 - sound);
    if (k < 50) {
      const least = Math.ceil(((60 + sound) * duration) / 8 / 1000);
      throw new ConvertError(`That target is too small for ${countOf(Math.round(duration), 'second', 'seconds')}. Try at least ${least} MB.`);
    }
  }
  return ['-b:v', `${num(k)}k`, '-maxrate', `${Math.round(1.5 * k)}k`, '-bufsize', `${Math.round(2 * k)}k`];
}

const FFV1_SOURCE = /^(yuva?4(20|22|44)p(9|10|12|16)?(le)?|gbra?p(9|10|12|16)?(le)?|gray(10|12|16)(le)?)$/;

export interface EncoderAsk {
  readonly settings: ConvertSettings;
  readonly container: Container;
  readonly info: MediaFileInfo | undefined;
  readonly caps: Capabilities;
  readonly chipAllowed: boolean;
  readonly duration: number;
  readonly toneMapped: boolean;
}

export function pictureEncoder(ask: EncoderAsk): PictureEncoder {
  const { settings: s, container, info, caps } = ask;
  const codec = findVideoCodec(s.video.codec);
  if (!codec || codec.key === 'copy') throw new ConvertError('This copy of the video engine cannot write that picture.');
  const hdrKept = !!info?.video?.hdr && !ask.toneMapped && keepsHdr(s);
  const tenBit = s.video.tenBit || (hdrKept && codec.tenBit);
  const alpha = s.video.alpha;
  const speed = s.video.speed;
  const inMp4 = container.key === 'mp4' || container.key === 'mov';

  const tryChip = ask.chipAllowed && s.video.hardware && !alpha && !(tenBit && codec.key === 'h264');
  const chip = tryChip ? codec.chip.find((e) => hasEncoder(caps, e)) : undefined;
  if (chip) {
    const fam = family(chip);
    if (codec.key === 'prores') {
      const profile = PRORES_PROFILES[s.video.prores];
      return {
        name: chip, chip: true, global: [],
        args: ['-c:v', chip, '-profile:v', profile.chip, '-allow_sw', '0'],
        tail: [`format=${profile.alpha ? 'p410le' : 'p210le'}`],
      };
    }
    const args = ['-c:v', chip, ...qualityArgs(chip, s, info, ask.duration)];
    if (fam === 'nvenc') args.push('-preset', ENCODER_SPEEDS.nvenc[speed]);
    if (tenBit && codec.key === 'hevc') args.push('-profile:v', 'main10');
    if (fam === 'vt') args.push('-allow_sw', '0');
    if (codec.key === 'hevc' && inMp4) args.push('-tag:v', 'hvc1');
    const deep = tenBit && codec.key !== 'h264';
    if (fam === 'vaapi') {
      // The upload needs a device to upload to; the render node is the only one allowed.
      return {
        name: chip, chip: true, args, global: ['-vaapi_device', '/dev/dri/renderD128'],
        tail: [deep ? 'format=p010' : 'format=nv12', 'hwupload'],
      };
    }
    const pix = deep ? 'p010le' : fam === 'qsv' ? 'nv12' : 'yuv420p';
    return { name: chip, chip: true, args, global: [], tail: [`format=${pix}`] };
  }

  const name = codec.software.find((e) => hasEncoder(caps, e));
  if (!name) throw new ConvertError(`This copy of the video engine cannot write ${codec.label}.`);
  const sized = s.video.quality.mode === 'size';
  const x26xPix = tenBit ? 'yuv420p10le' : 'yuv420p';
  const plain = (args: string[], pix: string, twoPass?: PictureEncoder['twoPass']): PictureEncoder => ({
    name, chip: false, args, global: [], tail: [`format=${pix}`], ...(twoPass ? { twoPass } : {}),
  });
  switch (name) {
    case 'libx264': {
      const args = ['-c:v', name, ...qualityArgs(name, s, info, ask.duration), '-preset', ENCODER_SPEEDS.x264[speed]];
      if (tenBit) args.push('-profile:v', 'high10');
      return plain(args, x26xPix, sized ? 'x264' : undefined);
    }
    case 'libx265': {
      const params = ['log-level=error', ...(hdrKept ? ['hdr10-opt=1', 'repeat-headers=1'] : [])].join(':');
      const args = ['-c:v', name, ...qualityArgs(name, s, info, ask.duration), '-preset', ENCODER_SPEEDS.x264[speed]];
      if (tenBit) args.push('-profile:v', 'main10');
      args.push('-x265-params', params);
      if (inMp4) args.push('-tag:v', 'hvc1');
      return plain(args, x26xPix, sized ? 'x265' : undefined);
    }
    case 'libsvtav1':
      return plain(['-c:v', name, ...qualityArgs(name, s, info, ask.duration), '-preset', ENCODER_SPEEDS.svt[speed]], x26xPix);
    case 'libaom-av1':
      return plain(
        ['-c:v', name, ...qualityArgs(name, s, info, ask.duration), '-cpu-used', ENCODER_SPEEDS.aom[speed], '-row-mt', '1'],
        x26xPix,
      );
    case 'libvpx-vp9': {
      const args = ['-c:v', name, ...qualityArgs(name, s, info, ask.duration), '-deadline', 'good',
        '-cpu-used', ENCODER_SPEEDS.vpx[speed], '-row-mt', '1'];
      if (tenBit) args.push('-profile:v', '2');
      return plain(args, alpha ? 'yuva420p' : tenBit ? 'yuv420p10le' : 'yuv420p', sized ? 'vpx' : undefined);
    }
    case 'prores_ks': {
      const key = alpha && !PRORES_PROFILES[s.video.prores].alpha ? '4444' : s.video.prores;
      const profile = PRORES_PROFILES[key];
      const args = ['-c:v', name, '-profile:v', String(profile.number), '-vendor', 'apl0'];
      if (alpha) args.push('-alpha_bits', '16');
      return plain(args, alpha ? 'yuva444p10le' : profile.alpha ? 'yuv444p10le' : 'yuv422p10le');
    }
    case 'dnxhd': {
      const profile = DNXHR_PROFILES[s.video.dnxhr];
      return plain(['-c:v', name, '-profile:v', `dnxhr_${s.video.dnxhr}`], profile.pixFmt);
    }
    case 'cfhd':
      return plain(['-c:v', name, '-quality', String(CINEFORM_QUALITIES[s.video.cineform].value)], alpha ? 'gbrap12le' : 'yuv422p10le');
    case 'mjpeg': {
      const q = s.video.quality.mode === 'crf' ? s.video.quality.value : 18;
      return plain(['-c:v', name, '-q:v', String(Math.round(clamp(q / 6, 2, 31)))], 'yuvj422p');
    }
    case 'ffv1': {
      const source = info?.video?.pixFmt ?? '';
      const sourceAlpha = source.startsWith('yuva') || source.startsWith('gbrap');
      const pix = FFV1_SOURCE.test(source) && (!alpha || sourceAlpha)
        ? source
        : alpha ? 'yuva444p' : tenBit ? 'yuv422p10le' : 'yuv420p';
      return plain(['-c:v', name, '-level', '3', '-g', '1', '-slices', '16', '-slicecrc', '1'], pix);
    }
  }
  return plain(['-c:v', name], 'yuv420p');
}

/** Encoder's share of a job's time for d seconds of media. */
export function encoderWeight(name: string | undefined, chip: boolean, d: number): number {
  if (!name) return 0.3 * d;
  if (chip) return 0.5 * d;
  if (/svtav1|aom|vpx|x265/.test(name)) return 2.5 * d;
  return d;
}

/** Sound output options; nothing for no sound. */
export function soundArgs(s: ConvertSettings, container: Container, caps: Capabilities): string[] {
  const codec = findAudioCodec(s.audio.codec);
  if (!codec || s.audio.codec === 'none') return [];
  if (codec.key === 'copy') return ['-c:a', 'copy'];
  if (!hasEncoder(caps, codec.encoder)) throw new ConvertError(`This copy of the video engine cannot write ${codec.label}.`);
  let encoder: string = codec.encoder;
  if (container.key === 'aiff') encoder = codec.key === 'pcm24' ? 'pcm_s24be' : codec.key === 'pcm16' ? 'pcm_s16be' : encoder;
  const args = ['-c:a', encoder];
  if (codec.lossy) args.push('-b:a', `${num(s.audio.kbps)}k`);
  if (codec.key === 'flac') args.push('-compression_level', '8');
  // ffmpeg 5.1's MP4 writer still calls FLAC experimental and refuses it without this.
  if (codec.key === 'flac' && container.key === 'mp4') args.push('-strict', 'experimental');
  if (s.audio.sampleRate !== undefined) args.push('-ar', num(s.audio.sampleRate));
  else if (container.key === 'mxf' || s.loudness) args.push('-ar', '48000');
  if (s.audio.channels !== undefined) args.push('-ac', num(s.audio.channels));
  if (container.key === 'mp3') args.push('-id3v2_version', '3');
  return args;
}

/** Tags, chapters and the muxer, read from input `n`. */
export function metadataArgs(mode: 'keep' | 'strip', container: Container, n = 0): string[] {
  const args = mode === 'strip'
    ? ['-map_metadata', '-1', '-map_metadata:s', '-1', '-map_chapters', '-1',
      '-fflags', '+bitexact', '-flags:v', '+bitexact', '-flags:a', '+bitexact']
    : ['-map_metadata', String(n), '-map_chapters', String(n)];
  if (container.key === 'mp4' || container.key === 'mov' || container.key === 'm4a') args.push('-movflags', '+faststart');
  if (container.key === 'wav') args.push('-rf64', 'auto');
  args.push('-f', container.muxer);
  return args;
}
