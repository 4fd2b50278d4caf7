// Export presets, the settings of one export, the file types with the codecs each takes, the
// checks and warnings of a settings record, and the ffmpeg encoder arguments it turns into.
// Pure: nothing here reads the editor's state or calls the back end.
import type { CaptionTrack, Project } from '../project/types';
import { projectDuration } from '../project/model';
import type { Rational } from '../time/rational';

export class ExportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ExportError';
  }
}

export type VideoCodec = 'h264' | 'hevc' | 'av1' | 'vp9' | 'prores' | 'dnxhr' | 'gif' | 'png' | 'tiff' | 'none';
export type AudioCodec = 'aac' | 'mp3' | 'alac' | 'flac' | 'opus' | 'pcm' | 'none';
export type Container = 'mp4' | 'mov' | 'mkv' | 'mxf' | 'webm' | 'gif' | 'png' | 'tiff' | 'm4a' | 'wav' | 'aiff' | 'mp3' | 'flac' | 'opus';
export type ProresProfile = 'proxy' | 'lt' | 'standard' | 'hq' | '4444';
export type DnxhrProfile = 'lb' | 'sq' | 'hq' | 'hqx' | '444';
export type Hardware = 'none' | 'videotoolbox' | 'nvenc' | 'qsv' | 'amf' | 'vaapi';
export type Quality = { readonly mode: 'bitrate'; readonly kbps: number } | { readonly mode: 'crf'; readonly value: number };
export type PresetGroup = 'social' | 'video' | 'pro' | 'custom';

export interface ExportPreset {
  readonly id: string;
  readonly name: string;
  readonly group: PresetGroup;
  readonly icon: string;
  readonly width: number;
  readonly height: number;
  /** Absent: the project's rate. */
  readonly fps?: Rational;
  readonly videoCodec: VideoCodec;
  readonly audioCodec: AudioCodec;
  readonly container: Container;
  readonly quality: Quality;
  readonly audioKbps: number;
  readonly maxDuration?: number;
  readonly maxBytes?: number;
}

export interface ExportSettings {
  readonly presetId: string;
  readonly width: number;
  readonly height: number;
  readonly fps: Rational;
  readonly container: Container;
  readonly videoCodec: VideoCodec;
  readonly audioCodec: AudioCodec;
  readonly quality: Quality;
  readonly audioKbps: number;
  readonly proresProfile?: ProresProfile;
  readonly dnxhrProfile?: DnxhrProfile;
  readonly hardware: Hardware;
  readonly tenBit?: boolean;
  readonly alpha?: boolean;
  readonly loudness?: number;
  readonly burnInCaptions: boolean;
  readonly range?: { readonly start: number; readonly end: number };
}

const R30: Rational = { num: 30, den: 1 };
const social = (
  id: string,
  name: string,
  width: number,
  height: number,
  extra: Partial<ExportPreset> = {},
): ExportPreset => ({
  id,
  name,
  group: 'social',
  icon: id,
  width,
  height,
  fps: R30,
  videoCodec: 'h264',
  audioCodec: 'aac',
  container: 'mp4',
  quality: { mode: 'bitrate', kbps: 12000 },
  audioKbps: 192,
  ...extra,
});

