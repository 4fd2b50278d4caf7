// The export driver's pure helpers: credits of a project, the size estimate, the time-left text
// and the names of drawn frames. The driver itself (drawing, back-end calls) lives with the
// preview; nothing here calls the back end.
import type { Asset, Credit, Project } from '../project/types';
import type { ExportSettings } from './presets';

/** The assets with a credit that some clip uses, by the earliest start of such a clip, each
 *  provider and item once. */
export function creditedAssets(project: Project): Asset[] {
  const firstUse = new Map<string, number>();
  for (const track of project.tracks)
    for (const clip of track.clips)
      if (clip.assetId !== undefined) firstUse.set(clip.assetId, Math.min(firstUse.get(clip.assetId) ?? Infinity, clip.start));
  const used = project.assets
    .filter((a) => a.credit !== undefined && firstUse.has(a.id))
    .sort((a, b) => firstUse.get(a.id)! - firstUse.get(b.id)!);
  const seen = new Set<string>();
  return used.filter((a) => {
    const key = `${a.credit!.provider}\u0000${a.credit!.itemId}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function creditLine(c: Credit): string {
  const licence = c.licenceUrl ? `${c.licence} (${c.licenceUrl})` : c.licence;
  const source = c.sourceUrl ? ` ${c.sourceUrl}` : '';
  return `${c.attribution} ${licence}.${source}`.replace(/\.\./g, '.').trim();
}

export function creditsText(project: Project): string {
  return creditedAssets(project)
    .map((a) => creditLine(a.credit!))
    .join('\n');
}

export function nonCommercial(project: Project): Asset[] {
  return creditedAssets(project).filter((a) => !a.credit!.commercial);
}

const PRORES_KBPS = { proxy: 45, lt: 102, standard: 147, hq: 220, '4444': 330 } as const;
const DNXHR_KBPS = { lb: 45, sq: 145, hq: 220, hqx: 220, '444': 440 } as const;
const CRF_FACTOR = { h264: 1, hevc: 0.6, vp9: 0.65, av1: 0.5 } as const;

/** Estimated bytes of an export `seconds` long. */
export function sizeEstimate(s: ExportSettings, seconds: number): number {
  const fps = s.fps.num / s.fps.den;
  const pixels = s.width * s.height;
  const k = (pixels / 2073600) * (fps / 30);
  let sound = 0;
  switch (s.audioCodec) {
    case 'none':
      break;
    case 'pcm':
      sound = ['mov', 'mkv', 'mxf', 'aiff'].includes(s.container) ? 2304 : 1536;
      break;
    case 'flac':
    case 'alac':
      sound = 900;
      break;
    default:
      sound = s.audioKbps;
  }
  let video = 0;
  switch (s.videoCodec) {
    case 'none':
      break;
    case 'prores':
      video = PRORES_KBPS[s.proresProfile ?? 'hq'] * 1000 * k;
      break;
    case 'dnxhr':
      video = DNXHR_KBPS[s.dnxhrProfile ?? 'hq'] * 1000 * k;
      break;
    case 'gif':
      video = (pixels * fps * 0.9) / 1000;
      break;
    case 'png':
    case 'tiff':
      video = (pixels * (s.videoCodec === 'png' ? 1.6 : 2.2) * (s.alpha ? 1.3 : 1) * 8 * fps) / 1000;
      break;
    case 'h264':
    case 'hevc':
    case 'vp9':
    case 'av1':
      if (s.quality.mode === 'bitrate') video = s.quality.kbps;
      else {
        const b = 0.1 * 2 ** ((21 - s.quality.value) / 6) * CRF_FACTOR[s.videoCodec] * (s.tenBit ? 1.1 : 1) * (s.alpha ? 1.25 : 1);
        video = (pixels * fps * b) / 1000;
      }
      break;
  }
  return ((video + sound) * 1000 * seconds) / 8;
}

export function sizeText(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}

export function timeLeftText(eta: number | null | undefined): string {
  if (eta === null || eta === undefined || !Number.isFinite(eta)) return 'Working out the time left';
  if (eta < 5) return 'Almost done';
  if (eta < 60) return `About ${Math.max(5, Math.round(eta / 5) * 5)} seconds left`;
  const minutes = Math.round(eta / 60);
  return `About ${minutes} minute${minutes === 1 ? '' : 's'} left`;
}

/** The picture name of frame i of an animated overlay: the id, "__" and five digits. */
export function frameName(id: string, i: number): string {
  return `${id}__${String(i).padStart(5, '0')}.png`;
}

/** Where the back end puts those frames, as ffmpeg reads them. */
export function framePattern(tempDir: string, id: string): string {
  return `${tempDir.replace(/\/+$/, '')}/${id}/%05d.png`;
}

/** The overall percentage of a run: drawing is the first 8 %, encoding the rest. */
export function overallPercent(stage: 'text' | 'encode', fraction: number): number {
  return stage === 'text' ? fraction * 8 : 8 + fraction * 92;
}
