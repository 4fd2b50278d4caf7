// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { DEFAULT_TEXT_STYLE, readSubtitles, createClip, createProject, fixedEnv, type Asset, type Project, type Track } from '@mirvane/engine';
import { manualTimers } from '../../kit/testing';
import { createEditorStore, type EditorStore } from '../../store/editor';
import { DEFAULT_PREFS } from '../../store/prefs';
import type { PanelDeps } from './deps';
import { CaptionsPanel, saveCaptions } from './CaptionsPanel';
import { CaptionsDrawer } from './CaptionsDrawer';
import { MarkersPanel } from './MarkersPanel';
import { MixerPanel, type MeterSource } from './MixerPanel';
import { SoundPanel } from './SoundPanel';
import { HistoryPanel, trackHistory } from './HistoryPanel';
import { panelHandlers } from './handlers';
import { useDomRoot } from '../../testing/domRoot.test-helper';

const dom = useDomRoot();

const asset = (id: string, fields: Partial<Asset> = {}): Asset => ({ id, kind: 'video', name: id, path: `/m/${id}.mp4`, hash: '', size: 1, duration: 30, hasAudio: true, ...fields });
const track = (id: string, kind: Track['kind'], clips: Track['clips'], fields: Partial<Track> = {}): Track => ({ id, kind, name: id, main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips, ...fields });

/** A main track with a talking clip, a music track under it, one caption track and two markers. */
function fixture(): Project {
  const base = createProject('Trip', { id: 'project_p' }, fixedEnv(0, 1));
  return {
    ...base,
    assets: [asset('asset_v'), asset('asset_song', { kind: 'audio' })],
    tracks: [
      track('track_main', 'video', [createClip({ id: 'clip_talk', start: 1, duration: 3, assetId: 'asset_v' })], { main: true }),
      track('track_music', 'audio', [createClip({ id: 'clip_song', start: 0, duration: 8, assetId: 'asset_song' })]),
    ],
    markers: [
      { id: 'marker_a', t: 1, name: 'Intro', colour: 'ember' },
      { id: 'marker_b', t: 4, name: '', colour: 'gold', todo: true },
    ],
    captions: [
      {
        id: 'captions_a',
        name: 'English',
        language: 'en',
        burnIn: false,
        style: DEFAULT_TEXT_STYLE,
        position: 0.85,
        captions: [
          { id: 'cap_1', start: 0, end: 2, text: 'one two three four' },
          { id: 'cap_2', start: 3, end: 5, text: 'later' },
        ],
      },
    ],
  };
}

interface Setup {
  readonly editor: EditorStore;
  readonly notes: string[];
  readonly errors: string[];
  readonly deps: PanelDeps;
  readonly advance: (ms: number) => void;
}

function setup(project: Project, files: Partial<PanelDeps['files']> = {}, selection: readonly string[] = []): Setup {
  const notes: string[] = [];
  const errors: string[] = [];
  const clock = manualTimers();
  const editor = createEditorStore({ prefs: () => DEFAULT_PREFS, storage: { getItem: () => null, setItem: () => {}, removeItem: () => {} }, notifyError: (m) => errors.push(m), redraw: () => {}, timers: clock.timers });
  editor.open(project, null);
  editor.select(selection);
  const deps: PanelDeps = {
    editor,
    notify: (text, options) => void notes.push(`${options?.tone ?? 'info'}: ${text}`),
    files: {
      pickTextFile: async () => null,
      pickSubtitles: async () => null,
      saveTextFile: async () => null,
      revealPath: async () => null,
      ...files,
    },
    now: () => clock.timers.now(),
  };
  return { editor, notes, errors, deps, advance: clock.advance };
}

/** The undo labels, newest first, by undoing everything. */
function undoLabels(editor: EditorStore): string[] {
  const labels: string[] = [];
  while (editor.get().canUndo) {
    labels.push(editor.get().undoLabel);
    act(() => editor.undo());
  }
  return labels;
}