export const EXPORT_PRESETS: readonly ExportPreset[] = [
  social('tiktok', 'TikTok', 1080, 1920, { maxDuration: 600 }),
  social('reels', 'Instagram Reels', 1080, 1920, { maxDuration: 180 }),
  social('stories', 'Instagram and Facebook Stories', 1080, 1920, { maxDuration: 60 }),
  social('ig-square', 'Instagram post (square)', 1080, 1080),
  social('ig-portrait', 'Instagram post (portrait)', 1080, 1350),
  social('shorts', 'YouTube Shorts', 1080, 1920, { maxDuration: 180 }),
  { id: 'youtube-1080', name: 'YouTube 1080p', group: 'video', icon: 'youtube', width: 1920, height: 1080, videoCodec: 'h264', audioCodec: 'aac', container: 'mp4', quality: { mode: 'bitrate', kbps: 16000 }, audioKbps: 192 },
  { id: 'youtube-4k', name: 'YouTube 4K', group: 'video', icon: 'youtube', width: 3840, height: 2160, videoCodec: 'h264', audioCodec: 'aac', container: 'mp4', quality: { mode: 'bitrate', kbps: 45000 }, audioKbps: 256 },
  social('x', 'X', 1920, 1080, { maxDuration: 140 }),
  social('linkedin', 'LinkedIn', 1920, 1080, { maxDuration: 600 }),
  social('facebook', 'Facebook', 1920, 1080),
  social('pinterest', 'Pinterest', 1000, 1500, { quality: { mode: 'bitrate', kbps: 8000 }, maxDuration: 900 }),
  social('snapchat', 'Snapchat', 1080, 1920, { maxDuration: 60 }),
  social('whatsapp', 'WhatsApp status', 720, 1280, { quality: { mode: 'bitrate', kbps: 2500 }, audioKbps: 128, maxDuration: 90, maxBytes: 16777216 }),
  { id: 'gif', name: 'GIF', group: 'video', icon: 'gif', width: 480, height: 0, fps: { num: 15, den: 1 }, videoCodec: 'gif', audioCodec: 'none', container: 'gif', quality: { mode: 'crf', value: 0 }, audioKbps: 0 },
  { id: 'master', name: 'Master (ProRes 422 HQ)', group: 'pro', icon: 'master', width: 0, height: 0, videoCodec: 'prores', audioCodec: 'pcm', container: 'mov', quality: { mode: 'crf', value: 0 }, audioKbps: 0 },
  { id: 'custom', name: 'Custom', group: 'custom', icon: 'custom', width: 0, height: 0, videoCodec: 'h264', audioCodec: 'aac', container: 'mp4', quality: { mode: 'crf', value: 20 }, audioKbps: 192 },
];

export function presetById(id: string): ExportPreset | undefined {
  return EXPORT_PRESETS.find((p) => p.id === id);
}

interface ContainerInfo {
  readonly video: readonly VideoCodec[];
  readonly audio: readonly AudioCodec[];
  readonly muxer: string;
  readonly message: string;
}

export const CONTAINERS: Readonly<Record<Container, ContainerInfo>> = {
  mp4: { video: ['h264', 'hevc', 'av1'], audio: ['aac', 'mp3', 'alac', 'flac', 'none'], muxer: 'mp4', message: 'MP4 takes H.264, HEVC or AV1 with AAC, MP3, ALAC or FLAC sound.' },
  mov: { video: ['h264', 'hevc', 'prores', 'dnxhr'], audio: ['aac', 'pcm', 'alac', 'none'], muxer: 'mov', message: 'MOV takes H.264, HEVC, ProRes or DNxHR with AAC, PCM or ALAC sound.' },
  mkv: { video: ['h264', 'hevc', 'av1', 'vp9', 'prores', 'dnxhr'], audio: ['aac', 'opus', 'mp3', 'flac', 'pcm', 'none'], muxer: 'matroska', message: 'MKV takes H.264, HEVC, AV1, VP9, ProRes or DNxHR.' },
  mxf: { video: ['dnxhr'], audio: ['pcm', 'none'], muxer: 'mxf', message: 'MXF takes DNxHR with PCM sound.' },
  webm: { video: ['vp9', 'av1'], audio: ['opus', 'none'], muxer: 'webm', message: 'WebM takes VP9 or AV1 with Opus sound.' },
  gif: { video: ['gif'], audio: ['none'], muxer: 'gif', message: 'GIF has no sound.' },
  png: { video: ['png'], audio: ['none'], muxer: 'image2', message: 'PNG frames have no sound.' },
  tiff: { video: ['tiff'], audio: ['none'], muxer: 'image2', message: 'TIFF frames have no sound.' },
  m4a: { video: ['none'], audio: ['aac', 'alac'], muxer: 'ipod', message: 'M4A is sound only, with AAC or Apple Lossless.' },
  wav: { video: ['none'], audio: ['pcm'], muxer: 'wav', message: 'WAV is sound only, with PCM.' },
  aiff: { video: ['none'], audio: ['pcm'], muxer: 'aiff', message: 'AIFF is sound only, with PCM.' },
  mp3: { video: ['none'], audio: ['mp3'], muxer: 'mp3', message: 'MP3 is sound only.' },
  flac: { video: ['none'], audio: ['flac'], muxer: 'flac', message: 'FLAC is sound only.' },
  opus: { video: ['none'], audio: ['opus'], muxer: 'opus', message: 'Opus is sound only.' },
};

