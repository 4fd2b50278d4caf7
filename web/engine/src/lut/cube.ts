// Lookup tables: reading and writing .cube text, sampling, and building a 3-D table
// from a colour function. The preview samples these tables in its shaders and the
// export hands them to ffmpeg's lut1d and lut3d.

export type Rgb = readonly [number, number, number];

export interface Lut {
  readonly kind: '1d' | '3d';
  /** Points per side (3-D) or entries (1-D). */
  readonly size: number;
  readonly title?: string;
  readonly domainMin: Rgb;
  readonly domainMax: Rgb;
  /** r g b per entry; 3-D entries with red changing fastest, then green, then blue. */
  readonly data: Float32Array;
}

/** A LUT that cannot be read or baked; the message is shown as it stands. */
export class LutError extends Error {
  override readonly name = 'LutError';
}

export const LUT_MESSAGES = {
  sizeTwice: 'This LUT says its size twice.',
  brokenDomain: 'This LUT has a broken domain.',
  brokenRange: 'This LUT has a broken input range.',
  notThreeNumbers: 'This LUT has a line that is not three numbers.',
  notCube: 'This file is not a .cube LUT.',
  size3d: '3D LUTs can be 2 to 129 points a side.',
  size1d: '1D LUTs can be 2 to 65536 points long.',
} as const;

export const entriesMessage = (expected: number, found: number): string =>
  `This LUT should have ${expected} entries but has ${found}.`;

/** A finite number written the way .cube files write them; anything else is NaN. */
function parseNumber(word: string): number {
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(word)) return Number.NaN;
  return Number(word);
}

function threeNumbers(words: readonly string[]): Rgb | undefined {
  if (words.length !== 3) return undefined;
  const v = words.map(parseNumber);
  return v.every(Number.isFinite) ? [v[0]!, v[1]!, v[2]!] : undefined;
}

/** Reads .cube text; fails with `LutError` and a sentence. */
export function readCube(text: string): Lut {
  const body = text.startsWith('\uFEFF') ? text.slice(1) : text;
  let kind: '1d' | '3d' | undefined;
  let size = Number.NaN;
  let title: string | undefined;
  let domainMin: Rgb = [0, 0, 0];
  let domainMax: Rgb = [1, 1, 1];
  const values: number[] = [];
  for (const raw of body.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const words = line.split(/\s+/);
    const keyword = words[0]!;
    switch (keyword) {
      case 'TITLE': {
        let rest = line.slice(keyword.length).trim();
        if (rest.length >= 2 && rest.startsWith('"') && rest.endsWith('"')) rest = rest.slice(1, -1);
        title = rest;
        continue;
      }
      case 'LUT_3D_SIZE':
      case 'LUT_1D_SIZE':
        if (kind !== undefined) throw new LutError(LUT_MESSAGES.sizeTwice);
        kind = keyword === 'LUT_3D_SIZE' ? '3d' : '1d';
        size = words.length > 1 ? parseNumber(words[1]!) : Number.NaN;
        continue;
      case 'DOMAIN_MIN':
      case 'DOMAIN_MAX': {
        const v = threeNumbers(words.slice(1));
        if (!v) throw new LutError(LUT_MESSAGES.brokenDomain);
        if (keyword === 'DOMAIN_MIN') domainMin = v;
        else domainMax = v;
        continue;
      }
      case 'LUT_1D_INPUT_RANGE':
      case 'LUT_3D_INPUT_RANGE': {
        const ab = words.slice(1).map(parseNumber);
        if (ab.length !== 2 || !ab.every(Number.isFinite)) throw new LutError(LUT_MESSAGES.brokenRange);
        domainMin = [ab[0]!, ab[0]!, ab[0]!];
        domainMax = [ab[1]!, ab[1]!, ab[1]!];
        continue;
      }
      default:
        break;
    }
    if (!/^[0-9+\-.]/.test(keyword)) continue;
    const entry = threeNumbers(words);
    if (!entry) throw new LutError(LUT_MESSAGES.notThreeNumbers);
    values.push(entry[0], entry[1], entry[2]);
  }
  if (kind === undefined) throw new LutError(LUT_MESSAGES.notCube);
  if (kind === '3d' && !(Number.isInteger(size) && size >= 2 && size <= 129)) throw new LutError(LUT_MESSAGES.size3d);
  if (kind === '1d' && !(Number.isInteger(size) && size >= 2 && size <= 65536)) throw new LutError(LUT_MESSAGES.size1d);
  const expected = kind === '3d' ? size ** 3 : size;
  const found = values.length / 3;
  if (found !== expected) throw new LutError(entriesMessage(expected, found));
  for (let c = 0; c < 3; c++) {
    if (!(domainMax[c]! > domainMin[c]!)) throw new LutError(LUT_MESSAGES.brokenDomain);
  }
  const lut: Lut = { kind, size, domainMin, domainMax, data: Float32Array.from(values) };
  return title !== undefined ? { ...lut, title } : lut;
}

