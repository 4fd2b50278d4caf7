// Whether a coded picture can be left out without harming any other: an H.264 picture whose slices
// all have nal_ref_idc 0, or an HEVC sub-layer non-reference picture at the stream's highest
// temporal layer. A player that has fallen behind skips these rather than wait for a key sample.
// Reads only the bytes it is given; anything it cannot read is taken as needed.
import type { Track } from './track';

export interface NalLayout {
  readonly kind: 'avc' | 'hevc';
  /** Bytes of each NAL unit's length prefix (1, 2 or 4). */
  readonly lengthSize: number;
  /** The highest temporal layer (HEVC); a non-reference picture below it may still be referred to. */
  readonly topLayer: number;
}

/** How a track's samples are laid out, from its avcC or hvcC record; undefined when unknown. */
export function nalLayout(track: Pick<Track, 'codec' | 'description'>): NalLayout | undefined {
  const d = track.description;
  if (/^avc[13]\./i.test(track.codec)) {
    if (d.length < 5 || d[0] !== 1) return undefined;
    const lengthSize = (d[4]! & 3) + 1;
    return lengthSize === 3 ? undefined : { kind: 'avc', lengthSize, topLayer: 0 };
  }
  if (/^(hvc1|hev1)\./i.test(track.codec)) {
    if (d.length < 23 || d[0] !== 1) return undefined;
    const lengthSize = (d[21]! & 3) + 1;
    const layers = (d[21]! >> 3) & 7;
    // Without a count of temporal layers, no non-reference picture is known to be safe to skip.
    if (layers === 0 || lengthSize === 3) return undefined;
    return { kind: 'hevc', lengthSize, topLayer: layers - 1 };
  }
  return undefined;
}

/** True when no other picture refers to the one in `sample`; false when unsure. */
export function disposable(layout: NalLayout | undefined, sample: Uint8Array): boolean {
  if (layout === undefined) return false;
  const { lengthSize, kind } = layout;
  let at = 0;
  let slices = 0;
  while (at + lengthSize <= sample.length) {
    let length = 0;
    for (let i = 0; i < lengthSize; i++) length = length * 256 + sample[at + i]!;
    at += lengthSize;
    if (length === 0 || at + length > sample.length) return false;
    const b0 = sample[at]!;
    if (kind === 'avc') {
      const type = b0 & 31;
      if (type >= 1 && type <= 5) {
        if ((b0 >> 5) & 3) return false;
        slices++;
      }
    } else {
      if (length < 2) return false;
      const type = (b0 >> 1) & 63;
      if (type < 32) {
        const layer = (sample[at + 1]! & 7) - 1;
        // TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N and the reserved non-reference kinds are even below 16.
        if (type > 14 || type % 2 !== 0 || layer !== layout.topLayer) return false;
        slices++;
      }
    }
    at += length;
  }
  return slices > 0 && at === sample.length;
}