export function soundCodecsOf(container: Container): readonly AudioCodec[] {
  return CONTAINERS[container]?.audio ?? [];
}

/** The nearest even number, at least 2. */
export function even(n: number): number {
  // A size that is not a number would reach ffmpeg as "NaN"; the smallest size is written instead.
  return Number.isFinite(n) ? Math.max(2, Math.round(n / 2) * 2) : 2;
}

export function settingsFromPreset(presetId: string, project: Project): ExportSettings {
  const preset = presetById(presetId);
  if (!preset) throw new ExportError('That export preset does not exist.');
  const p = project.settings;
  const width = preset.width || p.width;
  const height = preset.height || (preset.width ? (preset.width * p.height) / p.width : p.height);
  return {
    presetId: preset.id,
    width: even(width),
    height: even(height),
    fps: preset.fps ?? p.fps,
    container: preset.container,
    videoCodec: preset.videoCodec,
    audioCodec: preset.audioCodec,
    quality: preset.quality,
    audioKbps: preset.audioKbps,
    ...(preset.videoCodec === 'prores' ? { proresProfile: 'hq' as const } : {}),
    hardware: 'none',
    burnInCaptions: project.captions.some((c) => c.burnIn),
  };
}

/**
 * The caption tracks an export draws into the picture: with `burnInCaptions`, the tracks marked to
 * be burnt in, or every caption track when none is. A track is only marked from the captions
 * panel, and the export writes no caption track of its own, so the dialog's switch turned on for
 * a project whose tracks are unmarked would otherwise change nothing and leave the words out.
 */
export function burntCaptionTracks(project: Project, settings: Pick<ExportSettings, 'burnInCaptions'>): readonly CaptionTrack[] {
  if (!settings.burnInCaptions) return [];
  const marked = project.captions.filter((t) => t.burnIn);
  return marked.length > 0 ? marked : project.captions;
}

export function checkSettings(s: ExportSettings): string[] {
  const info = CONTAINERS[s.container];
  if (!info) return ['That file type is not supported.'];
  const problems: string[] = [];
  if (!info.video.includes(s.videoCodec) || !info.audio.includes(s.audioCodec)) problems.push(info.message);
  if (s.tenBit && s.videoCodec !== 'hevc' && s.videoCodec !== 'av1') problems.push('10-bit works with HEVC and AV1.');
  if (s.alpha) {
    if (!['prores', 'vp9', 'png', 'tiff'].includes(s.videoCodec))
      problems.push('A transparent background needs ProRes 4444, VP9, PNG or TIFF frames.');
    if (s.videoCodec === 'prores' && s.proresProfile !== '4444') problems.push('A transparent background needs ProRes 4444.');
    if (s.videoCodec === 'vp9' && s.container !== 'webm' && s.container !== 'mkv') problems.push('Transparent VP9 goes in WebM or MKV.');
  }
  return problems;
}

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

/** "N second(s)", "N minute(s)" or "N minute(s) M second(s)". */
export function limitText(seconds: number): string {
  let minutes = Math.floor(seconds / 60);
  let rest = Math.round(seconds - minutes * 60);
  if (rest === 60) {
    minutes += 1;
    rest = 0;
  }
  if (minutes === 0) return plural(rest, 'second');
  if (rest === 0) return plural(minutes, 'minute');
  return `${plural(minutes, 'minute')} ${plural(rest, 'second')}`;
}

export function exportWarnings(s: ExportSettings, project: Project): string[] {
  const preset = presetById(s.presetId);
  const d = s.range ? s.range.end - s.range.start : projectDuration(project);
  const out: string[] = [];
  if (preset?.maxDuration !== undefined && d > preset.maxDuration + 1e-6)
    out.push(`${preset.name} keeps videos up to ${limitText(preset.maxDuration)}.`);
  if (preset?.maxBytes !== undefined && s.quality.mode === 'bitrate' && ((s.quality.kbps + s.audioKbps) * 1000) / 8 * d > preset.maxBytes)
    out.push(`${preset.name} works best under ${Math.round(preset.maxBytes / 1048576)} MB. This may be bigger.`);
  const p = project.settings;
  if (s.videoCodec !== 'none' && Math.abs(p.width / p.height / (s.width / s.height) - 1) > 0.02)
    out.push('This is a different shape from your project, so there will be bars. Change the project format to fill it.');
  if (s.fps.num / s.fps.den > (p.fps.num / p.fps.den) * 1.01 + 0.01) out.push('The frame rate is higher than your project, so frames will repeat.');
  return out;
}

