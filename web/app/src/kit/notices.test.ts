import { describe, expect, it } from 'vitest';
import { createNotices, noticeIcon, type NoticeOptions } from './notices';
import { manualTimers } from './testing';

function setUp() {
  const clock = manualTimers();
  const list = createNotices(clock.timers);
  return { clock, list, texts: () => list.store.get().map((n) => n.text) };
}

describe('notices', () => {
  it.each<[string, NoticeOptions, number]>([
    ['an info notice', {}, 2800],
    ['a success notice', { tone: 'success' }, 2800],
    ['an error notice', { tone: 'error' }, 5000],
    ['a notice with its own time', { ms: 1000 }, 1000],
    ['an error with its own time', { tone: 'error', ms: 9000 }, 9000],
  ])('%s stays its time, then leaves and is removed 200 ms later', (_name, options, ms) => {
    const { clock, list } = setUp();
    list.toast('Saved', options);
    clock.advance(ms - 1);
    expect(list.store.get()).toMatchObject([{ text: 'Saved', leaving: false }]);
    clock.advance(1);
    expect(list.store.get()).toMatchObject([{ text: 'Saved', leaving: true }]);
    clock.advance(199);
    expect(list.store.get()).toHaveLength(1);
    clock.advance(1);
    expect(list.store.get()).toEqual([]);
    expect(clock.pendingCount()).toBe(0);
  });

  it('a fifth notice drops the oldest', () => {
    const { list, texts } = setUp();
    for (const text of ['one', 'two', 'three', 'four']) list.toast(text);
    expect(texts()).toEqual(['one', 'two', 'three', 'four']);
    list.toast('five');
    expect(texts()).toEqual(['two', 'three', 'four', 'five']);
  });

  it('the same words again take the place of the notice that says them, and stay their whole time', () => {
    const { clock, list, texts } = setUp();
    for (const text of ['Cannot move', 'Saved', 'Cannot move', 'Cannot move']) {
      list.toast(text);
      clock.advance(500);
    }
    expect(texts()).toEqual(['Saved', 'Cannot move']);
    // Said in another tone it is another notice.
    list.toast('Cannot move', { tone: 'error' });
    expect(texts()).toEqual(['Saved', 'Cannot move', 'Cannot move']);
    // The first ones' timers end and leave the newest alone.
    clock.advance(1000);
    expect(list.store.get().filter((n) => n.text === 'Cannot move').every((n) => !n.leaving)).toBe(true);
  });

  it('ids count up from 1 and each notice keeps its fields', () => {
    const { list } = setUp();
    const run = () => undefined;
    expect(list.toast('a')).toBe(1);
    expect(list.toast('b', { tone: 'error', icon: 'cloud', action: { label: 'Retry', run } })).toBe(2);
    expect(list.store.get()).toEqual([
      { id: 1, text: 'a', tone: 'info', leaving: false },
      { id: 2, text: 'b', tone: 'error', icon: 'cloud', action: { label: 'Retry', run }, leaving: false },
    ]);
  });

  it('a dropped notice leaves the others alone when its timer ends', () => {
    const { clock, list, texts } = setUp();
    list.toast('old', { ms: 100 });
    for (const text of ['b', 'c', 'd', 'e']) list.toast(text, { ms: 10_000 });
    expect(texts()).toEqual(['b', 'c', 'd', 'e']);
    clock.advance(400);
    expect(list.store.get().every((n) => !n.leaving)).toBe(true);
    expect(texts()).toEqual(['b', 'c', 'd', 'e']);
  });

  it('dismiss removes one notice at once', () => {
    const { list, texts } = setUp();
    list.toast('a');
    const b = list.toast('b');
    list.dismiss(b);
    expect(texts()).toEqual(['a']);
  });

  it.each([
    [{ tone: 'error' as const }, 'warning'],
    [{ tone: 'success' as const }, 'check-circle'],
    [{ tone: 'info' as const }, 'info'],
    [{ tone: 'error' as const, icon: 'cloud' as const }, 'cloud'],
  ])('the icon of %j is %s', (notice, icon) => {
    expect(noticeIcon(notice)).toBe(icon);
  });
});
