// What the export dialog offers and how its choices move the settings: the codecs and their file
// types, the changes that follow a codec or file-type choice, the texts of the header, the cards
// and the quality sliders, and the share targets. Nothing here reads the editor's state.
import { type Project, type Rational, exporting } from '@mirvane/engine';
import { nameList } from './driver';

type Settings = exporting.ExportSettings;
type VideoCodec = exporting.VideoCodec;
type AudioCodec = exporting.AudioCodec;
type Container = exporting.Container;

export interface CodecChoice {
  readonly codec: VideoCodec;
  readonly label: string;
  readonly types: readonly Container[];
}

export const VIDEO_CODECS = [
  { codec: 'h264', label: 'H.264', types: ['mp4', 'mov', 'mkv'] },
  { codec: 'hevc', label: 'HEVC (H.265)', types: ['mp4', 'mov', 'mkv'] },
  { codec: 'av1', label: 'AV1', types: ['mp4', 'webm', 'mkv'] },
  { codec: 'vp9', label: 'VP9', types: ['webm', 'mkv'] },
  { codec: 'prores', label: 'ProRes', types: ['mov', 'mkv'] },
  { codec: 'dnxhr', label: 'DNxHR', types: ['mov', 'mxf', 'mkv'] },
  { codec: 'gif', label: 'GIF', types: ['gif'] },
  { codec: 'png', label: 'PNG frames', types: ['png'] },
  { codec: 'tiff', label: 'TIFF frames', types: ['tiff'] },
  { codec: 'none', label: 'Sound only', types: ['m4a', 'wav', 'mp3', 'flac', 'aiff', 'opus'] },
] as const satisfies readonly CodecChoice[];

export const SOUND_LABELS = {
  aac: 'AAC', opus: 'Opus', mp3: 'MP3', flac: 'FLAC', alac: 'Apple Lossless', pcm: 'PCM', none: 'No sound',
} as const satisfies Record<AudioCodec, string>;

export const SOUND_RATES = [96, 128, 192, 256, 320] as const;

export const PRORES_PROFILES = [
  { value: 'proxy', label: 'ProRes Proxy' },
  { value: 'lt', label: 'ProRes LT' },
  { value: 'standard', label: 'ProRes 422' },
  { value: 'hq', label: 'ProRes 422 HQ' },
  { value: '4444', label: 'ProRes 4444' },
] as const satisfies readonly { value: exporting.ProresProfile; label: string }[];

export const DNXHR_PROFILES = [
  { value: 'lb', label: 'DNxHR LB (light)' },
  { value: 'sq', label: 'DNxHR SQ (standard)' },
  { value: 'hq', label: 'DNxHR HQ (high)' },
  { value: 'hqx', label: 'DNxHR HQX (10-bit)' },
  { value: '444', label: 'DNxHR 444 (10-bit)' },
] as const satisfies readonly { value: exporting.DnxhrProfile; label: string }[];

export const FRAME_RATES = [
  { label: '23.976', fps: { num: 24000, den: 1001 } },
  { label: '24', fps: { num: 24, den: 1 } },
  { label: '25', fps: { num: 25, den: 1 } },
  { label: '29.97', fps: { num: 30000, den: 1001 } },
  { label: '30', fps: { num: 30, den: 1 } },
  { label: '50', fps: { num: 50, den: 1 } },
  { label: '60', fps: { num: 60, den: 1 } },
  { label: '120', fps: { num: 120, den: 1 } },
] as const satisfies readonly { label: string; fps: Rational }[];

export const LOUDNESS = [
  { value: 0, label: 'As it is' },
  { value: -14, label: 'Even out for social (-14 LUFS)' },
  { value: -16, label: 'Even out for podcasts (-16 LUFS)' },
  { value: -23, label: 'Broadcast (-23 LUFS)' },
] as const;

export const SIZE_LIMITS = { width: [16, 7680], height: [16, 4320] } as const;

