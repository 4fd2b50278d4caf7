// The catalogues the planner chooses from: containers, picture and sound codecs, encoder
// profiles and speeds.
import type {
  AudioCodecKey, CineformQuality, ContainerKey, DnxhrProfile, EncoderSpeed, ProresProfile, VideoCodecKey,
} from './settings';

export type ContainerKind = 'video' | 'animation' | 'sequence' | 'audio';

export interface Container {
  readonly key: ContainerKey;
  readonly label: string;
  readonly muxer: string;
  readonly kind: ContainerKind;
  readonly video: readonly VideoCodecKey[];
  readonly audio: readonly AudioCodecKey[];
  /** Source picture codecs that may be copied in; absent: any (video containers only). */
  readonly copiesVideo?: readonly string[];
  /** Source sound codecs that may be copied in; absent: any for video, none for sound containers. */
  readonly copiesAudio?: readonly string[];
  /** Encoders of animations and frame sequences, the first available wins. */
  readonly encoders?: readonly string[];
}

const still = (key: ContainerKey, label: string, muxer: string, kind: ContainerKind, encoders: string[]): Container =>
  ({ key, label, muxer, kind, video: ['none'], audio: ['none'], encoders });

export const CONTAINERS = [
  {
    key: 'mp4', label: 'MP4', muxer: 'mp4', kind: 'video',
    video: ['copy', 'h264', 'hevc', 'av1', 'vp9', 'none'],
    audio: ['copy', 'aac', 'mp3', 'opus', 'flac', 'alac', 'none'],
    copiesVideo: ['h264', 'hevc', 'av1', 'vp9', 'mpeg4', 'mjpeg', 'mpeg2video'],
    copiesAudio: ['aac', 'mp3', 'opus', 'flac', 'alac', 'ac3', 'eac3'],
  },
  {
    key: 'mov', label: 'MOV', muxer: 'mov', kind: 'video',
    video: ['copy', 'h264', 'hevc', 'prores', 'dnxhr', 'cineform', 'mjpeg', 'none'],
    audio: ['copy', 'aac', 'alac', 'pcm16', 'pcm24', 'mp3', 'none'],
    copiesVideo: ['h264', 'hevc', 'prores', 'dnxhd', 'cfhd', 'mjpeg', 'mpeg4', 'mpeg2video', 'png', 'qtrle', 'av1', 'vp9'],
    copiesAudio: ['aac', 'alac', 'mp3', 'ac3', 'eac3', 'pcm_s16le', 'pcm_s24le', 'pcm_s16be', 'pcm_s24be', 'pcm_f32le', 'opus', 'flac'],
  },
  {
    key: 'mkv', label: 'MKV', muxer: 'matroska', kind: 'video',
    video: ['copy', 'h264', 'hevc', 'av1', 'vp9', 'prores', 'dnxhr', 'cineform', 'mjpeg', 'ffv1', 'none'],
    audio: ['copy', 'aac', 'opus', 'mp3', 'flac', 'alac', 'pcm16', 'pcm24', 'none'],
  },
  {
    key: 'webm', label: 'WebM', muxer: 'webm', kind: 'video',
    video: ['copy', 'vp9', 'av1', 'none'], audio: ['copy', 'opus', 'none'],
    copiesVideo: ['vp8', 'vp9', 'av1'], copiesAudio: ['opus', 'vorbis'],
  },
  {
    key: 'avi', label: 'AVI', muxer: 'avi', kind: 'video',
    video: ['copy', 'h264', 'mjpeg', 'ffv1', 'none'], audio: ['copy', 'mp3', 'pcm16', 'none'],
    copiesVideo: ['h264', 'mjpeg', 'ffv1', 'mpeg4', 'mpeg2video', 'cfhd', 'dnxhd'],
    copiesAudio: ['mp3', 'pcm_s16le', 'ac3'],
  },
  { key: 'mxf', label: 'MXF', muxer: 'mxf', kind: 'video', video: ['dnxhr'], audio: ['pcm16', 'pcm24', 'none'] },
  still('gif', 'GIF', 'gif', 'animation', ['gif']),
  still('webp', 'Animated WebP', 'webp', 'animation', ['libwebp_anim', 'libwebp']),
  still('apng', 'Animated PNG', 'apng', 'animation', ['apng']),
  still('png', 'PNG frames', 'image2', 'sequence', ['png']),
  still('jpg', 'JPEG frames', 'image2', 'sequence', ['mjpeg']),
  still('tiff', 'TIFF frames', 'image2', 'sequence', ['tiff']),
  { key: 'm4a', label: 'M4A', muxer: 'ipod', kind: 'audio', video: ['none'], audio: ['copy', 'aac', 'alac'], copiesAudio: ['aac', 'alac'] },
  { key: 'mp3', label: 'MP3', muxer: 'mp3', kind: 'audio', video: ['none'], audio: ['copy', 'mp3'], copiesAudio: ['mp3'] },
  { key: 'wav', label: 'WAV', muxer: 'wav', kind: 'audio', video: ['none'], audio: ['pcm16', 'pcm24'] },
  { key: 'aiff', label: 'AIFF', muxer: 'aiff', kind: 'audio', video: ['none'], audio: ['pcm16', 'pcm24'] },
  { key: 'flac', label: 'FLAC', muxer: 'flac', kind: 'audio', video: ['none'], audio: ['copy', 'flac'], copiesAudio: ['flac'] },
  { key: 'opus', label: 'Opus', muxer: 'opus', kind: 'audio', video: ['none'], audio: ['copy', 'opus'], copiesAudio: ['opus'] },
] as const satisfies readonly Container[];

export function findContainer(key: string): Container | undefined {
  return (CONTAINERS as readonly Container[]).find((c) => c.key === key);
}

