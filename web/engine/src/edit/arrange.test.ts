import { describe, expect, it } from 'vitest';
import { EditError } from '../project/errors';
import { accepted, byId, clip, clipsOf, env, sample, track } from '../testing/fixtures';
import { closeGaps, deleteClips, duplicate, move, moveShift } from './arrange';

describe('moving clips', () => {
  it('refuses a track of another kind', () => {
    const result = move(sample(), { clipIds: ['music'], delta: 0, trackId: 'Overlay' }, env());
    expect((result as EditError).message).toBe('That clip cannot go on Overlay.');
  });

  it('moves a main clip as a block to the slot nearest its new start and its title comes along', () => {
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

  // The main clips are a 4 s clip then a 5 s photo then a 1 s clip; each case moves the clips named
  // by a delta and gives the main track's order after it.
  const spine = () =>
    sample({
      tracks: [
        track(
          'Main',
          'video',
          [
            clip({ id: 'four', start: 0, duration: 4, assetId: 'vid', in: 0, out: 4 }),
            clip({ id: 'photo', start: 4, duration: 5, assetId: 'pic' }),
            clip({ id: 'one', start: 9, duration: 1, assetId: 'vid', in: 0, out: 1 }),
          ],
          { main: true },
        ),
      ],
    });
  it.each([
    ['a longer clip dragged to 0 goes before a shorter first clip', ['photo'], -4, ['photo', 'four', 'one']],
    ['a longer clip dragged past 0 stops at 0 and still goes first', ['photo'], -100, ['photo', 'four', 'one']],
    ['a clip just short of halfway to the slot before stays', ['photo'], -1.9, ['four', 'photo', 'one']],
    ['a clip past halfway to the slot before goes there', ['photo'], -2.1, ['photo', 'four', 'one']],
    ['a clip exactly halfway to the slot before keeps its own', ['photo'], -2, ['four', 'photo', 'one']],
    ['a clip exactly halfway to the slot after keeps its own', ['four'], 2.5, ['four', 'photo', 'one']],
    ['a first clip moved right by more than half the next clip follows it', ['four'], 2.6, ['photo', 'four', 'one']],
    ['a first clip moved right by less than half the next clip stays', ['four'], 2.4, ['four', 'photo', 'one']],
    ['a clip dragged far past the end goes last', ['four'], 100, ['photo', 'one', 'four']],
    ['two clips move as one block by their first start', ['photo', 'one'], -4, ['photo', 'one', 'four']],
  ])('%s', (_, ids, delta, order) => {
    const p = spine();
    const after = move(p, { clipIds: ids, delta }, env());
    const main = clipsOf(after === p ? p : accepted(p, after), 'Main');
    expect(main.map((c) => c.id)).toEqual(order);
    expect(main.map((c) => c.start)).toEqual(main.map((_c, i) => main.slice(0, i).reduce((s, c) => s + c.duration, 0)));
  });

  it('the shift a drag draws its clips by is the one the move places them by', () => {
    const p = spine();
    expect(moveShift(p, { clipIds: ['photo'], delta: -100 }, env())).toBe(-4);
    expect(moveShift(p, { clipIds: ['photo', 'one'], delta: -6 }, env())).toBe(-4);
    expect(moveShift(p, { clipIds: ['photo'], delta: 0.01 }, env())).toBe(0);
    expect(moveShift(p, { clipIds: ['photo'], delta: 1.01 }, env())).toBe(1);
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