const TEN_BIT: readonly VideoCodec[] = ['hevc', 'av1'];
const ALPHA: readonly VideoCodec[] = ['prores', 'vp9', 'png', 'tiff'];
const GRAPHICS_CHIP: readonly VideoCodec[] = ['h264', 'hevc', 'av1', 'prores'];
const BY_QUALITY: readonly VideoCodec[] = ['h264', 'hevc', 'vp9', 'av1'];

export function codecChoice(codec: VideoCodec): CodecChoice {
  return VIDEO_CODECS.find((c) => c.codec === codec)!;
}

export const hasTenBit = (codec: VideoCodec): boolean => TEN_BIT.includes(codec);
export const hasAlpha = (codec: VideoCodec): boolean => ALPHA.includes(codec);
export const hasGraphicsChip = (codec: VideoCodec): boolean => GRAPHICS_CHIP.includes(codec);
export const hasQuality = (codec: VideoCodec): boolean => BY_QUALITY.includes(codec);

/** The sound codec a file type takes: the current one (AAC for none) when it may, else its first. */
function fitSound(current: AudioCodec, container: Container): AudioCodec {
  const allowed = exporting.soundCodecsOf(container);
  const wanted = current === 'none' ? 'aac' : current;
  return allowed.includes(wanted) ? wanted : (allowed[0] ?? 'none');
}

/** Every change in the custom settings makes them custom. */
export function edit(s: Settings, change: Partial<Settings>): Settings {
  return { ...s, ...change, presetId: 'custom' };
}

export function chooseCodec(s: Settings, codec: VideoCodec): Settings {
  const { types } = codecChoice(codec);
  const container = types.includes(s.container as never) ? s.container : types[0]!;
  const alpha = !!s.alpha && hasAlpha(codec);
  const { tenBit: _t, alpha: _a, proresProfile: _p, ...rest } = s;
  return edit(rest, {
    videoCodec: codec,
    container,
    audioCodec: fitSound(s.audioCodec, container),
    ...(codec === 'prores' ? { proresProfile: alpha ? '4444' : 'hq' } : s.proresProfile ? { proresProfile: s.proresProfile } : {}),
    ...(codec === 'dnxhr' ? { dnxhrProfile: s.dnxhrProfile ?? 'hq' } : {}),
    ...(s.tenBit && hasTenBit(codec) ? { tenBit: true } : {}),
    ...(alpha ? { alpha: true } : {}),
  });
}

export function chooseFileType(s: Settings, container: Container): Settings {
  return edit(s, { container, audioCodec: fitSound(s.audioCodec, container) });
}

/** A transparent background needs ProRes 4444, and transparent VP9 is written as WebM. */
export function chooseAlpha(s: Settings, on: boolean): Settings {
  if (!on) return edit(s, { alpha: false });
  let next = edit(s, { alpha: true });
  if (s.videoCodec === 'prores') next = { ...next, proresProfile: '4444' };
  if (s.videoCodec === 'vp9') next = chooseFileType(next, 'webm');
  return next;
}

export function chooseQualityMode(s: Settings, mode: 'crf' | 'bitrate'): Settings {
  if (s.quality.mode === mode) return s;
  return edit(s, { quality: mode === 'crf' ? { mode: 'crf', value: 20 } : { mode: 'bitrate', kbps: 12000 } });
}

/** The width or height the user typed, held to its range and made even. */
export function sideValue(n: number, side: 'width' | 'height'): number {
  const [lo, hi] = SIZE_LIMITS[side];
  return exporting.even(Math.min(hi, Math.max(lo, Number.isFinite(n) ? n : lo)));
}

/** The quality slider shows 51 - crf. */
export function qualityLabel(slider: number): string {
  if (slider >= 35) return 'Best';
  if (slider >= 30) return 'High';
  if (slider >= 25) return 'Good';
  return 'Small file';
}

export function bitrateText(kbps: number): string {
  return `${(kbps / 1000).toFixed(1)} Mb/s`;
}

export function rateText(fps: Rational): string {
  const value = fps.num / fps.den;
  return fps.den === 1 ? String(Math.round(value)) : value.toFixed(2);
}