export interface VideoCodec {
  readonly key: VideoCodecKey;
  readonly label: string;
  readonly software: readonly string[];
  readonly chip: readonly string[];
  readonly tenBit: boolean;
  readonly alpha: boolean;
}

export const VIDEO_CODECS = [
  { key: 'copy', label: 'Keep as it is (copy)', software: [], chip: [], tenBit: false, alpha: false },
  { key: 'h264', label: 'H.264', software: ['libx264'], chip: ['h264_videotoolbox', 'h264_nvenc', 'h264_qsv', 'h264_amf', 'h264_vaapi'], tenBit: true, alpha: false },
  { key: 'hevc', label: 'HEVC (H.265)', software: ['libx265'], chip: ['hevc_videotoolbox', 'hevc_nvenc', 'hevc_qsv', 'hevc_amf', 'hevc_vaapi'], tenBit: true, alpha: false },
  { key: 'av1', label: 'AV1', software: ['libsvtav1', 'libaom-av1'], chip: ['av1_nvenc', 'av1_qsv', 'av1_amf', 'av1_vaapi'], tenBit: true, alpha: false },
  { key: 'vp9', label: 'VP9', software: ['libvpx-vp9'], chip: [], tenBit: false, alpha: true },
  { key: 'prores', label: 'Apple ProRes', software: ['prores_ks'], chip: ['prores_videotoolbox'], tenBit: false, alpha: true },
  { key: 'dnxhr', label: 'Avid DNxHR', software: ['dnxhd'], chip: [], tenBit: false, alpha: false },
  { key: 'cineform', label: 'GoPro CineForm', software: ['cfhd'], chip: [], tenBit: false, alpha: true },
  { key: 'mjpeg', label: 'Motion JPEG', software: ['mjpeg'], chip: [], tenBit: false, alpha: false },
  { key: 'ffv1', label: 'FFV1 (lossless)', software: ['ffv1'], chip: [], tenBit: true, alpha: true },
] as const satisfies readonly VideoCodec[];

export function findVideoCodec(key: string): VideoCodec | undefined {
  return (VIDEO_CODECS as readonly VideoCodec[]).find((c) => c.key === key);
}

export interface AudioCodec {
  readonly key: AudioCodecKey;
  readonly label: string;
  readonly encoder: string;
  readonly lossy: boolean;
}

export const AUDIO_CODECS = [
  { key: 'copy', label: 'Keep as it is (copy)', encoder: 'copy', lossy: false },
  { key: 'aac', label: 'AAC', encoder: 'aac', lossy: true },
  { key: 'opus', label: 'Opus', encoder: 'libopus', lossy: true },
  { key: 'mp3', label: 'MP3', encoder: 'libmp3lame', lossy: true },
  { key: 'flac', label: 'FLAC (lossless)', encoder: 'flac', lossy: false },
  { key: 'alac', label: 'Apple Lossless', encoder: 'alac', lossy: false },
  { key: 'pcm16', label: 'PCM 16-bit', encoder: 'pcm_s16le', lossy: false },
  { key: 'pcm24', label: 'PCM 24-bit', encoder: 'pcm_s24le', lossy: false },
] as const satisfies readonly AudioCodec[];

export function findAudioCodec(key: string): AudioCodec | undefined {
  return (AUDIO_CODECS as readonly AudioCodec[]).find((c) => c.key === key);
}

export const PRORES_PROFILES = {
  proxy: { label: 'ProRes 422 Proxy', number: 0, chip: 'proxy', alpha: false },
  lt: { label: 'ProRes 422 LT', number: 1, chip: 'lt', alpha: false },
  standard: { label: 'ProRes 422', number: 2, chip: 'standard', alpha: false },
  hq: { label: 'ProRes 422 HQ', number: 3, chip: 'hq', alpha: false },
  '4444': { label: 'ProRes 4444', number: 4, chip: '4444', alpha: true },
  '4444xq': { label: 'ProRes 4444 XQ', number: 5, chip: 'xq', alpha: true },
} as const satisfies Record<ProresProfile, { label: string; number: number; chip: string; alpha: boolean }>;

export const DNXHR_PROFILES = {
  lb: { label: 'DNxHR LB (light)', pixFmt: 'yuv422p', mbps: 45 },
  sq: { label: 'DNxHR SQ (standard)', pixFmt: 'yuv422p', mbps: 145 },
  hq: { label: 'DNxHR HQ (high)', pixFmt: 'yuv422p', mbps: 220 },
  hqx: { label: 'DNxHR HQX (10-bit)', pixFmt: 'yuv422p10le', mbps: 220 },
  '444': { label: 'DNxHR 444 (10-bit)', pixFmt: 'yuv444p10le', mbps: 440 },
} as const satisfies Record<DnxhrProfile, { label: string; pixFmt: string; mbps: number }>;

export const CINEFORM_QUALITIES = {
  film: { label: 'CineForm Film (best)', value: 0, mbps: 200 },
  high: { label: 'CineForm High', value: 8, mbps: 120 },
  medium: { label: 'CineForm Medium', value: 10, mbps: 80 },
} as const satisfies Record<CineformQuality, { label: string; value: number; mbps: number }>;

export const ENCODER_SPEEDS = {
  x264: { fast: 'veryfast', balanced: 'medium', small: 'slow' },
  svt: { fast: '10', balanced: '7', small: '5' },
  vpx: { fast: '5', balanced: '3', small: '1' },
  aom: { fast: '8', balanced: '6', small: '4' },
  nvenc: { fast: 'p3', balanced: 'p5', small: 'p7' },
} as const satisfies Record<string, Record<EncoderSpeed, string>>;
