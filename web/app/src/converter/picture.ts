// The picture's own filters: deinterlacing, crop, turns, tone mapping, denoising, steadying,
// and the sizes and fits that frame it.
import { hasFilter, type Capabilities } from './capabilities';
import type { Pipe } from './graph';
import type { MediaFileInfo } from './info';
import { even, num } from './numbers';
import type { ConvertSettings, Fit } from './settings';
import { keepsHdr } from './encoder';

export interface Size {
  readonly width: number;
  readonly height: number;
}

/** The picture as it is shown after crop, pixel shape and the turn asked for. */
export function displaySize(info: MediaFileInfo, s: Pick<ConvertSettings, 'crop' | 'rotate'>): Size {
  const v = info.video;
  let w = s.crop ? s.crop.width : v?.displayWidth ?? 0;
  let h = s.crop ? s.crop.height : v?.displayHeight ?? 0;
  if (v?.sar) w = Math.round((w * v.sar.num) / v.sar.den);
  if (s.rotate === 90 || s.rotate === 270) [w, h] = [h, w];
  return { width: Math.max(2, w), height: Math.max(2, h) };
}

export function evenSize(size: Size): Size {
  return { width: even(size.width), height: even(size.height) };
}

export function outputSize(display: Size, size: ConvertSettings['size']): Size {
  if (!size) return evenSize(display);
  if (size.fit === 'fit') {
    const bound = (limit: number, side: number) => (limit > 0 ? limit / side : Infinity);
    const k = Math.min(1, bound(size.width, display.width), bound(size.height, display.height));
    return { width: even(display.width * k), height: even(display.height * k) };
  }
  return { width: even(size.width), height: even(size.height) };
}

/** `smart` settles on trimming or on blurred sides by how far the two shapes differ. */
export function resolveFit(fit: Fit, display: Size, out: Size, notes: string[]): Exclude<Fit, 'smart'> {
  if (fit !== 'smart') return fit;
  const a = display.width / display.height;
  const b = out.width / out.height;
  if (Math.min(a, b) / Math.max(a, b) >= 0.875) {
    notes.push('Smart fit trims the edges a little.');
    return 'crop';
  }
  notes.push('Smart fit puts the picture on a blurred copy of itself.');
  return 'blur';
}

/** Adds the filters that bring the picture to `out` with the given fit. */
export function addSizeFilters(pipe: Pipe, fit: Exclude<Fit, 'smart'>, out: Size): void {
  const W = out.width;
  const H = out.height;
  switch (fit) {
    case 'fit':
    case 'stretch':
      pipe.add(`scale=${W}:${H}:flags=lanczos`, 'setsar=1');
      return;
    case 'bars':
      pipe.add(
        `scale=${W}:${H}:force_original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos`,
        `pad=${W}:${H}:(ow-iw)/2:(oh-ih)/2:color=black`, 'setsar=1',
      );
      return;
    case 'crop':
      pipe.add(`scale=${W}:${H}:force_original_aspect_ratio=increase:flags=lanczos`, `crop=${W}:${H}`, 'setsar=1');
      return;
    case 'blur': {
      const [bg, fg] = pipe.fork(['bg', 'fg']);
      const w = even(W / 8);
      const h = even(H / 8);
      const back = pipe.graph.label('bg');
      pipe.graph.chain([bg], [
        `scale=${w}:${h}:force_original_aspect_ratio=increase`, `crop=${w}:${h}`, 'gblur=sigma=6',
        'eq=brightness=-0.06:saturation=1.1', `scale=${W}:${H}:flags=bicubic`, 'setsar=1',
      ], [back]);
      const front = pipe.graph.label('fg');
      pipe.graph.chain([fg], [
        `scale=${W}:${H}:force_original_aspect_ratio=decrease:force_divisible_by=2:flags=lanczos`, 'setsar=1',
      ], [front]);
      pipe.join([back, front], 'overlay=(W-w)/2:(H-h)/2:format=auto');
      return;
    }
  }
}

