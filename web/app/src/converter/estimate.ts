// A rough guess of the new file's size, shown before anything runs. It only has to be near enough
// to tell a 20 MB result from a 2 GB one; the real size depends on the picture.
import type { ConvertFile } from './checks';
import { soundKbps } from './encoder';
import { displaySize, outputSize, resolveFit, type Size } from './picture';
import type { ConvertSettings, Operation } from './settings';
import { CINEFORM_QUALITIES, DNXHR_PROFILES, findContainer } from './tables';

const PRORES_MBPS = { proxy: 45, lt: 102, standard: 147, hq: 220, '4444': 330, '4444xq': 495 } as const;
const EFFICIENCY: Readonly<Record<string, number>> = {
  h264: 1, hevc: 0.6, av1: 0.5, vp9: 0.65, mpeg4: 1.5, mpeg2video: 2.2, vp8: 1.2, mjpeg: 6,
};
const efficiency = (codec: string | undefined) => (codec ? (EFFICIENCY[codec] ?? 1) : 1);
const PER_PIXEL_SEQUENCE = { png: 1.6, tiff: 2.2 } as const;

/**
 * What the sides beside a picture that does not fill the frame cost, against the picture itself:
 * black bars next to nothing, a blurred copy about a quarter (measured with x264 on an upright
 * frame filled from a wide source).
 */
const FILL_SHARE = { bars: 0, blur: 0.25 } as const;

/**
 * The pixels a lossy encoder spends its bits on: the whole frame, except where the picture is
 * framed by bars or a blurred copy of itself, which cost far less than the picture they frame.
 * Counting the whole upright frame made the estimate of a wide source made upright about twice
 * the real size.
 */
function pricedPixels(display: Size, out: Size, fit: ConvertSettings['size']): number {
  const whole = out.width * out.height;
  if (!fit) return whole;
  const resolved = resolveFit(fit.fit, display, out, []);
  if (resolved !== 'bars' && resolved !== 'blur') return whole;
  const k = Math.min(out.width / display.width, out.height / display.height);
  const picture = Math.min(whole, Math.round(display.width * k) * Math.round(display.height * k));
  return picture + FILL_SHARE[resolved] * (whole - picture);
}

/** Bytes; 0 when nothing is known. */
export function estimateBytes(op: Operation, files: readonly ConvertFile[], s: ConvertSettings): number {
  const first = files[0];
  if (!first) return 0;
  const info = first.info;
  const display = displaySize(info, s);
  const out = outputSize(display, s.size);
  const perPixel = s.container === 'png' ? 1.6 : s.container === 'webp' ? 0.15 : 0.35;
  if (op === 'poster') return out.width * ((out.width * 9) / 16) * perPixel;
  if (op === 'sheet') {
    const w = s.sheet.tileWidth * s.sheet.columns;
    return w * ((s.sheet.tileWidth * s.sheet.rows * 9) / 16) * perPixel;
  }

  let duration: number;
  if (op === 'merge') duration = files.reduce((sum, f) => sum + f.info.duration, 0);
  else if (op === 'images') duration = (files.length * s.images.fps.den) / s.images.fps.num;
  else if (s.trim) duration = Math.max(0, Math.min(info.duration, s.trim.end) - s.trim.start);
  else duration = info.duration;
  if (op === 'convert' && s.speed > 0) duration /= s.speed;

  const container = findContainer(s.container);
  if (!container) return 0;
  const still = container.kind === 'animation' || container.kind === 'sequence';
  const sound = still ? 0 : soundKbps(s, info);
  let picture = 0;
  const v = info.video;
  if (container.kind !== 'audio' && v) {
    const P = out.width * out.height;
    const rate = s.fps?.rate ?? (op === 'images' ? s.images.fps : undefined);
    const r = rate ? rate.num / rate.den : v.fps ?? 30;
    const d = (P / 2_073_600) * (r / 30);
    const sourceKbps = v.bitrate ? v.bitrate / 1000 : info.bitrate ? info.bitrate / 1000 - sound : undefined;
    if (container.kind === 'sequence') {
      const factor = container.key === 'png' || container.key === 'tiff' ? PER_PIXEL_SEQUENCE[container.key] : 0.35;
      return P * factor * r * duration;
    }
    if (container.kind === 'animation') {
      const f = container.key === 'gif' ? 0.9 * (s.gif.colours / 256 + 0.2) : container.key === 'webp' ? 0.22 : 1.4;
      picture = (P * r * f) / 1000;
    } else {
      const codec = s.video.codec;
      switch (codec) {
        case 'none': picture = 0; break;
        case 'copy': picture = sourceKbps ?? 8000; break;
        case 'prores': picture = PRORES_MBPS[s.video.prores] * 1000 * d; break;
        case 'dnxhr': picture = DNXHR_PROFILES[s.video.dnxhr].mbps * 1000 * d; break;
        case 'cineform': picture = CINEFORM_QUALITIES[s.video.cineform].mbps * 1000 * d; break;
        case 'ffv1': {
          const bits = v.bitDepth > 8 || s.video.tenBit ? 1.25 : 1;
          const chroma = /444|rgb|gbr/.test(v.pixFmt) ? 24 : /422/.test(v.pixFmt) ? 16 : 12;
          picture = (P * r * chroma * 0.5 * bits) / 1000;
          break;
        }
        case 'mjpeg': picture = 100_000 * d; break;
        case 'h264': case 'hevc': case 'av1': case 'vp9': {
          const q = s.video.quality;
          if (q.mode === 'size') return q.megabytes * 1_000_000;
          if (q.mode === 'bitrate') picture = q.kbps;
          else {
            const e = efficiency(codec);
            picture = (pricedPixels(display, out, s.size) * r * 0.1 * 2 ** ((21 - q.value) / 6) * e) / 1000;
            if (sourceKbps !== undefined && sourceKbps > 0) {
              const cap = (e / efficiency(v.codec)) * sourceKbps * Math.min(1.5, P / (v.width * v.height || P)) * 1.15;
              picture = Math.min(picture, cap);
            }
          }
          break;
        }
      }
    }
  }
  return ((picture + sound) * 1000 * duration) / 8;
}
