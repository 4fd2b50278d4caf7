import { describe, expect, it } from 'vitest';
import { isStickerAnimated, matchesSticker, stickerAddress, stickerLibrary, stickerPose, stickerSets } from './stickers';

describe('stickers', () => {
  it('addresses a sticker inside the interface files', () => {
    expect(stickerAddress({ set: 'twemoji', id: '1f600' })).toBe('/stickers/twemoji/1f600.svg');
    expect(stickerAddress({ set: 'a b', id: 'x/y' })).toBe('/stickers/a%20b/x%2Fy.svg');
  });

  it('lists the two sets with their licences', () => {
    expect(stickerSets().map((s) => [s.id, s.name, s.licence])).toEqual([
      ['twemoji', 'Twemoji', 'CC BY 4.0'],
      ['fluent', 'Fluent Emoji', 'MIT'],
    ]);
  });

  it.each<[string, number, { dx: number; dy: number; scale: number; rotation: number }]>([
    ['bounce', 0, { dx: 0, dy: -0.12, scale: 1, rotation: 0 }],
    ['bounce', 0.5, { dx: 0, dy: 0, scale: 1, rotation: 0 }],
    ['wiggle', 0.125, { dx: 0, dy: 0, scale: 1, rotation: 10 }],
    ['pulse', 1.25, { dx: 0, dy: 0, scale: 1.08, rotation: 0 }],
    ['spin', 2.75, { dx: 0, dy: 0, scale: 1, rotation: 270 }],
    ['float', 0.25, { dx: 0.03, dy: 0.05 * Math.sin(Math.PI / 2 + Math.PI / 3), scale: 1, rotation: 3 }],
    ['none', 0.3, { dx: 0, dy: 0, scale: 1, rotation: 0 }],
    ['dance', 0.3, { dx: 0, dy: 0, scale: 1, rotation: 0 }],
  ])('%s at %s s', (animation, t, pose) => {
    const got = stickerPose(animation, t);
    for (const key of ['dx', 'dy', 'scale', 'rotation'] as const) expect(got[key]).toBeCloseTo(pose[key], 9);
  });

  it('is animated only when asked and not still', () => {
    expect(isStickerAnimated({ set: 's', id: 'i', size: 8, animated: true, animation: 'spin' })).toBe(true);
    expect(isStickerAnimated({ set: 's', id: 'i', size: 8, animated: true, animation: 'none' })).toBe(false);
    expect(isStickerAnimated({ set: 's', id: 'i', size: 8, animation: 'spin' })).toBe(false);
  });

  it('matches every word of a search', () => {
    const grin = { name: 'Grinning face', keywords: ['happy'], category: 'Smileys' };
    expect([matchesSticker(grin, 'grin face'), matchesSticker(grin, 'GRIN  smileys'), matchesSticker(grin, ''), matchesSticker(grin, 'grin cat')]).toEqual([true, true, true, false]);
  });

  it('reads a set index once, and again after a failed read', async () => {
    let calls = 0;
    const library = stickerLibrary(async () => {
      calls++;
      if (calls === 1) throw new Error('offline');
      return { stickers: [{ id: '1f600', name: 'Grinning face', keywords: ['grin'] }, { id: '../x' }] };
    });
    await expect(library('twemoji')).rejects.toThrow('offline');
    const list = await library('twemoji');
    await library('twemoji');
    expect(calls).toBe(2);
    expect(list).toEqual([{ id: '1f600', set: 'twemoji', name: 'Grinning face', category: 'Other', keywords: ['grin'], src: '/stickers/twemoji/1f600.svg' }]);
  });
});