const COLOUR = ['-colorspace', 'bt709', '-color_primaries', 'bt709', '-color_trc', 'bt709', '-color_range', 'tv'];

const HARDWARE_ENCODERS: Readonly<Record<string, Partial<Record<'h264' | 'hevc' | 'av1', string>>>> = {
  videotoolbox: { h264: 'h264_videotoolbox', hevc: 'hevc_videotoolbox' },
  nvenc: { h264: 'h264_nvenc', hevc: 'hevc_nvenc', av1: 'av1_nvenc' },
  qsv: { h264: 'h264_qsv', hevc: 'hevc_qsv', av1: 'av1_qsv' },
  amf: { h264: 'h264_amf', hevc: 'hevc_amf', av1: 'av1_amf' },
};

function need(encoders: readonly string[], name: string, label: string): void {
  if (!encoders.includes(name)) throw new ExportError(`This copy of ffmpeg cannot write ${label}.`);
}

function hardwareEncoder(s: ExportSettings, codec: 'h264' | 'hevc' | 'av1', encoders: readonly string[]): string | undefined {
  if (s.hardware === 'none' || s.hardware === 'vaapi') return undefined;
  const name = HARDWARE_ENCODERS[s.hardware]?.[codec];
  return name !== undefined && encoders.includes(name) ? name : undefined;
}

function hardwareRate(s: ExportSettings, r: number): string[] {
  if (s.quality.mode === 'bitrate') return ['-b:v', `${s.quality.kbps}k`];
  switch (s.hardware) {
    case 'videotoolbox':
      return ['-q:v', String(Math.round(Math.min(100, Math.max(1, 100 - 2.2 * r))))];
    case 'nvenc':
      return ['-rc', 'vbr', '-cq', String(r), '-b:v', '0'];
    case 'qsv':
      return ['-global_quality', String(r)];
    case 'amf':
      return ['-rc', 'cqp', '-qp_i', String(r), '-qp_p', String(r), '-qp_b', String(r)];
    case 'none':
    case 'vaapi':
      return [];
  }
}

