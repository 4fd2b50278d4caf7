/// <reference types="node" />
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { FFMPEG_TIMEOUT, runFfmpeg } from '../effects/ffmpeg-run.test-helper';
import { createSoundEffect, soundChainFfmpeg } from './catalogue';
import { type FadeCurve, type SoundContext, soundStepToFfmpeg } from './steps';

// A few sound effects run through the machine's ffmpeg on a quarter second of two known
// tones, all in one run, and the samples that come out are compared with each effect's
// formula worked out here.

const RATE = 8000;
const SAMPLES = RATE / 4;
const left = (t: number): number => 0.5 * Math.sin(2 * Math.PI * 50 * t);
const right = (t: number): number => 0.3 * Math.cos(2 * Math.PI * 30 * t);

function context(): SoundContext {
  let next = 0;
  return { sampleRate: RATE, duration: 0.25, head: 0, filters: new Set(), fresh: () => `q${next++}`, afirIrnorm: false };
}

interface Check {
  readonly name: string;
  readonly chain: string;
  /** The expected left and right sample at time t. */
  readonly expect: (t: number) => readonly [number, number];
}

const chainOf = (kind: string, values: Record<string, unknown> = {}) => soundChainFfmpeg([createSoundEffect(kind, values)], context());
const atan = (drive: number, x: number) => Math.atan(drive * x) / Math.atan(drive);
const ring = (t: number) => 0.15 + 0.85 * Math.sin(2 * Math.PI * 55 * t);

const CHECKS: readonly Check[] = [
  { name: 'gain of -6 dB', chain: chainOf('gain', { db: -6 }), expect: (t) => [left(t) * 10 ** (-6 / 20), right(t) * 10 ** (-6 / 20)] },
  { name: 'mono', chain: chainOf('mono'), expect: (t) => [0.5 * (left(t) + right(t)), 0.5 * (left(t) + right(t))] },
  {
    name: 'stereo widen 1.6 (the middle kept, the sides times the width)',
    chain: chainOf('stereo-widen', { width: 1.6 }),
    expect: (t) => {
      const mid = (left(t) + right(t)) / 2;
      return [mid + 1.6 * (left(t) - mid), mid + 1.6 * (right(t) - mid)];
    },
  },
  {
    name: 'the robot voice ring modulation at 55 Hz, mix 0.85',
    chain: soundStepToFfmpeg({ op: 'ringmod', freq: 55, mix: 0.85 }, context()),
    expect: (t) => [left(t) * ring(t), right(t) * ring(t)],
  },
  {
    name: 'the soft clip of the radio voice, drive 2.5, level kept at full scale',
    chain: soundStepToFfmpeg({ op: 'softclip', drive: 2.5 }, context()),
    expect: (t) => [atan(2.5, left(t)), atan(2.5, right(t))],
  },
];

// Fade shapes, each over the whole quarter second of a constant 1.
const FADES: readonly (readonly [FadeCurve, (u: number) => number])[] = [
  ['tri', (u) => u],
  ['qsin', (u) => Math.sin((u * Math.PI) / 2)],
  ['esin', (u) => 1 - Math.cos((Math.PI / 4) * ((2 * u - 1) ** 3 + 1))],
  ['log', (u) => (u === 0 ? 0 : Math.min(1, Math.max(0, 1 + 0.2 * Math.log10(u))))],
  ['ipar', (u) => 1 - (1 - u) ** 2],
  ['exp', (u) => Math.exp(-11.512925464970227 * (1 - u))],
];

