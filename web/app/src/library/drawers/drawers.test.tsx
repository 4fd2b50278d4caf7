// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { findClip, type Project } from '@mirvane/engine';
import { asset, clip, editorWith, expectSound, sample, track } from '../../editor/fixtures.test-helper';
import { createTaskList } from '../../fonts/tasks';
import { AdjustDrawer, NOTHING_SELECTED, adjustGroups } from './AdjustDrawer';
import { peakBars, clipDownbeats } from './beat';
import { BeatDrawer, EMPTY_MAIN, NO_MUSIC } from './BeatDrawer';
import { TextDrawer } from './TextDrawer';
import { useDomRoot } from '../../testing/domRoot.test-helper';

const dom = useDomRoot();

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
const button = (text: string) => {
  const el = [...dom.host.querySelectorAll<HTMLElement>('button, [role="radio"]')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);
  if (!el) throw new Error(`no button ${text}`);
  return el;
};
const noDecode = { decodePcm: async () => new Float32Array(0) };

/** A click track: a short burst every half second (120 a minute) over silence. */
function clicks(seconds: number, rate: number): Float32Array {
  const out = new Float32Array(seconds * rate);
  for (let beat = 0; beat * 0.5 < seconds; beat++) {
    const at = Math.round(beat * 0.5 * rate);
    for (let i = 0; i < 400 && at + i < out.length; i++) out[at + i] = Math.sin(i * 0.3) * (1 - i / 400);
  }
  return out;
}

/** The sample project with its sound track and nothing on the main track. */
const emptyMain = (): Project => {
  const p = sample();
  return { ...p, tracks: p.tracks.map((t) => (t.main ? { ...t, clips: [] } : t)) };
};

