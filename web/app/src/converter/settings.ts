// What the user asks of a conversion, its defaults, and the presets that fill it in.
import { ConvertError } from './errors';
import type { Rational } from './info';

export type ContainerKey =
  | 'mp4' | 'mov' | 'mkv' | 'webm' | 'avi' | 'mxf'
  | 'gif' | 'webp' | 'apng'
  | 'png' | 'jpg' | 'tiff'
  | 'm4a' | 'mp3' | 'wav' | 'aiff' | 'flac' | 'opus';
export type VideoCodecKey = 'copy' | 'h264' | 'hevc' | 'av1' | 'vp9' | 'prores' | 'dnxhr' | 'cineform' | 'mjpeg' | 'ffv1' | 'none';
export type AudioCodecKey = 'copy' | 'aac' | 'opus' | 'mp3' | 'flac' | 'alac' | 'pcm16' | 'pcm24' | 'none';
export type ProresProfile = 'proxy' | 'lt' | 'standard' | 'hq' | '4444' | '4444xq';
export type DnxhrProfile = 'lb' | 'sq' | 'hq' | 'hqx' | '444';
export type CineformQuality = 'film' | 'high' | 'medium';
export type EncoderSpeed = 'fast' | 'balanced' | 'small';
export type Fit = 'fit' | 'bars' | 'blur' | 'crop' | 'smart' | 'stretch';
export type Operation = 'convert' | 'merge' | 'poster' | 'sheet' | 'images';

export type Quality =
  | { readonly mode: 'crf'; readonly value: number }
  | { readonly mode: 'bitrate'; readonly kbps: number }
  | { readonly mode: 'size'; readonly megabytes: number };

export interface VideoSettings {
  readonly codec: VideoCodecKey;
  readonly quality: Quality;
  readonly speed: EncoderSpeed;
  readonly tenBit: boolean;
  readonly prores: ProresProfile;
  readonly dnxhr: DnxhrProfile;
  readonly cineform: CineformQuality;
  readonly alpha: boolean;
  readonly hardware: boolean;
}

export interface AudioSettings {
  readonly codec: AudioCodecKey;
  readonly kbps: number;
  readonly sampleRate?: number;
  readonly channels?: number;
}

export interface ConvertSettings {
  /** A container key; text because settings may arrive from storage unchecked. */
  readonly container: string;
  readonly video: VideoSettings;
  readonly audio: AudioSettings;
  readonly size?: { readonly width: number; readonly height: number; readonly fit: Fit };
  readonly crop?: { readonly x: number; readonly y: number; readonly width: number; readonly height: number };
  readonly rotate: 0 | 90 | 180 | 270;
  readonly flipH: boolean;
  readonly flipV: boolean;
  readonly fps?: { readonly rate: Rational; readonly smooth: boolean };
  readonly deinterlace: 'auto' | 'on' | 'off';
  readonly denoise: 'off' | 'light' | 'strong';
  readonly stabilise: boolean;
  readonly toneMap: 'auto' | 'on' | 'off';
  readonly speed: number;
  readonly trim?: { readonly start: number; readonly end: number };
  readonly cut: 'exact' | 'fast' | 'smart';
  readonly metadata: 'keep' | 'strip';
  readonly loudness?: { readonly target: number; readonly truePeak: number };
  readonly subtitles?: { readonly path: string; readonly mode: 'burn' | 'add'; readonly language?: string };
  readonly replaceAudio?: string;
  readonly gif: { readonly colours: number; readonly dither: 'smooth' | 'pattern' | 'none'; readonly loop: boolean };
  readonly still: { readonly at: 'best' | number };
  readonly sheet: { readonly columns: number; readonly rows: number; readonly tileWidth: number };
  readonly images: { readonly fps: Rational };
}

export const DEFAULT_SETTINGS: ConvertSettings = {
  container: 'mp4',
  video: {
    codec: 'h264',
    quality: { mode: 'crf', value: 20 },
    speed: 'balanced',
    tenBit: false,
    prores: 'hq',
    dnxhr: 'hq',
    cineform: 'film',
    alpha: false,
    hardware: true,
  },
  audio: { codec: 'aac', kbps: 192 },
  rotate: 0,
  flipH: false,
  flipV: false,
  deinterlace: 'auto',
  denoise: 'off',
  stabilise: false,
  toneMap: 'auto',
  speed: 1,
  cut: 'exact',
  metadata: 'keep',
  gif: { colours: 256, dither: 'smooth', loop: true },
  still: { at: 'best' },
  sheet: { columns: 4, rows: 4, tileWidth: 360 },
  images: { fps: { num: 24, den: 1 } },
};

