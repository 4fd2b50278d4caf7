import { describe, expect, it } from 'vitest';
import { runFfmpeg, FFMPEG_TIMEOUT } from '../effects/ffmpeg-run.test-helper';
import { SOUND_EFFECTS, createSoundEffect, soundChainFfmpeg } from './catalogue';
import type { SoundContext } from './steps';

function context(filters: readonly string[]): SoundContext {
  let next = 0;
  // ffmpeg 5.1's afir has no "irnorm" option.
  return { sampleRate: 48000, duration: 1, head: 0, filters: new Set(filters), fresh: () => `s${next++}`, afirIrnorm: false };
}

function runAudio(chain: string) {
  return runFfmpeg([
    '-f', 'lavfi', '-i', "aevalsrc=exprs='0.5*sin(440*2*PI*t)|0.5*sin(660*2*PI*t)':s=48000:d=1",
    '-filter_complex', `[0:a]${chain}[out]`,
    '-map', '[out]', '-f', 'null', '-',
  ]);
}

// Entries whose defaults add nothing are also run with a value that adds a step.
const NON_DEFAULT: Readonly<Record<string, Record<string, number>>> = {
  'eq-3': { low: 3, mid: -2, high: 4 },
  'eq-10': { b31: 2, b1000: -3, b16000: 1.5 },
  'pitch-shift': { semitones: 3 },
  gain: { db: -6 },
};

const cases = SOUND_EFFECTS.flatMap((d) => {
  const rows: [string, string, Record<string, number>, readonly string[]][] = [];
  for (const filters of [['rubberband'], []] as const) {
    const label = filters.length ? 'with rubberband' : 'without rubberband';
    rows.push([d.kind, `defaults, ${label}`, {}, filters]);
    const extra = NON_DEFAULT[d.kind];
    if (extra) rows.push([d.kind, `changed values, ${label}`, extra, filters]);
  }
  return rows;
});

describe('every sound effect runs through the machine ffmpeg', () => {
  it.concurrent.each(cases)('%s (%s)', async (kind, _label, values, filters) => {
    const chain = soundChainFfmpeg([createSoundEffect(kind, values)], context(filters));
    if (chain === '') {
      expect(NON_DEFAULT[kind]).toBeDefined();
      expect(values).toEqual({});
      return;
    }
    const result = await runAudio(chain);
    expect(result.stderr).toBe('');
    expect(result.code).toBe(0);
  }, FFMPEG_TIMEOUT);

  it('writes irnorm for afir unless told this ffmpeg lacks it', () => {
    const base = context([]);
    const newer = soundChainFfmpeg([createSoundEffect('reverb')], { ...base, afirIrnorm: undefined });
    expect(newer).toContain('afir=dry=1:wet=1:gtype=-1:irnorm=-1:irgain=1:');
    const older = soundChainFfmpeg([createSoundEffect('reverb')], base);
    expect(older).toContain('afir=dry=1:wet=0.5:gtype=-1:irgain=1:');
  });

  it('convolves at the impulse’s own level on this ffmpeg', async () => {
    // A unit impulse must give the input back unchanged: the reverb's level is its impulse's.
    const peak = async (graph: string) => {
      const { execFile } = await import('node:child_process');
      return new Promise<number>((resolve, reject) => {
        execFile('/usr/bin/ffmpeg', ['-hide_banner', '-nostdin', '-v', 'error', '-f', 'lavfi', '-i',
          'sine=f=440:d=0.5:r=48000,aformat=sample_fmts=fltp:channel_layouts=stereo', '-filter_complex', graph,
          '-map', '[w]', '-f', 'f32le', '-'], { encoding: 'buffer', maxBuffer: 1 << 24 }, (err, out) => {
          if (err) return reject(err);
          const samples = new Float32Array(out.buffer, out.byteOffset, out.byteLength / 4);
          resolve(samples.reduce((m, x) => Math.max(m, Math.abs(x)), 0));
        });
      });
    };
    const afir = /afir=[^,]*/.exec(soundChainFfmpeg([createSoundEffect('reverb')], context([])))![0].replace(/maxir=[^:,]*/, 'maxir=1');
    const wet = await peak(`aevalsrc=exprs='eq(n\\,0)|eq(n\\,0)':s=48000:d=0.1,aformat=sample_fmts=fltp:channel_layouts=stereo[ir];[0:a][ir]${afir}[w]`);
    const dry = await peak('[0:a]anull[w]');
    expect(wet / dry).toBeCloseTo(1, 3);
  }, FFMPEG_TIMEOUT);
});