describe('beat sync drawer', () => {
  it('asks for music when there is none, and opens the Music drawer', () => {
    const s = editorWith(sample({ tracks: [track('Main', 'video', [clip({ id: 'm3', start: 0, duration: 1, assetId: 'mute', in: 0, out: 1 })], { main: true })] }));
    dom.render(<BeatDrawer deps={s.deps} backend={noDecode} />);
    expect(dom.host.textContent).toContain(NO_MUSIC);
    click(button('Choose music'));
    expect(s.editor.get().dockTool).toBe('music');
  });

  it('shows the music, its figures and the step switch starting at every 2 beats', () => {
    const s = editorWith();
    dom.render(<BeatDrawer deps={s.deps} backend={noDecode} peaks={() => [0, 1, 0.25]} />);
    expect(dom.host.querySelector('.m-beat__name')!.textContent).toBe('song');
    expect(dom.host.querySelector('.m-beat__figures')!.textContent).toBe('120 BPM11 beats100% sure');
    expect([...dom.host.querySelectorAll<HTMLElement>('.m-beat__bar')].map((b) => b.style.height)).toEqual(['12%', '100%', '56%']);
    expect(dom.host.querySelectorAll('.m-beat__tick')).toHaveLength(11);
    expect(dom.host.querySelectorAll('.m-beat__tick--down')).toHaveLength(3);
    expect(button('Every 2 beats').getAttribute('aria-checked')).toBe('true');
  });

  it('cuts the main track on the beat as one step and says how many clips there are now', () => {
    const s = editorWith();
    dom.render(<BeatDrawer deps={s.deps} backend={noDecode} />);
    const before = s.editor.get().project!;
    click(button('Every beat'));
    click(button('Cut clips on the beat'));
    const after = s.editor.get().project!;
    expect(after).not.toBe(before);
    expectSound(after);
    expect(s.editor.get().undoLabel).toBe('Cut to the beat');
    const count = after.tracks.find((t) => t.main)!.clips.length;
    expect(s.toasts).toEqual([{ text: `${count} clips now change on the beat.`, tone: 'success' }]);
  });

  it('says to add clips first when the main track is empty, and changes nothing', () => {
    const s = editorWith(emptyMain());
    dom.render(<BeatDrawer deps={s.deps} backend={noDecode} />);
    const before = s.editor.get().project;
    click(button('Cut clips on the beat'));
    expect(s.editor.get().project).toBe(before);
    expect(s.toasts).toEqual([{ text: EMPTY_MAIN, tone: 'error' }]);
  });

  it('adds gold beat markers on the downbeats, and twice leaves one set', () => {
    const s = editorWith();
    dom.render(<BeatDrawer deps={s.deps} backend={noDecode} />);
    click(button('Add beat markers'));
    click(button('Add beat markers'));
    const markers = s.editor.get().project!.markers;
    expect(markers.map((m) => [m.id, m.t, m.name, m.colour])).toEqual([
      ['beat-0-0', 0, 'Beat', 'gold'],
      ['beat-1-2000', 2, 'Beat', 'gold'],
      ['beat-2-4000', 4, 'Beat', 'gold'],
    ]);
    expect(s.editor.get().undoLabel).toBe('Beat markers');
    expect(s.toasts.map((t) => t.text)).toEqual(['3 beat markers added.', '3 beat markers added.']);
  });

  it('finds the beat of music without one and stores it on the asset, as a task', async () => {
    const p = sample();
    const s = editorWith({ ...p, assets: p.assets.map((a) => (a.id === 'song' ? asset({ id: 'song', kind: 'audio', name: 'song.wav', path: '/media/song.wav', duration: 20 }) : a)) });
    const tasks = createTaskList(() => 5);
    const asked: unknown[] = [];
    const backend = {
      decodePcm: async (...args: unknown[]) => {
        asked.push(args);
        return clicks(8, 22050);
      },
    };
    dom.render(<BeatDrawer deps={s.deps} backend={backend} tasks={tasks} />);
    click(button('Find the beat'));
    expect(button('Listening')).toBeTruthy();
    await flush();
    expect(asked).toEqual([['/media/song.wav', 22050, { channels: 1 }]]);
    const beats = s.editor.get().project!.assets.find((a) => a.id === 'song')!.beats!;
    expect(Math.abs(beats.bpm - 120)).toBeLessThan(2);
    expect(s.editor.get().undoLabel).toBe('Find the beat');
    expect(tasks.get()).toMatchObject([{ kind: 'analysis', label: 'Listening to song.wav', state: 'done', detail: `${Math.round(beats.bpm)} beats a minute` }]);
    expect(dom.host.querySelector('.m-beat__figures')).not.toBeNull();
  });

  it('shows a failed decode as an error and ends its task failed', async () => {
    const p = sample();
    const s = editorWith({ ...p, assets: p.assets.map((a) => (a.id === 'song' ? asset({ id: 'song', kind: 'audio', duration: 20 }) : a)) });
    const tasks = createTaskList(() => 5);
    const backend = { decodePcm: async () => Promise.reject(new Error('That file is missing.')) };
    dom.render(<BeatDrawer deps={s.deps} backend={backend} tasks={tasks} />);
    click(button('Find the beat'));
    await flush();
    expect(s.toasts).toEqual([{ text: 'That file is missing.', tone: 'error' }]);
    expect(tasks.get()).toMatchObject([{ state: 'failed', error: 'That file is missing.' }]);
    expect(button('Find the beat')).toBeTruthy();
  });

  it.each([
    ['no peaks', [], []],
    ['one quarter peak', [0.25], [56]],
    ['240 full peaks, every second one drawn', Array.from({ length: 240 }, () => 1), Array.from({ length: 120 }, () => 100)],
    ['100 silent peaks', Array.from({ length: 100 }, () => 0), Array.from({ length: 100 }, () => 12)],
    ['peaks that are not numbers or out of range', [Number.NaN, -1, 4], [12, 12, 100]],
  ])('the strip of %s', (_name, peaks, bars) => {
    expect(peakBars(peaks)).toEqual(bars);
  });

  it('places downbeats where a trimmed, sped-up clip plays them', () => {
    const song = sample().assets.find((a) => a.id === 'song')!;
    expect(clipDownbeats(clip({ id: 'c', start: 10, duration: 1.5, assetId: 'song', in: 1, out: 4, speed: 2 }), song)).toEqual([10.5, 11.5]);
  });
});