export function videoCodecArgs(s: ExportSettings, encoders: readonly string[]): string[] {
  const r = s.quality.mode === 'crf' ? s.quality.value : 0;
  const b = s.quality.mode === 'bitrate' ? ['-b:v', `${s.quality.kbps}k`] : [];
  const ten = !!s.tenBit && (s.videoCodec === 'hevc' || s.videoCodec === 'av1');
  const crf63 = String(Math.round((r * 63) / 51));
  switch (s.videoCodec) {
    case 'none':
      return ['-vn'];
    case 'gif':
      return ['-loop', '0'];
    case 'png':
      need(encoders, 'png', 'PNG');
      return ['-c:v', 'png', '-pix_fmt', s.alpha ? 'rgba' : 'rgb24', '-start_number', '1'];
    case 'tiff':
      need(encoders, 'tiff', 'TIFF');
      return ['-c:v', 'tiff', '-compression_algo', 'deflate', '-pix_fmt', s.alpha ? 'rgba' : 'rgb24', '-start_number', '1'];
    case 'h264':
    case 'hevc': {
      const hevc = s.videoCodec === 'hevc';
      const hw = hardwareEncoder(s, s.videoCodec, encoders);
      if (hw) {
        return ['-c:v', hw, ...hardwareRate(s, r), ...(hevc && ten ? ['-profile:v', 'main10'] : []), '-pix_fmt', ten ? 'p010le' : 'yuv420p', ...(hevc ? ['-tag:v', 'hvc1'] : []), ...COLOUR];
      }
      const lib = hevc ? 'libx265' : 'libx264';
      need(encoders, lib, hevc ? 'HEVC' : 'H.264');
      return ['-c:v', lib, ...(s.quality.mode === 'crf' ? ['-crf', String(r)] : b), '-preset', 'medium', ...(ten ? ['-profile:v', 'main10'] : []), '-pix_fmt', ten ? 'yuv420p10le' : 'yuv420p', ...(hevc ? ['-tag:v', 'hvc1'] : []), ...COLOUR];
    }
    case 'prores': {
      need(encoders, 'prores_ks', 'ProRes');
      const profile = s.proresProfile ?? 'hq';
      const number = { proxy: 0, lt: 1, standard: 2, hq: 3, '4444': 4 }[profile];
      const alpha = !!s.alpha && profile === '4444';
      const pix = profile === '4444' ? (alpha ? 'yuva444p10le' : 'yuv444p10le') : 'yuv422p10le';
      return ['-c:v', 'prores_ks', '-profile:v', String(number), '-vendor', 'apl0', ...(alpha ? ['-alpha_bits', '16'] : []), '-pix_fmt', pix, ...COLOUR];
    }
    case 'dnxhr': {
      need(encoders, 'dnxhd', 'DNxHR');
      const profile = s.dnxhrProfile ?? 'hq';
      const pix = profile === 'hqx' ? 'yuv422p10le' : profile === '444' ? 'yuv444p10le' : 'yuv422p';
      return ['-c:v', 'dnxhd', '-profile:v', `dnxhr_${profile}`, '-pix_fmt', pix, ...COLOUR];
    }
    case 'vp9':
      need(encoders, 'libvpx-vp9', 'VP9');
      return ['-c:v', 'libvpx-vp9', ...(s.quality.mode === 'crf' ? ['-crf', crf63, '-b:v', '0'] : b), '-deadline', 'good', '-cpu-used', '4', '-row-mt', '1', '-pix_fmt', s.alpha ? 'yuva420p' : 'yuv420p', ...COLOUR];
    case 'av1': {
      const hw = hardwareEncoder(s, 'av1', encoders);
      if (hw) return ['-c:v', hw, ...hardwareRate(s, r), '-pix_fmt', ten ? 'p010le' : 'yuv420p', ...COLOUR];
      const tail = ['-pix_fmt', ten ? 'yuv420p10le' : 'yuv420p', ...COLOUR];
      if (encoders.includes('libsvtav1'))
        return ['-c:v', 'libsvtav1', ...(s.quality.mode === 'crf' ? ['-crf', crf63] : b), '-preset', '8', ...tail];
      need(encoders, 'libaom-av1', 'AV1');
      return ['-c:v', 'libaom-av1', ...(s.quality.mode === 'crf' ? ['-crf', crf63, '-b:v', '0'] : b), '-cpu-used', '6', '-row-mt', '1', ...tail];
    }
  }
}

export function soundCodecArgs(s: ExportSettings, encoders: readonly string[]): string[] {
  const a = ['-b:a', `${s.audioKbps}k`];
  switch (s.audioCodec) {
    case 'none':
      return ['-an'];
    case 'aac':
      return ['-c:a', 'aac', ...a];
    case 'opus':
      need(encoders, 'libopus', 'Opus');
      return ['-c:a', 'libopus', ...a];
    case 'mp3':
      need(encoders, 'libmp3lame', 'MP3');
      return ['-c:a', 'libmp3lame', ...a];
    case 'flac':
      need(encoders, 'flac', 'FLAC');
      // FLAC in MP4 is still marked experimental by ffmpeg 5.1; newer versions accept the flag too.
      return ['-c:a', 'flac', '-compression_level', '8', ...(s.container === 'mp4' ? ['-strict', '-2'] : [])];
    case 'alac':
      need(encoders, 'alac', 'Apple Lossless');
      return ['-c:a', 'alac'];
    case 'pcm':
      if (s.container === 'aiff') return ['-c:a', 'pcm_s24be'];
      if (s.container === 'mov' || s.container === 'mkv' || s.container === 'mxf')
        return ['-c:a', 'pcm_s24le', ...(s.container === 'mxf' ? ['-ar', '48000'] : [])];
      return ['-c:a', 'pcm_s16le'];
  }
}