export type PresetId = 'smaller' | 'social' | 'archive' | 'prores' | 'web' | 'gif' | 'audio';

export interface Preset {
  readonly id: PresetId;
  readonly name: string;
  readonly description: string;
  readonly icon: string;
  /** The preset's own settings, laid over the defaults. */
  readonly make: (d: ConvertSettings) => ConvertSettings;
}

const lossy = (d: ConvertSettings, codec: 'hevc' | 'h264', crf: number): VideoSettings => ({
  ...d.video,
  codec,
  quality: { mode: 'crf', value: crf },
  tenBit: false,
  alpha: false,
});

export const PRESETS = [
  {
    id: 'smaller', name: 'Smaller file', description: 'HEVC, up to 1080p', icon: 'download',
    make: (d) => ({ ...d, container: 'mp4', video: lossy(d, 'hevc', 24), audio: { codec: 'aac', kbps: 128 }, size: { width: 1920, height: 1080, fit: 'fit' } }),
  },
  {
    id: 'social', name: 'Social ready', description: 'Upright, 30 fps, even sound', icon: 'short-video',
    make: (d) => ({
      ...d, container: 'mp4', video: lossy(d, 'h264', 19), audio: { codec: 'aac', kbps: 192 },
      size: { width: 1080, height: 1920, fit: 'smart' }, fps: { rate: { num: 30, den: 1 }, smooth: false },
      loudness: { target: -14, truePeak: -1 },
    }),
  },
  {
    id: 'archive', name: 'Archive master', description: 'Lossless FFV1 and FLAC', icon: 'lock',
    make: (d) => ({ ...d, container: 'mkv', video: { ...d.video, codec: 'ffv1', hardware: false }, audio: { codec: 'flac', kbps: 0 }, metadata: 'keep' }),
  },
  {
    id: 'prores', name: 'Edit-friendly ProRes', description: 'ProRes 422 HQ, PCM sound', icon: 'film',
    make: (d) => ({ ...d, container: 'mov', video: { ...d.video, codec: 'prores', prores: 'hq', alpha: false }, audio: { codec: 'pcm24', kbps: 0 } }),
  },
  {
    id: 'web', name: 'Web', description: 'H.264, plays at once', icon: 'play-box',
    make: (d) => ({ ...d, container: 'mp4', video: lossy(d, 'h264', 23), audio: { codec: 'aac', kbps: 160 }, size: { width: 1920, height: 1080, fit: 'fit' } }),
  },
  {
    id: 'gif', name: 'GIF', description: '480 wide, 15 fps', icon: 'sticker',
    make: (d) => ({
      ...d, container: 'gif', video: { ...d.video, codec: 'none' }, audio: { codec: 'none', kbps: 0 },
      size: { width: 480, height: 0, fit: 'fit' }, fps: { rate: { num: 15, den: 1 }, smooth: false },
      gif: { colours: 256, dither: 'smooth', loop: true },
    }),
  },
  {
    id: 'audio', name: 'Sound only', description: 'M4A, no picture', icon: 'music',
    make: (d) => ({ ...d, container: 'm4a', video: { ...d.video, codec: 'none' }, audio: { codec: 'aac', kbps: 256 } }),
  },
] as const satisfies readonly Preset[];

/**
 * The preset laid over the defaults, keeping what belongs to the file rather than to the
 * format: the cut, subtitles, replacement sound, tags, turns and crop.
 */
export function applyPreset(id: string, base: ConvertSettings): ConvertSettings {
  const preset = PRESETS.find((p) => p.id === id);
  if (!preset) throw new ConvertError('That preset does not exist.');
  const made: ConvertSettings = preset.make(DEFAULT_SETTINGS);
  const { trim: _t, subtitles: _s, replaceAudio: _r, crop: _c, ...rest } = made;
  return {
    ...rest,
    ...(base.trim ? { trim: base.trim } : {}),
    ...(base.subtitles ? { subtitles: base.subtitles } : {}),
    ...(base.replaceAudio !== undefined ? { replaceAudio: base.replaceAudio } : {}),
    ...(base.crop ? { crop: base.crop } : {}),
    cut: base.cut,
    metadata: base.metadata,
    rotate: base.rotate,
    flipH: base.flipH,
    flipV: base.flipV,
  };
}
