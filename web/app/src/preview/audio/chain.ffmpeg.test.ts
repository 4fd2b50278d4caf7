/// <reference types="node" />
// The numbers the preview computes for its chains, against what ffmpeg computes for the export.
import { execFile } from 'node:child_process';
import { sound } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { reverbImpulse, softclipCurve, webAudioQ } from './chain';

function ffmpegFloats(args: readonly string[]): Promise<Float32Array> {
  return new Promise((resolve, reject) => {
    execFile('/usr/bin/ffmpeg', ['-nostdin', '-v', 'error', ...args], { timeout: 100_000, maxBuffer: 64 << 20, encoding: 'buffer' }, (err, out, stderr) => {
      if (err) reject(new Error(`${err.message}\n${String(stderr)}`));
      else resolve(new Float32Array(out.buffer.slice(out.byteOffset, out.byteOffset + out.byteLength)));
    });
  });
}

const RATE = 48000;
const context: sound.SoundContext = { sampleRate: RATE, duration: 2, head: 0, filters: new Set(), fresh: () => 'x', afirIrnorm: false };

describe('the reverb impulse', () => {
  it.each(['room', 'cathedral'])('of the %s preset is the one the export generates, sample by sample', async (preset) => {
    const steps = sound.soundSteps([sound.createSoundEffect('reverb', { preset, size: 0.4 }, 'afx_000000000001')], context);
    const step = steps[0];
    if (step?.op !== 'reverb') throw new Error('no reverb step');
    const filter = sound.soundStepToFfmpeg(step, context);
    const source = /aevalsrc=exprs='[^']*':s=\d+:d=[0-9.]+/.exec(filter)?.[0];
    expect(source).toBeDefined();
    const exported = await ffmpegFloats(['-f', 'lavfi', '-i', source!, '-f', 'f32le', '-']);
    const frames = exported.length / 2;
    expect(frames).toBe(Math.ceil((step.predelay / 1000 + step.decay) * RATE));
    let error = 0;
    for (let i = 0; i < frames; i++) {
      for (let c = 0; c < 2; c++) error = Math.max(error, Math.abs(reverbImpulse(step, i, RATE, c) - exported[2 * i + c]!));
    }
    expect(error).toBeLessThan(1e-6);
  }, 120_000);
});

describe('numbers of the chain', () => {
  it.each<[sound.BiquadType, number, number]>([
    ['lowpass', 0.707, 20 * Math.log10(0.707)],
    ['highpass', 1, 0],
    ['peaking', 0.8, 0.8],
    ['bandpass', 2, 2],
    ['notch', 0.9, 0.9],
  ])('a %s with the export width %s has the Web Audio Q %s', (type, q, expected) => {
    expect(webAudioQ(type, q)).toBeCloseTo(expected, 9);
  });

  it('shapes soft clipping so that full scale stays full scale, as the export scales it', async () => {
    const curve = softclipCurve(4);
    expect(curve.length).toBe(4097);
    expect([curve[0], curve[2048], curve[4096]]).toEqual([-1, 0, 1]);
    // The export: volume by the drive, asoftclip's atan, then back up by 1 / (2/pi atan(drive)).
    const ramp = Array.from({ length: 9 }, (_, i) => -1 + i / 4);
    const exported = await ffmpegFloats([
      '-f', 'lavfi', '-i', `aevalsrc=exprs='-1+floor(n)/4':s=${RATE}:d=${9 / RATE}`,
      '-af', sound.soundStepToFfmpeg({ op: 'softclip', drive: 4 }, context), '-f', 'f32le', '-',
    ]);
    ramp.forEach((_, i) => expect(curve[i * 512]).toBeCloseTo(exported[i]!, 4));
  }, 120_000);
});
