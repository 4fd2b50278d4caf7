import { describe, expect, it } from 'vitest';
import { createPictureEffect } from './chain';
import { offeredPictureEffects } from './catalogue';
import { pictureChainFfmpeg } from './chain';
import type { StepContext } from './steps';
import { runVideoGraph, FFMPEG_TIMEOUT } from './ffmpeg-run.test-helper';

function context(head = 0): StepContext {
  let next = 0;
  return { w: 64, h: 36, frameHeight: 36, fps: 10, rate: '10', head, length: 0.5, fresh: () => `x${next++}` };
}

describe('every picture effect at its defaults runs through ffmpeg', () => {
  it.concurrent.each(offeredPictureEffects().map((d) => [d.kind]))('%s', async (kind) => {
    const chain = pictureChainFfmpeg([createPictureEffect(kind)], context());
    expect(chain).not.toBe('');
    const result = await runVideoGraph(`[0:v]${chain}[out]`);
    expect(result.stderr).toBe('');
    expect(result.code).toBe(0);
  }, FFMPEG_TIMEOUT);

  it('a clip head turns the time variable into time since the clip start', () => {
    const chain = pictureChainFfmpeg([createPictureEffect('strobe')], context(1.5));
    expect(chain).toContain('(T-1.5)');
  });
});
