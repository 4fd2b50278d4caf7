// Codec strings for WebCodecs, built from the decoder configuration records of a sample entry.
import type { Cursor } from './bytes';

const hex2 = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');

/** "avc1.PPCCLL": profile, constraint flags and level from the avcC record. */
export function avcCodec(entry: string, avcC: Cursor): string {
  return `${entry}.${hex2(avcC.u8(1))}${hex2(avcC.u8(2))}${hex2(avcC.u8(3))}`;
}

/** Reverses the bit order of a 32-bit value, as the HEVC codec string writes the compatibility flags. */
function reverse32(value: number): number {
  let out = 0;
  for (let bit = 0; bit < 32; bit += 1) out = (out << 1) | ((value >>> bit) & 1);
  return out >>> 0;
}

/** "hvc1.<space><profile>.<compat>.<tier><level>[.<constraint>...]" from the hvcC record. */
export function hevcCodec(entry: string, hvcC: Cursor): string {
  const first = hvcC.u8(1);
  const space = ['', 'A', 'B', 'C'][first >> 6]!;
  const tier = first & 0x20 ? 'H' : 'L';
  const profile = first & 0x1f;
  const compat = reverse32(hvcC.u32(2)).toString(16).toUpperCase();
  const constraints: number[] = [];
  for (let i = 0; i < 6; i += 1) constraints.push(hvcC.u8(6 + i));
  while (constraints.length > 0 && constraints[constraints.length - 1] === 0) constraints.pop();
  const level = hvcC.u8(12);
  return [`${entry}`, `${space}${profile}`, compat, `${tier}${level}`, ...constraints.map((b) => b.toString(16).toUpperCase())].join('.');
}