const byLabel = (label: string, scope: ParentNode = document) => {
  const el = [...scope.querySelectorAll<HTMLElement>('[aria-label], [title]')].find((e) => e.getAttribute('aria-label') === label || e.getAttribute('title') === label);
  if (!el) throw new Error(`nothing labelled ${label}`);
  return el;
};
const byText = (text: string, scope: ParentNode = document) => {
  const el = [...scope.querySelectorAll<HTMLElement>('button, [role="menuitem"], [role="menuitemcheckbox"], label')].find((e) => e.textContent?.trim() === text);
  if (!el) throw new Error(`no button ${text}`);
  return el;
};
const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const key = (el: Element, name: string, init: KeyboardEventInit = {}) => act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init })));

/** Types into a React-controlled field the way a user does: the value changes, then an input event. */
function type(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const row = (attr: string, id: string) => document.querySelector<HTMLElement>(`[${attr}="${id}"]`)!;
const flush = () => act(async () => {});

describe('captions panel', () => {
  it.each([
    ['typing in a caption several times', (s: Setup) => {
      const text = byLabel('Caption text', row('data-caption', 'cap_1')) as HTMLTextAreaElement;
      type(text, 'one two');
      type(text, 'one two three');
      expect(s.editor.get().project!.captions[0]!.captions[0]!.text).toBe('one two three');
    }, ['Edit caption']],
    ['a new start time', (s: Setup) => {
      const field = byLabel('Starts', row('data-caption', 'cap_2')) as HTMLInputElement;
      act(() => field.focus());
      type(field, '00:00:02:15');
      act(() => field.blur());
      expect(s.editor.get().project!.captions[0]!.captions[1]!.start).toBe(2.5);
    }, ['Edit caption']],
    ['a split at the playhead', (s: Setup) => {
      act(() => s.editor.setPlayhead(1));
      click(byLabel('Split at playhead', row('data-caption', 'cap_1')));
      expect(s.editor.get().project!.captions[0]!.captions.map((c) => c.text)).toEqual(['one two', 'three four', 'later']);
    }, ['Split caption']],
    ['a caption at the playhead', (s: Setup) => {
      act(() => s.editor.setPlayhead(2.5));
      click(byLabel('Add caption at playhead'));
      expect(s.editor.get().project!.captions[0]!.captions[1]).toMatchObject({ start: 2.5, end: 3, text: 'New caption' });
    }, ['Add caption']],
    ['the caption style size twice by keys and the box behind', (s: Setup) => {
      click(byLabel('Caption style'));
      key(byLabel('Size'), 'ArrowRight');
      key(byLabel('Size'), 'ArrowRight');
      click(byText('Box behind').querySelector('input')!);
      expect(s.editor.get().project!.captions[0]!.style).toMatchObject({ size: 74, background: { colour: '#0A0B0D', opacity: 0.7, radius: 10, padding: 14 } });
    }, ['Caption style', 'Caption style']],
    ['a deleted caption', (s: Setup) => {
      click(byLabel('Delete caption', row('data-caption', 'cap_2')));
      expect(s.editor.get().project!.captions[0]!.captions).toHaveLength(1);
    }, ['Delete caption']],
  ])('%s makes the right undo steps', (_name, act_, labels) => {
    const s = setup(fixture());
    dom.render(<CaptionsPanel deps={s.deps} />);
    act_(s);
    expect(s.errors).toEqual([]);
    expect(undoLabels(s.editor)).toEqual(labels);
  });

  it('a split outside the caption only says where to put the playhead', () => {
    const s = setup(fixture());
    dom.render(<CaptionsPanel deps={s.deps} />);
    act(() => s.editor.setPlayhead(1.95));
    click(byLabel('Split at playhead', row('data-caption', 'cap_1')));
    expect(s.notes).toEqual(['info: Put the playhead inside this caption to split it.']);
    expect(s.editor.get().canUndo).toBe(false);
  });

  it('an end before the start shows the edit refusal and changes nothing', () => {
    const s = setup(fixture());
    dom.render(<CaptionsPanel deps={s.deps} />);
    const field = byLabel('Ends', row('data-caption', 'cap_2')) as HTMLInputElement;
    act(() => field.focus());
    type(field, '1');
    act(() => field.blur());
    expect(s.errors).toEqual(['A caption must end after it starts.']);
    expect(s.editor.get().canUndo).toBe(false);
  });

  it('imports a caption file as one step, and refuses one that does not parse without changing the project', async () => {
    const files = [
      { name: 'garbage.srt', text: 'this is not\na caption file' },
      { name: 'Talk.SRT', text: '1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nAgain\n' },
    ];
    const s = setup({ ...fixture(), captions: [] }, { pickTextFile: async () => files.shift() ?? null });
    dom.render(<CaptionsPanel deps={s.deps} />);
    const before = s.editor.get().project;
    click(byText('Import captions'));
    await flush();
    expect(s.notes).toEqual(['error: That file has no captions Mirvane can read. Try an .srt or .vtt file.']);
    expect(s.editor.get().project).toBe(before);
    expect(s.editor.get().canUndo).toBe(false);
    click(byText('Import captions'));
    await flush();
    expect(s.notes.at(-1)).toBe('success: 2 captions added.');
    expect(s.editor.get().project!.captions.map((t) => [t.name, t.language, t.captions.length])).toEqual([['Talk', 'en', 2]]);
    expect(undoLabels(s.editor)).toEqual(['Import captions']);
  });

  it('a WebVTT file imported, edited and saved as SRT and WebVTT reads back equal', async () => {
    const vtt = 'WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello there\n\n00:00:03.000 --> 00:00:04.000\nBye\n';
    const saved: string[] = [];
    const s = setup({ ...fixture(), captions: [] }, {
      pickTextFile: async () => ({ name: 'talk.vtt', text: vtt }),
      saveTextFile: async (name, ext, text) => (saved.push(`${name}.${ext}`, text), `/out/${name}.${ext}`),
    });
    dom.render(<CaptionsPanel deps={s.deps} />);
    click(byText('Import captions'));
    await flush();
    const id = s.editor.get().project!.captions[0]!.captions[1]!.id;
    type(byLabel('Caption text', row('data-caption', id)) as HTMLTextAreaElement, 'Goodbye');
    const track = s.editor.get().project!.captions[0]!;
    await saveCaptions(s.deps, track, 'srt');
    await saveCaptions(s.deps, track, 'vtt');
    expect([saved[0], saved[2]]).toEqual(['talk.srt', 'talk.vtt']);
    const plain = (cs: readonly { start: number; end: number; text: string }[]) => cs.map((c) => [c.start, c.end, c.text]);
    expect(plain(readSubtitles(saved[1]!))).toEqual([[1, 2.5, 'Hello there'], [3, 4, 'Goodbye']]);
    expect(plain(readSubtitles(saved[3]!))).toEqual(plain(track.captions));
    expect(s.notes.slice(-2)).toEqual(['success: Saved SRT file.', 'success: Saved VTT file.']);
  });

  it('starts an empty track holding one caption at the playhead', () => {
    const s = setup({ ...fixture(), captions: [] });
    dom.render(<CaptionsPanel deps={s.deps} />);
    act(() => s.editor.setPlayhead(3));
    click(byText('Or start an empty track'));
    expect(s.editor.get().project!.captions[0]).toMatchObject({ name: 'Captions', language: 'en', captions: [{ start: 3, end: 5, text: 'New caption' }] });
    expect(undoLabels(s.editor)).toEqual(['New captions']);
  });
});

describe('markers panel', () => {
  it.each([
    ['the colour dot', () => click(byLabel('Change colour', row('data-marker', 'marker_a'))), ['Marker colour']],
    ['typing a name twice', () => {
      const name = byLabel('Name', row('data-marker', 'marker_b')) as HTMLInputElement;
      type(name, 'O');
      type(name, 'Outro');
    }, ['Rename marker']],
    ['the done check', () => click(byLabel('Mark as done', row('data-marker', 'marker_b'))), ['Done']],
    ['a note', () => {
      click(byText('Note', row('data-marker', 'marker_a')));
      type(byLabel('Note', row('data-marker', 'marker_a')) as HTMLTextAreaElement, 'Check the sound');
    }, ['Marker note']],
    ['a new marker', () => click(byLabel('Add marker')), ['Add marker']],
  ])('%s makes one undo step', (_name, run, labels) => {
    const s = setup(fixture());
    dom.render(<MarkersPanel deps={s.deps} />);
    run();
    expect(s.errors).toEqual([]);
    expect(undoLabels(s.editor)).toEqual(labels);
  });

  it('jumps to the next and previous markers and shows only open to-dos under To do', () => {
    const s = setup(fixture());
    dom.render(<MarkersPanel deps={s.deps} />);
    click(byLabel('Next marker'));
    expect(s.editor.get().playhead).toBe(1);
    click(byLabel('Next marker'));
    expect(s.editor.get().playhead).toBe(4);
    click(byLabel('Previous marker'));
    expect(s.editor.get().playhead).toBe(1);
    click(byText('To do 1'));
    expect([...document.querySelectorAll('[data-marker]')].map((e) => e.getAttribute('data-marker'))).toEqual(['marker_b']);
  });

  it('saves the chapters of named markers', async () => {
    const saved: [string, string, string][] = [];
    const s = setup(fixture(), { saveTextFile: async (name, ext, text) => (saved.push([name, ext, text]), '/out/c.txt') });
    dom.render(<MarkersPanel deps={s.deps} />);
    click(byLabel('Save chapters'));
    await flush();
    expect(saved).toEqual([['Trip chapters', 'txt', '0:00 Start\n0:01 Intro\n']]);
    expect(s.notes).toEqual(['success: Chapters saved.']);
  });
});

const silentMeters: MeterSource = { levels: () => undefined, trackLevels: () => undefined, peaks: () => undefined };

describe('mixer', () => {
  const strip = (id: string) => row('data-track', id);

  it('shows a strip per track with sound and makes one step per control', () => {
    const s = setup(fixture());
    dom.render(<MixerPanel deps={s.deps} meters={silentMeters} />);
    expect([...document.querySelectorAll('[data-track]')].map((e) => e.getAttribute('aria-label'))).toEqual(['A1', 'Main']);
    const fader = byLabel('Track volume', strip('track_music'));
    key(fader, 'ArrowUp', { shiftKey: true });
    key(fader, 'ArrowUp');
    expect(s.editor.get().project!.tracks[1]!.gainDb).toBe(3.5);
    key(byLabel('Pan', strip('track_music')), 'ArrowLeft');
    click(byLabel('Mute', strip('track_main')));
    click(byLabel('Solo', strip('track_music')));
    expect(undoLabels(s.editor)).toEqual(['Solo track', 'Mute track', 'Track pan', 'Track volume']);
  });

  it('dims the tracks that are not heard under mute and solo', () => {
    const s = setup(fixture());
    dom.render(<MixerPanel deps={s.deps} meters={silentMeters} />);
    const silent = () => ['track_main', 'track_music'].filter((id) => strip(id).classList.contains('is-silent'));
    expect(silent()).toEqual([]);
    click(byLabel('Solo', strip('track_music')));
    expect(silent()).toEqual(['track_main']);
    click(byLabel('Solo', strip('track_main')));
    expect(silent()).toEqual([]);
    click(byLabel('Mute', strip('track_music')));
    expect(silent()).toEqual(['track_music']);
    click(byLabel('Mute', strip('track_music')));
    expect(undoLabels(s.editor)).toEqual(['Unmute track', 'Mute track', 'Solo track', 'Solo track']);
  });

  it('double-click sets 0 dB', () => {
    const p = fixture();
    const s = setup({ ...p, tracks: p.tracks.map((t) => ({ ...t, gainDb: -6 })) });
    dom.render(<MixerPanel deps={s.deps} meters={silentMeters} />);
    act(() => void byLabel('Track volume', strip('track_music')).dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(s.editor.get().project!.tracks[1]!.gainDb).toBe(0);
  });

  it('asks for animation frames only while playing and until its meters have fallen back to rest', () => {
    // The page's animation frames, run by hand: each run takes the frames waiting then.
    const waiting = new Map<number, FrameRequestCallback>();
    let next = 0;
    // Frame times count from the page's load, long before the editor opens.
    let now = 60000;
    const saved = { request: globalThis.requestAnimationFrame, cancel: globalThis.cancelAnimationFrame };
    globalThis.requestAnimationFrame = (cb) => (waiting.set(++next, cb), next);
    globalThis.cancelAnimationFrame = (handle) => void waiting.delete(handle);
    const frames = (count: number) => {
      for (let i = 0; i < count && waiting.size > 0; i++) {
        const due = [...waiting.values()];
        waiting.clear();
        now += 16;
        act(() => due.forEach((cb) => cb(now)));
      }
    };
    try {
      const s = setup(fixture());
      const loud: MeterSource = { levels: () => [0.8, 0.6], trackLevels: () => new Map([['track_music', [0.7, 0.5] as const]]), peaks: () => undefined };
      dom.render(<MixerPanel deps={s.deps} meters={loud} />);
      frames(2);
      expect(waiting.size).toBe(0);
      act(() => s.editor.setView({ playing: true }));
      frames(30);
      // Every meter, the master and one per strip, is moving.
      expect(waiting.size).toBe(3);
      expect(document.querySelector<HTMLElement>('.m-mixer__master [data-bar="0"]')!.style.height).not.toBe('0%');
      act(() => s.editor.setView({ playing: false }));
      frames(1000);
      expect(waiting.size).toBe(0);
      expect(document.querySelector<HTMLElement>('.m-mixer__master [data-bar="0"]')!.style.height).toBe('0%');
      dom.render(<></>);
      act(() => s.editor.setView({ playing: true }));
      expect(waiting.size).toBe(0);
    } finally {
      globalThis.requestAnimationFrame = saved.request;
      globalThis.cancelAnimationFrame = saved.cancel;
    }
  });
});

describe('sound panel', () => {
  it('a preset replaces the effects of every selected clip in one step', () => {
    const s = setup(fixture(), {}, ['clip_talk', 'clip_song']);
    dom.render(<SoundPanel deps={s.deps} />);
    click(byText('PodcastClose, warm and steady, with a limiter'));
    const clips = s.editor.get().project!.tracks.map((t) => t.clips[0]!);
    expect(clips.map((c) => c.audioEffects?.length)).toEqual([5, 5]);
    expect(s.notes).toEqual(['info: Podcast on 2 clips.']);
    expect(document.querySelector('.m-panel__card.is-on')?.textContent).toContain('Podcast');
    expect(undoLabels(s.editor)).toEqual(['Sound: Podcast']);
  });

  it('ducks the music under speech in one step, and says when nothing overlaps', () => {
    const s = setup(fixture());
    dom.render(<SoundPanel deps={s.deps} />);
    click(byText('Duck music under speech'));
    const keys = s.editor.get().project!.tracks[1]!.clips[0]!.keyframes.volume!;
    expect(keys.map((k) => Math.round(k.t * 30))).toEqual([20, 30, 120, 131]);
    expect(s.notes).toEqual(['info: Music now dips under speech. Volume keyframes were added.']);
    expect(undoLabels(s.editor)).toEqual(['Duck music']);

    const p = fixture();
    const far = setup({ ...p, tracks: [p.tracks[0]!, { ...p.tracks[1]!, clips: [createClip({ id: 'clip_late', start: 10, duration: 2, assetId: 'asset_song' })] }] });
    dom.render(<SoundPanel deps={far.deps} />);
    click(byText('Duck music under speech'));
    expect(far.notes).toEqual(['info: No speech overlaps the music, so nothing changed.']);
    expect(far.editor.get().canUndo).toBe(false);
  });
});

describe('history panel', () => {
  it('lists every step, merges quick repeats of a slider, and clicking a row undoes or redoes to it', () => {
    const s = setup(fixture());
    const history = trackHistory(s.editor, () => s.deps.now!());
    dom.render(<HistoryPanel deps={s.deps} history={history} />);
    expect(document.querySelector('.m-panel__count')?.textContent).toBe('No changes yet');
    const strip = () => row('data-track', 'track_music');
    act(() => dom.root.render(
      <>
        <HistoryPanel deps={s.deps} history={history} />
        <MixerPanel deps={s.deps} meters={silentMeters} />
      </>,
    ));
    for (let i = 0; i < 3; i++) {
      key(byLabel('Track volume', strip()), 'ArrowUp');
      s.advance(200);
    }
    s.advance(2000);
    click(byLabel('Mute', strip()));
    s.advance(2000);
    click(byLabel('Solo', strip()));
    const labels = () => [...document.querySelectorAll('.m-panel__step .m-panel__label')].map((e) => e.textContent);
    expect(labels()).toEqual(['Open project', 'Track volume', 'Mute track', 'Solo track']);
    expect(document.querySelector('.m-panel__count')?.textContent).toBe('3 steps');

    const opened = history.get().entries[0]!.project;
    click(document.querySelectorAll('.m-panel__step button')[0]!);
    expect(s.editor.get().project).toBe(opened);
    expect(document.querySelectorAll('.m-panel__step.is-future')).toHaveLength(3);
    click(document.querySelectorAll('.m-panel__step button')[2]!);
    expect(s.editor.get().project!.tracks[1]).toMatchObject({ gainDb: 1.5, muted: true });
    expect(s.editor.get().project!.tracks[1]!.solo).toBeUndefined();
    expect(document.querySelector('.m-panel__step.is-current .m-panel__label')?.textContent).toBe('Mute track');
    history.stop();
  });
});

describe('panel commands', () => {
  it('adds captions from a file with its whole name, ducks by 12 dB and deletes the marker at the playhead', async () => {
    const s = setup({ ...fixture(), captions: [] }, { pickSubtitles: async () => ({ name: 'talk.srt', text: '1\n00:00:01,000 --> 00:00:02,000\nHello\n' }) });
    const run = panelHandlers(s.deps);
    run['add.captions']();
    await flush();
    expect(s.editor.get().project!.captions.map((t) => t.name)).toEqual(['talk.srt']);
    expect(s.notes).toEqual(['info: 1 caption added.']);
    run['seq.duck']();
    expect(s.notes.at(-1)).toBe('info: Music now dips under speech.');
    act(() => s.editor.setPlayhead(4.02));
    run['mark.delete']();
    expect(s.editor.get().project!.markers.map((m) => m.id)).toEqual(['marker_a']);
    run['mark.prev']();
    expect(s.editor.get().playhead).toBe(1);
    expect(undoLabels(s.editor)).toEqual(['Delete marker', 'Duck music', 'Add captions']);
  });
});

describe('captions drawer', () => {
  it('styles and places every caption track, burns in the first, and edits its lines, one step each', () => {
    const p = fixture();
    const second = { ...p.captions[0]!, id: 'captions_b', name: 'French', style: { ...p.captions[0]!.style, background: { colour: '#000000', opacity: 1, radius: 0, padding: 4 } } };
    const s = setup({ ...p, captions: [p.captions[0]!, second] });
    dom.render(<CaptionsDrawer deps={s.deps} />);
    expect(byText('Add another subtitle file')).toBeTruthy();
    click(byText('Bold'));
    click(byText('Top'));
    click(byText('Burn into the videoAlways shown, even where captions are off').querySelector('input')!);
    type(byLabel('Caption text', row('data-caption', 'cap_2')) as HTMLInputElement, 'later on');
    const tracks = s.editor.get().project!.captions;
    for (const t of tracks) {
      expect(t.style).toMatchObject({ weight: 800, colour: '#FFFFFF', stroke: { colour: '#000000', width: 6 } });
      expect(t.style.background).toBeUndefined();
      expect(t.position).toBe(0.12);
    }
    expect(tracks.map((t) => t.burnIn)).toEqual([true, false]);
    expect(tracks[0]!.captions[1]!.text).toBe('later on');
    expect(undoLabels(s.editor)).toEqual(['Edit caption', 'Burn in captions', 'Caption position', 'Caption style']);
  });
});
