import { describe, expect, it } from 'vitest';
import { EditError } from '../project/errors';
import { accepted, byId, clip, clipsOf, env, sample, track } from '../testing/fixtures';
import { closeGaps, deleteClips, duplicate, move } from './arrange';

describe('moving clips', () => {
  it('refuses a track of another kind', () => {
    const result = move(sample(), { clipIds: ['music'], delta: 0, trackId: 'Overlay' }, env());
    expect((result as EditError).message).toBe('That clip cannot go on Overlay.');
  });

  it('moves a main clip as a block to where its middle lands and its title comes along', () => {
    const p = sample();
    const after = accepted(p, move(p, { clipIds: ['m1'], delta: 3 }, env()));
    expect(clipsOf(after, 'Main').map((c) => c.id)).toEqual(['m2', 'm1', 'm3']);
    expect(clipsOf(after, 'Main').map((c) => c.start)).toEqual([0, 3, 5]);
    expect(byId(after, 'title')!.start).toBe(0.5);
  });

  it('limits the move so nothing starts before 0 and lands on a free track', () => {
    const p = sample();
    const after = accepted(p, move(p, { clipIds: ['ov'], delta: -100 }, env()));
    expect(byId(after, 'ov')!.start).toBe(0);
    expect(clipsOf(after, 'Overlay').map((c) => c.id)).toEqual(['ov']);
  });

  it('a clip that follows a moved clip is not moved twice', () => {
    const p = sample({
      tracks: [
        track('Main', 'video', [clip({ id: 'pic', start: 0, duration: 4, assetId: 'vid', in: 0, out: 4 }), clip({ id: 'z', start: 4, duration: 4, assetId: 'vid', in: 0, out: 4 })], { main: true }),
        track('A', 'audio', [clip({ id: 'snd', start: 0, duration: 4, assetId: 'vid', in: 0, out: 4, linkedTo: 'pic' })]),
      ],
    });
    const after = accepted(p, move(p, { clipIds: ['pic', 'snd'], delta: 5 }, env()));
    expect(clipsOf(after, 'Main').map((c) => c.id)).toEqual(['z', 'pic']);
    expect(byId(after, 'snd')!.start).toBe(4);
  });

  it('moving by nothing returns the same project', () => {
    const p = sample();
    expect(move(p, { clipIds: ['ov'], delta: 0.001 }, env())).toBe(p);
  });
});

describe('deleting clips', () => {
  it('deleting a main clip deletes its titles and moves later titles back by its length', () => {
    const p = sample();
    const after = accepted(p, deleteClips(p, { clipIds: ['m2'] }, env()));
    expect(byId(after, 'title')).toBeUndefined();
    expect(byId(after, 'ov')!.start).toBe(2.5);
    expect(clipsOf(after, 'Main').map((c) => [c.id, c.start])).toEqual([
      ['m1', 0],
      ['m3', 2],
    ]);
  });

  it('with ripple, later clips off the main track close the gap', () => {
    const p = sample({
      tracks: [
        track('Main', 'video', [clip({ id: 'm', start: 0, duration: 10, assetId: 'vid', in: 0, out: 10 })], { main: true }),
        track('A', 'audio', [
          clip({ id: 'a', start: 0, duration: 1, assetId: 'song', in: 0, out: 1 }),
          clip({ id: 'b', start: 2, duration: 1, assetId: 'song', in: 0, out: 1 }),
          clip({ id: 'c', start: 4, duration: 1, assetId: 'song', in: 0, out: 1 }),
        ]),
      ],
    });
    const after = accepted(p, deleteClips(p, { clipIds: ['a', 'b'], ripple: true }, env()));
    expect(clipsOf(after, 'A').map((c) => [c.id, c.start])).toEqual([['c', 2]]);
  });
});

describe('duplicating and closing gaps', () => {
  it('main copies go right after the selection with their titles copied and linked among themselves', () => {
    const p = sample();
    const after = accepted(p, duplicate(p, { clipIds: ['m2'] }, env()));
    const main = clipsOf(after, 'Main');
    expect(main.map((c) => c.start)).toEqual([0, 2, 5, 8]);
    expect(main[2]!.in).toBe(3);
    const titles = clipsOf(after, 'Titles');
    expect(titles.map((c) => c.start)).toEqual([2.5, 5.5]);
    expect(byId(after, 'ov')!.start).toBe(8.5);
  });

  it('other copies shift by the span of the selection', () => {
    const p = sample();
    const after = accepted(p, duplicate(p, { clipIds: ['ov'] }, env()));
    expect(clipsOf(after, 'Overlay').map((c) => c.start)).toEqual([5.5, 6.5]);
  });

  it('closing gaps packs a track from its first clip and drops main-track gaps', () => {
    const p = sample({
      tracks: [
        track('Main', 'video', [clip({ id: 'g', start: 0, duration: 2, name: 'Gap' }), clip({ id: 'm', start: 2, duration: 2, assetId: 'vid', in: 0, out: 2 })], { main: true }),
        track('A', 'audio', [clip({ id: 'a', start: 1, duration: 1, assetId: 'song', in: 0, out: 1 }), clip({ id: 'b', start: 5, duration: 1, assetId: 'song', in: 0, out: 1 })]),
      ],
    });
    const main = accepted(p, closeGaps(p, { trackId: 'Main' }, env()));
    expect(clipsOf(main, 'Main').map((c) => [c.id, c.start])).toEqual([['m', 0]]);
    const audio = accepted(p, closeGaps(p, { trackId: 'A' }, env()));
    expect(clipsOf(audio, 'A').map((c) => c.start)).toEqual([1, 2]);
  });
});
