import { type Clip, DEFAULT_CLIP_TEXT, DEFAULT_COLOUR_ADJUST, DEFAULT_TRANSFORM } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { captionKey, graphicKey, titleKey } from './keys';

const base = (): Clip => ({
  id: 'clip_000000000001', name: '', start: 0, duration: 4, in: 0, out: 4, speed: 1, reverse: false, keepPitch: true, volume: 1,
  fadeIn: 0, fadeOut: 0, pan: 0, audioDetached: false, keyframes: {}, transform: DEFAULT_TRANSFORM, colourAdjust: DEFAULT_COLOUR_ADJUST,
});

describe('canvas keys', () => {
  it('keeps a still title across times and redraws an animated one', () => {
    const still = { ...base(), text: { ...DEFAULT_CLIP_TEXT, text: 'Hi' } };
    const moving = { ...base(), text: { ...DEFAULT_CLIP_TEXT, text: 'Hi', animIn: 'fade' as const } };
    expect(titleKey(still, 0.1, 640, 360)).toBe(titleKey(still, 0.2, 640, 360));
    expect(titleKey(still, 0.1, 640, 360)).not.toBe(titleKey(still, 0.1, 320, 180));
    expect(titleKey(moving, 0.1, 640, 360)).not.toBe(titleKey(moving, 0.1006, 640, 360));
    expect(titleKey(moving, 0.1, 640, 360)).toBe(titleKey(moving, 0.1001, 640, 360));
  });

  it('redraws a sticker when its picture arrives and an animated one over time', () => {
    const still = { ...base(), sticker: { set: 'twemoji', id: '1f600', size: 200 } };
    const moving = { ...base(), sticker: { set: 'twemoji', id: '1f600', size: 200, animated: true as const, animation: 'spin' as const } };
    expect(graphicKey(still, 0, 640, 360, false)).not.toBe(graphicKey(still, 0, 640, 360, true));
    expect(graphicKey(still, 0, 640, 360, true)).toBe(graphicKey(still, 0.5, 640, 360, true));
    expect(graphicKey(moving, 0, 640, 360, true)).not.toBe(graphicKey(moving, 0.5, 640, 360, true));
  });

  it('redraws a caption when its cue, style, position or size changes', () => {
    const track = { id: 'captions_000000000001', name: 'C', language: 'en', burnIn: true, style: DEFAULT_CLIP_TEXT.style, position: 0.85, captions: [] };
    const cue = { id: 'cap_000000000001', start: 0, end: 1, text: 'Hi' };
    const key = captionKey(track, cue, 640, 360);
    expect(captionKey(track, cue, 640, 360)).toBe(key);
    for (const other of [
      captionKey(track, { ...cue, text: 'Ho' }, 640, 360),
      captionKey({ ...track, position: 0.5 }, cue, 640, 360),
      captionKey({ ...track, style: { ...track.style, size: 10 } }, cue, 640, 360),
      captionKey(track, cue, 640, 361),
    ])
      expect(other).not.toBe(key);
  });
});
