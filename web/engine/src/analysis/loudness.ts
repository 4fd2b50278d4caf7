// Integrated loudness of a mono signal, after the broadcast loudness standard's K weighting and gating.

/** Blocks at or below this loudness are silence and never count. */
const ABSOLUTE_GATE = -70;
/** Blocks more than this far below the gated mean are left out of the final figure. */
const RELATIVE_GATE = 10;

interface Biquad {
  readonly b0: number; readonly b1: number; readonly b2: number;
  readonly a1: number; readonly a2: number;
}

/** The two stages of the K weighting, with coefficients worked out for `rate`. */
function kWeighting(rate: number): readonly [Biquad, Biquad] {
  // The shelf models the head's acoustic effect; its parameters are chosen so the
  // standard's published 48 kHz coefficients come out exactly at 48 kHz.
  const shelfK = Math.tan((Math.PI * 1681.974450955533) / rate);
  const shelfQ = 0.7071752369554196;
  const vh = Math.pow(10, 3.999843853973347 / 20);
  const vb = Math.pow(vh, 0.4996667741545416);
  const sa0 = 1 + shelfK / shelfQ + shelfK * shelfK;
  const shelf: Biquad = {
    b0: (vh + (vb * shelfK) / shelfQ + shelfK * shelfK) / sa0,
    b1: (2 * (shelfK * shelfK - vh)) / sa0,
    b2: (vh - (vb * shelfK) / shelfQ + shelfK * shelfK) / sa0,
    a1: (2 * (shelfK * shelfK - 1)) / sa0,
    a2: (1 - shelfK / shelfQ + shelfK * shelfK) / sa0,
  };
  const passK = Math.tan((Math.PI * 38.13547087602444) / rate);
  const passQ = 0.5003270373238773;
  const pa0 = 1 + passK / passQ + passK * passK;
  const highPass: Biquad = {
    b0: 1, b1: -2, b2: 1,
    a1: (2 * (passK * passK - 1)) / pa0,
    a2: (1 - passK / passQ + passK * passK) / pa0,
  };
  return [shelf, highPass];
}

function runBiquad(f: Biquad, input: Float64Array): Float64Array {
  const out = new Float64Array(input.length);
  let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (let i = 0; i < input.length; i++) {
    const x = input[i]!;
    const y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1; x1 = x; y2 = y1; y1 = y;
    out[i] = y;
  }
  return out;
}

const blockLoudness = (power: number): number => -0.691 + 10 * Math.log10(power);

function meanPowerLoudness(powers: readonly number[]): number {
  let sum = 0;
  for (const p of powers) sum += p;
  return blockLoudness(sum / powers.length);
}

/**
 * Integrated loudness in LUFS, rounded to 0.01, or undefined when no block rises above
 * the absolute gate. A mono signal normally stands for both loudspeakers, hence the
 * default channel weight of 2.
 */
export function measureLoudness(samples: Float32Array, rate: number, channelWeight = 2): number | undefined {
  if (!(rate > 0) || !Number.isFinite(rate)) return undefined;
  const [shelf, highPass] = kWeighting(rate);
  // A broken decode must not poison the running filters, so such samples count as silence.
  const clean = new Float64Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i]!;
    clean[i] = Number.isFinite(v) ? v : 0;
  }
  const weighted = runBiquad(highPass, runBiquad(shelf, clean));

  const blockSize = Math.round(0.4 * rate);
  const hop = Math.round(0.1 * rate);
  if (blockSize < 1 || hop < 1) return undefined;
  // A running sum of squares makes each block's mean square a subtraction.
  const squares = new Float64Array(weighted.length + 1);
  for (let i = 0; i < weighted.length; i++) squares[i + 1] = squares[i]! + weighted[i]! * weighted[i]!;

  const kept: number[] = [];
  for (let start = 0; start + blockSize <= weighted.length; start += hop) {
    const power = (channelWeight * (squares[start + blockSize]! - squares[start]!)) / blockSize;
    if (power > 0 && blockLoudness(power) > ABSOLUTE_GATE) kept.push(power);
  }
  if (kept.length === 0) return undefined;

  const gate = meanPowerLoudness(kept) - RELATIVE_GATE;
  const loud = kept.filter((p) => blockLoudness(p) > gate);
  const result = meanPowerLoudness(loud.length > 0 ? loud : kept);
  return Number.isFinite(result) ? Math.round(result * 100) / 100 : undefined;
}
