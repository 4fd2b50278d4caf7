import { describe, expect, it } from 'vitest';
import { LUT_MESSAGES, type Lut, LutError, entriesMessage, makeLut3d, readCube, sampleLut, writeCube } from './cube';

const entries = (n: number): string => Array.from({ length: n }, (_, i) => `${i / n} 0.5 1`).join('\n');

function failure(text: string): string {
  try {
    readCube(text);
  } catch (e) {
    expect(e).toBeInstanceOf(LutError);
    return (e as Error).message;
  }
  throw new Error('the text was read');
}

describe('reading .cube text', () => {
  it.each([
    ['no size line', '0 0 0\n1 1 1\n', LUT_MESSAGES.notCube],
    ['both size lines', `LUT_3D_SIZE 2\nLUT_1D_SIZE 2\n${entries(8)}`, LUT_MESSAGES.sizeTwice],
    ['a 3-D size of 130', 'LUT_3D_SIZE 130\n', LUT_MESSAGES.size3d],
    ['a 3-D size of 1', 'LUT_3D_SIZE 1\n0 0 0\n', LUT_MESSAGES.size3d],
    ['a 3-D size that is not whole', 'LUT_3D_SIZE 2.5\n', LUT_MESSAGES.size3d],
    ['a 1-D size of 65537', 'LUT_1D_SIZE 65537\n', LUT_MESSAGES.size1d],
    ['seven entries for a size of 2', `LUT_3D_SIZE 2\n${entries(7)}`, entriesMessage(8, 7)],
    ['an entry of two numbers', 'LUT_1D_SIZE 2\n0 0\n1 1 1\n', LUT_MESSAGES.notThreeNumbers],
    ['an entry with a word in it', 'LUT_1D_SIZE 2\n0 0 x\n1 1 1\n', LUT_MESSAGES.notThreeNumbers],
    ['a domain of two numbers', 'LUT_1D_SIZE 2\nDOMAIN_MIN 0 0\n0 0 0\n1 1 1\n', LUT_MESSAGES.brokenDomain],
    ['a green domain of 0 to 0', `LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 0 1\n${entries(8)}`, LUT_MESSAGES.brokenDomain],
    ['an input range of one number', 'LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 0\n0 0 0\n1 1 1\n', LUT_MESSAGES.brokenRange],
  ])('refuses %s', (_name, text, message) => {
    expect(failure(text)).toBe(message);
  });

  it('reads a 3-D table of two points a side with eight entries', () => {
    const lut = readCube(`LUT_3D_SIZE 2\n${entries(8)}`);
    expect(lut.kind).toBe('3d');
    expect(lut.size).toBe(2);
    expect(lut.data.length).toBe(24);
  });

  it('keeps the title without its quotes, skips comments and unknown keywords, and reads CRLF with a BOM', () => {
    const text = '\uFEFF# made by hand\r\nTITLE "Warm one"\r\nLUT_1D_SIZE 2\r\nLUT_SOMETHING_NEW 7\r\n\r\n0 0 0\r\n1 1 1\r\n';
    const lut = readCube(text);
    expect(lut.title).toBe('Warm one');
    expect(Array.from(lut.data)).toEqual([0, 0, 0, 1, 1, 1]);
  });

  it('turns an input range into a domain', () => {
    const lut = readCube('LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE -0.5 2\n0 0 0\n1 1 1\n');
    expect(lut.domainMin).toEqual([-0.5, -0.5, -0.5]);
    expect(lut.domainMax).toEqual([2, 2, 2]);
  });
});

describe('writing .cube text', () => {
  it('names an untitled table Mirvane and leaves out a unit domain', () => {
    const text = writeCube({ kind: '1d', size: 2, domainMin: [0, 0, 0], domainMax: [1, 1, 1], data: Float32Array.from([0, 0, 0, 1, 0.5, 0.25]) });
    expect(text).toBe('TITLE "Mirvane"\nLUT_1D_SIZE 2\n0.000000 0.000000 0.000000\n1.000000 0.500000 0.250000\n');
  });

  it('writes a domain that is not 0..1 and reads back what it wrote', () => {
    const lut: Lut = { kind: '1d', size: 2, title: 'Wide', domainMin: [-1, 0, 0], domainMax: [2, 1, 4], data: Float32Array.from([0.1, 0.2, 0.3, 0.9, 0.8, 0.7]) };
    const text = writeCube(lut);
    expect(text).toContain('DOMAIN_MIN -1 0 0\nDOMAIN_MAX 2 1 4\n');
    const back = readCube(text);
    expect(back.title).toBe('Wide');
    expect(back.domainMin).toEqual([-1, 0, 0]);
    Array.from(back.data).forEach((v, i) => expect(v).toBeCloseTo(lut.data[i]!, 6));
  });
});

describe('sampling', () => {
  const identity = makeLut3d(5, (c) => [c[0], c[1], c[2]]);
  const swap = makeLut3d(3, (c) => [c[2], c[0], c[1] * c[1]]);

  it.each([
    [[0, 0, 0]],
    [[1, 1, 1]],
    [[0.3, 0.62, 0.91]],
    [[0.125, 0.5, 0.875]],
  ])('an identity table gives back %j', (rgb) => {
    const out = sampleLut(identity, rgb as [number, number, number]);
    out.forEach((v, i) => expect(v).toBeCloseTo(rgb[i]!, 6));
  });

  it('interpolates trilinearly between the lattice points, holding inputs to the domain', () => {
    // Lattice points of the 3-point table sit at 0, 0.5 and 1.
    expect(sampleLut(swap, [0.5, 0.25, 1])).toEqual([1, 0.5, expect.closeTo(0.125, 6)]);
    expect(sampleLut(swap, [2, -1, 0.5])).toEqual([0.5, 1, 0]);
  });

  it('interpolates a 1-D table per channel', () => {
    const lut: Lut = { kind: '1d', size: 3, domainMin: [0, 0, 0], domainMax: [1, 1, 1], data: Float32Array.from([0, 1, 0, 0.5, 0.5, 0.5, 1, 0, 1]) };
    const out = sampleLut(lut, [0.25, 0.25, 0.75]);
    expect(out[0]).toBeCloseTo(0.25, 6);
    expect(out[1]).toBeCloseTo(0.75, 6);
    expect(out[2]).toBeCloseTo(0.75, 6);
  });
});