const isUnitDomain = (lut: Lut): boolean =>
  lut.domainMin.every((v) => v === 0) && lut.domainMax.every((v) => v === 1);

/** Writes a LUT as .cube text. */
export function writeCube(lut: Lut): string {
  const lines = [`TITLE "${lut.title ?? 'Mirvane'}"`, `${lut.kind === '3d' ? 'LUT_3D_SIZE' : 'LUT_1D_SIZE'} ${lut.size}`];
  if (!isUnitDomain(lut)) {
    lines.push(`DOMAIN_MIN ${lut.domainMin.join(' ')}`, `DOMAIN_MAX ${lut.domainMax.join(' ')}`);
  }
  const d = lut.data;
  for (let i = 0; i + 2 < d.length; i += 3) {
    lines.push(`${d[i]!.toFixed(6)} ${d[i + 1]!.toFixed(6)} ${d[i + 2]!.toFixed(6)}`);
  }
  return `${lines.join('\n')}\n`;
}

const clamp01 = (x: number): number => (x < 0 ? 0 : x > 1 ? 1 : x);

/** Samples a LUT at a colour (linear for 1-D, trilinear for 3-D). */
export function sampleLut(lut: Lut, rgb: Rgb): [number, number, number] {
  const n = lut.size;
  const pos = [0, 1, 2].map((c) => {
    const span = lut.domainMax[c]! - lut.domainMin[c]!;
    return clamp01((rgb[c]! - lut.domainMin[c]!) / span) * (n - 1);
  });
  const base = pos.map((p) => Math.min(Math.floor(p), n - 2));
  const frac = pos.map((p, c) => p - base[c]!);
  const d = lut.data;
  if (lut.kind === '1d') {
    return [0, 1, 2].map((c) => {
      const i = base[c]!;
      const a = d[i * 3 + c]!;
      const b = d[(i + 1) * 3 + c]!;
      return a + (b - a) * frac[c]!;
    }) as [number, number, number];
  }
  const out: [number, number, number] = [0, 0, 0];
  for (let corner = 0; corner < 8; corner++) {
    const dr = corner & 1;
    const dg = (corner >> 1) & 1;
    const db = (corner >> 2) & 1;
    const w = (dr ? frac[0]! : 1 - frac[0]!) * (dg ? frac[1]! : 1 - frac[1]!) * (db ? frac[2]! : 1 - frac[2]!);
    if (w === 0) continue;
    const idx = (((base[2]! + db) * n + (base[1]! + dg)) * n + (base[0]! + dr)) * 3;
    out[0] += w * d[idx]!;
    out[1] += w * d[idx + 1]!;
    out[2] += w * d[idx + 2]!;
  }
  return out;
}

export type ColourFunction = (rgb: Rgb) => readonly [number, number, number];

/** A 3-D LUT of n points a side made from a colour function, each result held to 0..1. */
export function makeLut3d(n: number, fn: ColourFunction, title?: string): Lut {
  const data = new Float32Array(n * n * n * 3);
  let i = 0;
  for (let b = 0; b < n; b++) {
    for (let g = 0; g < n; g++) {
      for (let r = 0; r < n; r++) {
        const out = fn([r / (n - 1), g / (n - 1), b / (n - 1)]);
        data[i++] = clamp01(out[0]);
        data[i++] = clamp01(out[1]);
        data[i++] = clamp01(out[2]);
      }
    }
  }
  const lut: Lut = { kind: '3d', size: n, domainMin: [0, 0, 0], domainMax: [1, 1, 1], data };
  return title !== undefined ? { ...lut, title } : lut;
}