/** The simpler size filters of pictures turned into a video. */
export function imagesFitFilters(fit: Fit, out: Size): string[] {
  const W = out.width;
  const H = out.height;
  switch (fit) {
    case 'crop':
      return [`scale=${W}:${H}:force_original_aspect_ratio=increase`, `crop=${W}:${H}`, 'setsar=1'];
    case 'stretch':
    case 'fit':
      return [`scale=${W}:${H}`, 'setsar=1'];
    case 'bars':
    case 'blur':
    case 'smart':
      return [
        `scale=${W}:${H}:force_original_aspect_ratio=decrease:force_divisible_by=2`,
        `pad=${W}:${H}:(ow-iw)/2:(oh-ih)/2:color=black`, 'setsar=1',
      ];
  }
}

export const TONE_MAP = [
  'zscale=t=linear:npl=100', 'format=gbrpf32le', 'zscale=p=bt709', 'tonemap=tonemap=hable:desat=0',
  'zscale=t=bt709:m=bt709:r=tv', 'format=yuv420p',
  'setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv',
];

export const STABILISE_DETECT = 'vidstabdetect=shakiness=6:accuracy=15:result=transforms.trf';

/** Whether an HDR picture is brought down to SDR, and the notes that explain it. */
export function toneMapDecision(info: MediaFileInfo, s: ConvertSettings, caps: Capabilities, notes: string[]): boolean {
  const hdr = info.video?.hdr;
  if (!hdr || s.toneMap === 'off') return false;
  if (s.toneMap === 'auto' && keepsHdr(s)) return false;
  if (!hasFilter(caps, 'zscale') || !hasFilter(caps, 'tonemap')) {
    notes.push('This HDR picture stays as it is: this copy of the video engine cannot tone map.');
    return false;
  }
  if (s.toneMap === 'auto') notes.push('HDR is tone mapped to SDR, so it looks right on every screen.');
  if (hdr === 'dolby-vision') notes.push('Dolby Vision is tone mapped from its HDR base layer.');
  return true;
}

export interface PictureFilters {
  /** The filters of the encoding pass. */
  readonly main: string[];
  /** The filters of the shake-studying pass, when the steadying takes two. */
  readonly detect?: string[];
}

/** The picture's own filters, in the order they must run. */
export function pictureFilters(
  info: MediaFileInfo, s: ConvertSettings, caps: Capabilities, toneMapped: boolean, notes: string[],
): PictureFilters {
  const f: string[] = [];
  const order = info.video?.fieldOrder;
  const interlaced = order === 'top first' || order === 'bottom first';
  if (s.deinterlace === 'on' || (s.deinterlace === 'auto' && interlaced)) {
    if (hasFilter(caps, 'bwdif')) f.push(`bwdif=mode=send_frame:deint=${s.deinterlace === 'on' ? 'all' : 'interlaced'}`);
    else f.push('yadif');
    if (s.deinterlace === 'auto') notes.push('The picture is interlaced, so it is deinterlaced.');
  }
  if (s.crop) {
    const c = s.crop;
    f.push(`crop=${even(c.width)}:${even(c.height)}:${Math.max(0, Math.round(c.x))}:${Math.max(0, Math.round(c.y))}`);
  }
  if (info.video?.sar) f.push('scale=iw*sar:ih', 'setsar=1');
  if (s.rotate === 90) f.push('transpose=clock');
  else if (s.rotate === 270) f.push('transpose=cclock');
  else if (s.rotate === 180) f.push('hflip', 'vflip');
  if (s.flipH) f.push('hflip');
  if (s.flipV) f.push('vflip');
  if (toneMapped) f.push(...TONE_MAP);
  if (s.denoise === 'light') f.push('hqdn3d=1.5:1.5:6:6');
  else if (s.denoise === 'strong') f.push(hasFilter(caps, 'nlmeans') ? 'nlmeans=s=3:p=7:r=9' : 'hqdn3d=4:3:9:7');
  if (!s.stabilise) return { main: f };
  if (hasFilter(caps, 'vidstabdetect') && hasFilter(caps, 'vidstabtransform')) {
    return {
      detect: [...f, STABILISE_DETECT],
      main: [...f, 'vidstabtransform=input=transforms.trf:smoothing=20:zoom=0:optzoom=1', 'unsharp=5:5:0.6:3:3:0.3'],
    };
  }
  notes.push('Steadied with the simpler stabiliser in this copy of the video engine.');
  return { main: [...f, 'deshake=rx=32:ry=32'] };
}

export function rateText(rate: { num: number; den: number }): string {
  return `${num(rate.num)}/${num(rate.den)}`;
}
