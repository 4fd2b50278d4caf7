// Milliseconds per grab for each scope's arithmetic on a 240 x 135 sample drawn into a 400 x 260
// canvas (the median of many runs), and the share of the paused grab interval (90 ms) it takes.
// Goal: every scope well under a tenth of that interval, so a paused editor stays idle.
//
// Run from web/:  npx rolldown app/bench/scopes.ts --platform node --format esm --file node_modules/.cache/mirvane-scopes-bench.mjs && node node_modules/.cache/mirvane-scopes-bench.mjs
import { clipping, histogramBins, paradePlot, vectorscopePlot, waveformPlot, type FrameSample } from '../src/scopes/plots';

const RUNS = Number(process.argv[2] ?? 200);
const W = 400;
const H = 260;

/** A busy picture: every channel changes across and down, so every plot has many lit pixels. */
function sample(width = 240, height = 135): FrameSample {
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      data[o] = (x * 255) / (width - 1);
      data[o + 1] = (y * 255) / (height - 1);
      data[o + 2] = 128 + 120 * Math.sin(x / 7 + y / 11);
      data[o + 3] = 255;
    }
  }
  return { data, width, height };
}

const s = sample();
const cases: [string, () => unknown][] = [
  ['waveform', () => waveformPlot(s, W, H)],
  ['parade', () => paradePlot(s, W, H)],
  ['vectorscope', () => vectorscopePlot(s, W, H)],
  ['histogram', () => histogramBins(s)],
  ['clipping', () => clipping(s)],
];

for (const [name, run] of cases) {
  for (let i = 0; i < 20; i++) run();
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    run();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)]!;
  console.log(`${name.padEnd(12)} ${median.toFixed(3)} ms  (${((median / 90) * 100).toFixed(1)}% of 90 ms)`);
}