describe('adjust drawer', () => {
  it.each([
    ['title', { light: false, speed: false, sound: false }],
    ['m1', { light: true, speed: true, sound: true }],
    ['m3', { light: true, speed: true, sound: false }],
    ['ov', { light: true, speed: true, sound: false }],
    ['music', { light: false, speed: true, sound: true }],
  ])('offers %s the groups %j', (id, groups) => {
    const p = sample();
    expect(adjustGroups(p, findClip(p, id)!.clip)).toEqual(groups);
    const s = editorWith();
    act(() => s.editor.select([id]));
    dom.render(<AdjustDrawer deps={s.deps} />);
    expect([...dom.host.querySelectorAll('[role="group"]')].map((g) => g.getAttribute('aria-label'))).toEqual(
      [id === 'title' && 'Words', groups.light && 'Light and colour', groups.speed && 'Speed', groups.sound && 'Sound'].filter(Boolean),
    );
  });

  it('asks for a clip when nothing is selected', () => {
    const s = editorWith();
    dom.render(<AdjustDrawer deps={s.deps} />);
    expect(dom.host.textContent).toBe(NOTHING_SELECTED);
  });

  it('sets speed, fit and light on the selection, each as its own step', () => {
    const s = editorWith();
    act(() => s.editor.select(['m1', 'm3']));
    dom.render(<AdjustDrawer deps={s.deps} />);
    click(button('Fill'));
    expect(s.editor.get().undoLabel).toBe('Fit');
    const brightness = dom.host.querySelector<HTMLElement>('[role="slider"][aria-label="Brightness"]')!;
    act(() => void brightness.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    expect(s.editor.get().undoLabel).toBe('Adjust');
    click(button('0.5x'));
    const p = s.editor.get().project!;
    expectSound(p);
    for (const id of ['m1', 'm3']) {
      const c = findClip(p, id)!.clip;
      expect(c.transform.fit).toBe('fill');
      expect(c.colourAdjust.brightness).toBeGreaterThan(0);
      expect(c.speed).toBe(0.5);
    }
  });
});

describe('text drawer', () => {
  it.each([['text', TextDrawer], ['adjust', AdjustDrawer]] as const)('the %s drawer changes the words of the selected title, typing joined into one step', (_, Drawer) => {
    const s = editorWith();
    dom.render(<Drawer deps={s.deps} />);
    expect(dom.host.querySelector('textarea[aria-label="Text"]')).toBeNull();
    act(() => s.editor.select(['title']));
    const box = dom.host.querySelector<HTMLTextAreaElement>('textarea[aria-label="Text"]')!;
    const before = findClip(s.editor.get().project!, 'title')!.clip.text!.text;
    expect(box.value).toBe(before);
    const type = (value: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(box, value);
        box.dispatchEvent(new Event('input', { bubbles: true }));
      });
    type('Hello');
    type('Hello there');
    expect(findClip(s.editor.get().project!, 'title')!.clip.text!.text).toBe('Hello there');
    expect(s.editor.get().undoLabel).toBe('Edit text');
    act(() => s.editor.undo());
    expect(findClip(s.editor.get().project!, 'title')!.clip.text!.text).toBe(before);
  });

  it('shows the styles first and a category’s templates on its chip', () => {
    const s = editorWith();
    dom.render(<TextDrawer deps={s.deps} />);
    expect([...dom.host.querySelectorAll('[aria-label="Kinds of text"] button')].map((b) => b.textContent)).toEqual(['Styles', 'Titles', 'Intros', 'Outros', 'Social']);
    expect(dom.host.querySelectorAll('[data-title-style]')).toHaveLength(9);
    click(button('Outros'));
    expect(dom.host.querySelectorAll('[data-title-style]')).toHaveLength(0);
    expect(dom.host.querySelectorAll('[data-template]')).toHaveLength(2);
    click(dom.host.querySelector('[data-template="outro-thanks"]')!);
    expect(s.editor.get().undoLabel).toBe('Template: Thanks for watching');
  });
});