describe('sound effects in the machine ffmpeg match their formulas', () => {
  const dir = mkdtempSync(join(tmpdir(), 'mirvane-afx-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('five effects and six fade shapes, in one run', async () => {
    const tones = `aevalsrc=exprs='0.5*sin(2*PI*50*t)|0.3*cos(2*PI*30*t)':s=${RATE}:d=0.25`;
    const ones = `aevalsrc=exprs='1':s=${RATE}:d=0.25`;
    const graph = [
      `[0:a]asplit=${CHECKS.length}${CHECKS.map((_, i) => `[s${i}]`).join('')}`,
      ...CHECKS.map((c, i) => `[s${i}]${c.chain},aformat=sample_fmts=flt:channel_layouts=stereo[o${i}]`),
      `[1:a]asplit=${FADES.length}${FADES.map((_, i) => `[f${i}]`).join('')}`,
      ...FADES.map(([curve], i) => {
        const step = createSoundEffect('fade', { fadeIn: 0.25, fadeOut: 0, curve });
        const text = soundChainFfmpeg([step], { ...context(), duration: 0.25 }).replace(/,aformat=.*$/, '');
        return `[f${i}]${text},aformat=sample_fmts=flt[p${i}]`;
      }),
    ].join(';');
    const out = (label: string) => ['-map', `[${label}]`, '-f', 'f32le', '-y', join(dir, `${label}.raw`)];
    const result = await runFfmpeg([
      '-f', 'lavfi', '-i', tones, '-f', 'lavfi', '-i', ones, '-filter_complex', graph,
      ...CHECKS.flatMap((_, i) => out(`o${i}`)),
      ...FADES.flatMap((_, i) => out(`p${i}`)),
    ]);
    expect(result.stderr).toBe('');

    const read = (label: string): Float32Array => {
      const bytes = readFileSync(join(dir, `${label}.raw`));
      return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
    };
    CHECKS.forEach((check, i) => {
      const got = read(`o${i}`);
      expect(got.length, check.name).toBe(SAMPLES * 2);
      for (let n = 0; n < SAMPLES; n += 7) {
        const [l, r] = check.expect(n / RATE);
        if (Math.abs(got[2 * n]! - l) > 1e-4 || Math.abs(got[2 * n + 1]! - r) > 1e-4) {
          expect.fail(`${check.name} at sample ${n}: ffmpeg gave ${got[2 * n]}, ${got[2 * n + 1]}; the formula ${l}, ${r}`);
        }
      }
    });
    FADES.forEach(([curve, shape], i) => {
      const got = read(`p${i}`);
      expect(got.length, curve).toBe(SAMPLES);
      for (let n = 0; n < SAMPLES; n += 13) {
        const want = shape(n / SAMPLES);
        if (Math.abs(got[n]! - want) > 1e-4) expect.fail(`${curve} fade at sample ${n}: ffmpeg gave ${got[n]}, the shape ${want}`);
      }
    });
  }, FFMPEG_TIMEOUT);

  it("the reverb's impulse as ffmpeg computes it follows the written noise and decay", async () => {
    const text = soundChainFfmpeg([createSoundEffect('reverb', { preset: 'plate', size: 0.5 })], context());
    const exprs = /aevalsrc=exprs='([^']*)'/.exec(text)![1]!;
    const result = await runFfmpeg([
      '-f', 'lavfi', '-i', `aevalsrc=exprs='${exprs}':s=${RATE}:d=0.1`,
      '-f', 'f32le', '-y', join(dir, 'ir.raw'),
    ]);
    expect(result.stderr).toBe('');
    const bytes = readFileSync(join(dir, 'ir.raw'));
    const got = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
    // The plate: decay 1.4 x 0.5 s, pre-delay 2 ms; norm = 1 / sqrt(rate x decay / (3 x 13.81551)).
    const decay = 0.7;
    const p = 0.002;
    const norm = 1 / Math.sqrt((RATE * decay) / (3 * 13.81551));
    const fract = (x: number) => x - Math.floor(x);
    for (let n = 0; n < 800; n += 3) {
      const t = n / RATE;
      for (let c = 0; c < 2; c++) {
        const want = t < p ? 0 : norm * (2 * fract(Math.sin(n * 12.9898 + 7.13 + c * 78.233) * 43758.5453) - 1) * Math.exp((-6.907755 * (t - p)) / decay);
        if (Math.abs(got[2 * n + c]! - want) > 1e-5) expect.fail(`channel ${c} at sample ${n}: ffmpeg gave ${got[2 * n + c]}, the formula ${want}`);
      }
    }
  }, FFMPEG_TIMEOUT);
});