/** The settings line under the dialog's title. */
export function headerLine(s: Settings): string {
  if (s.videoCodec === 'none') return 'Sound only';
  return [`${s.width}×${s.height}`, s.tenBit ? '10-bit' : '', s.alpha ? 'transparent' : '', `${rateText(s.fps)} fps`, codecChoice(s.videoCodec).label]
    .filter(Boolean)
    .join(' · ');
}

/** The size line of a preset card. */
export function cardSizeLine(preset: exporting.ExportPreset): string {
  if (preset.id === 'custom') return 'Your settings';
  if (preset.width && preset.height) return `${preset.width}×${preset.height}`;
  if (preset.width) return `${preset.width} wide`;
  return 'Project size';
}

const HARDWARE_SUFFIXES = ['_videotoolbox', '_nvenc', '_qsv', '_amf', '_vaapi'];

/** The graphics chip this computer's encoders offer, from the first hardware encoder listed. */
export function hardwareKind(encoders: readonly string[]): exporting.Hardware {
  const found = nameList(encoders).find((e) => HARDWARE_SUFFIXES.some((s) => e.endsWith(s)));
  return found === undefined ? 'none' : (found.slice(found.lastIndexOf('_') + 1) as exporting.Hardware);
}

export const PRESET_GROUPS = [
  { group: 'social', label: 'Social' },
  { group: 'video', label: 'Video' },
  { group: 'pro', label: 'Pro' },
  { group: 'custom', label: 'Custom' },
] as const satisfies readonly { group: exporting.PresetGroup; label: string }[];

export type ShareId = 'tiktok' | 'instagram' | 'youtube' | 'shorts' | 'x' | 'linkedin' | 'facebook' | 'whatsapp';

export interface ShareTarget {
  readonly id: ShareId;
  readonly name: string;
  readonly presetId: string;
  readonly tall: boolean;
  readonly icon: string;
  readonly upload: string;
}

export const SHARE_TARGETS = [
  { id: 'tiktok', name: 'TikTok', presetId: 'tiktok', tall: true, icon: 'tiktok', upload: 'https://www.tiktok.com/upload' },
  { id: 'instagram', name: 'Instagram', presetId: 'reels', tall: true, icon: 'instagram', upload: 'https://www.instagram.com/' },
  { id: 'youtube', name: 'YouTube', presetId: 'youtube-1080', tall: false, icon: 'youtube', upload: 'https://studio.youtube.com/' },
  { id: 'shorts', name: 'YouTube Shorts', presetId: 'shorts', tall: true, icon: 'youtube', upload: 'https://studio.youtube.com/' },
  { id: 'x', name: 'X', presetId: 'x', tall: false, icon: 'x', upload: 'https://x.com/compose/post' },
  { id: 'linkedin', name: 'LinkedIn', presetId: 'linkedin', tall: false, icon: 'linkedin', upload: 'https://www.linkedin.com/feed/' },
  { id: 'facebook', name: 'Facebook', presetId: 'facebook', tall: false, icon: 'facebook', upload: 'https://www.facebook.com/' },
  { id: 'whatsapp', name: 'WhatsApp status', presetId: 'whatsapp', tall: true, icon: 'whatsapp', upload: 'https://web.whatsapp.com/' },
] as const satisfies readonly ShareTarget[];

export function shareFor(presetId: string): ShareTarget | undefined {
  return SHARE_TARGETS.find((t) => t.presetId === presetId);
}

/** The preset the dialog opens with. */
export function initialPreset(share: ShareTarget | undefined, project: Project, preferred: string): string {
  if (share) return share.presetId;
  if (exporting.presetById(project.settings.presetId)) return project.settings.presetId;
  return exporting.presetById(preferred) ? preferred : 'youtube-1080';
}

/** "/..." or a drive letter and "\": a folder the save dialog may start in. */
export function absoluteFolder(path: string): string | null {
  return path.startsWith('/') || /^[A-Za-z]:\\/.test(path) ? path : null;
}
