import { describe, expect, it } from 'vitest';
import { runFfmpeg, FFMPEG_TIMEOUT } from '../effects/ffmpeg-run.test-helper';
import { XFADE_TRANSITIONS } from './catalogue';
import { XFADE_MISSING_IN_FFMPEG_5_1, planTransition, xfadeFilterText } from './xfade';

function runXfade(filter: string) {
  return runFfmpeg([
    '-f', 'lavfi', '-i', 'testsrc2=s=64x36:r=10:d=1,format=yuv420p',
    '-f', 'lavfi', '-i', 'smptebars=s=64x36:r=10:d=1,format=yuv420p',
    '-filter_complex', `[0:v][1:v]${filter}[out]`,
    '-map', '[out]', '-f', 'null', '-',
  ]);
}

const cases = XFADE_TRANSITIONS.map(([id, , , name]) => [id, name] as const);

describe('every xfade transition runs through the machine ffmpeg', () => {
  it.concurrent.each(cases.filter(([, name]) => !XFADE_MISSING_IN_FFMPEG_5_1.has(name)))(
    '%s as xfade %s',
    async (id, name) => {
      const plan = planTransition(id, 0.5, 0.25);
      expect(plan).toEqual({ kind: 'xfade', transition: name, duration: 0.5, offset: 0.25 });
      if (plan.kind !== 'xfade') return;
      const result = await runXfade(xfadeFilterText(plan));
      expect(result.stderr).toBe('');
      expect(result.code).toBe(0);
    },
    FFMPEG_TIMEOUT,
  );

  // ffmpeg 5.1 lacks these names: the native text is checked as text, and the custom
  // expression that replaces it is run.
  it.concurrent.each(cases.filter(([, name]) => XFADE_MISSING_IN_FFMPEG_5_1.has(name)))(
    '%s (%s, missing in ffmpeg 5.1) through its custom expression',
    async (id, name) => {
      const native = planTransition(id, 0.5, 0.25);
      if (native.kind !== 'xfade') throw new Error('expected an xfade plan');
      expect(xfadeFilterText(native)).toBe(`xfade=transition=${name}:duration=0.5:offset=0.25`);
      const plan = planTransition(id, 0.5, 0.25, { missing: XFADE_MISSING_IN_FFMPEG_5_1 });
      if (plan.kind !== 'xfade') throw new Error('expected an xfade plan');
      expect(plan.transition).toBe('custom');
      const result = await runXfade(xfadeFilterText(plan));
      expect(result.stderr).toBe('');
      expect(result.code).toBe(0);
    },
    FFMPEG_TIMEOUT,
  );
});
