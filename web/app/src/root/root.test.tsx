// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { PROJECT_TEMPLATES, TITLE_TEMPLATES, createClip, createProject, writeProject, type Project, type ProjectTemplate } from '@mirvane/engine';
import { Root } from './Root';
import { QUICK_START_TITLES, customSide, readRecentEarly, startFromTemplate } from './Home';
import { RECOVERY_DELAY_MS, readRecoveryCopy } from './recovery';
import { copyTime, relativeTime } from './relativeTime';
import { memoryStorage, projectText, testApp, type Answers } from './testing';
import { createTheme } from './theme';
import { useDomRoot } from '../testing/domRoot.test-helper';

const dom = useDomRoot();

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) ?? null;
const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});
const click = (el: Element | null, type = 'click') => act(() => void el!.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 })));
const rename = (name: string) => (p: Project) => ({ ...p, name });

function Editor() {
  return <div data-testid="editor">editor</div>;
}

async function mount(answers: Answers = {}, storage = memoryStorage()) {
  const t = testApp(answers, storage);
  dom.render(<Root app={t.app} editor={Editor} settings={() => <div data-testid="settings" />} gate={() => <div data-testid="gate" />} />);
  await flush();
  return t;
}

describe('screen switching', () => {
  it('shows Home, Settings, the editor only with a project, and the gate while the account is not ready', async () => {
    const { app } = await mount();
    expect($('.m-home')).not.toBeNull();
    act(() => app.nav.go('settings'));
    expect($('[data-testid="settings"]')).not.toBeNull();
    act(() => app.nav.go('editor'));
    expect($('.m-home')).not.toBeNull();
    act(() => app.editor.open(createProject('A'), null));
    expect($('[data-testid="editor"]')).not.toBeNull();
    await act(() => app.account.signOut());
    expect($('[data-testid="gate"]')).not.toBeNull();
    expect($('[data-testid="editor"]')).toBeNull();
  });

  it('asks the back end to show the window once drawn, ignoring a failure', async () => {
    const { calls } = await mount({ window_ready: () => Promise.reject('no window') });
    expect(calls('window_ready')).toHaveLength(1);
  });
});

describe('work deferred until the first screen is on the window', () => {
  it('shows the window and runs the rest once the saved session was looked for, the rest a second after the paint; at most 1.5 s and 8 s after the start', async () => {
    vi.useFakeTimers();
    try {
      for (const answered of [true, false]) {
        let answer: (user: unknown) => void = () => undefined;
        const t = testApp({ restore_session: () => new Promise((r) => (answer = r)) });
        const afterStart = vi.fn();
        dom.render(<Root app={t.app} gate={() => <div data-testid="gate" />} afterStart={afterStart} />);
        await flush();
        await act(() => vi.advanceTimersByTimeAsync(1000));
        expect(t.calls('window_ready')).toHaveLength(0);
        if (answered) {
          await act(async () => answer(null));
          await flush();
          expect(t.calls('window_ready')).toHaveLength(1);
          await act(() => vi.advanceTimersByTimeAsync(100));
          expect(afterStart).not.toHaveBeenCalled();
          await act(() => vi.advanceTimersByTimeAsync(1000));
          expect(afterStart).toHaveBeenCalledTimes(1);
        } else {
          // A keyring waiting for its password keeps the window hidden no longer than that.
          await act(() => vi.advanceTimersByTimeAsync(600));
          expect(t.calls('window_ready')).toHaveLength(1);
          await act(() => vi.advanceTimersByTimeAsync(6000));
          expect(afterStart).not.toHaveBeenCalled();
          await act(() => vi.advanceTimersByTimeAsync(500));
          expect(afterStart).toHaveBeenCalledTimes(1);
        }
        await act(() => vi.advanceTimersByTimeAsync(20000));
        expect(afterStart).toHaveBeenCalledTimes(1);
        expect(t.calls('window_ready')).toHaveLength(1);
        dom.unmount();
      }
    } finally {
      vi.useRealTimers();
    }
  });
  it('shows the window once the first screen\'s fonts are loaded and its pictures decoded, or 400 ms after it is made', async () => {
    vi.useFakeTimers();
    const fonts = Object.getOwnPropertyDescriptor(document, 'fonts');
    try {
      for (const loaded of [true, false]) {
        let fontsLoaded: () => void = () => undefined;
        Object.defineProperty(document, 'fonts', { configurable: true, value: { ready: new Promise<void>((r) => (fontsLoaded = r)) } });
        let decoded: () => void = () => undefined;
        const decode = vi.spyOn(HTMLImageElement.prototype, 'decode').mockImplementation(() => new Promise<void>((r) => (decoded = r)));
        const t = testApp({ restore_session: () => Promise.resolve(null) });
        dom.render(<Root app={t.app} gate={() => <img alt="" src="logo.png" />} />);
        await flush();
        await act(() => vi.advanceTimersByTimeAsync(200));
        expect(t.calls('window_ready')).toHaveLength(0);
        if (loaded) {
          await act(async () => fontsLoaded());
          await flush();
          expect(t.calls('window_ready')).toHaveLength(0);
          await act(async () => decoded());
          await flush();
          expect(t.calls('window_ready')).toHaveLength(1);
        } else {
          await act(() => vi.advanceTimersByTimeAsync(200));
          expect(t.calls('window_ready')).toHaveLength(1);
        }
        decode.mockRestore();
        dom.unmount();
      }
    } finally {
      if (fonts) Object.defineProperty(document, 'fonts', fonts);
      else delete (document as { fonts?: unknown }).fonts;
      vi.useRealTimers();
    }
  });
});

describe('Home', () => {
  it('New project makes an Untitled project in the chosen shape and workspace', async () => {
    const { app } = await mount();
    click([...document.querySelectorAll('[role="radio"]')].find((r) => r.textContent === 'Zaviduv')!);
    click(button('New project'));
    expect(app.nav.get().screen).toBe('editor');
    expect(app.editor.get()).toMatchObject({ workspace: 'zaviduv', path: null });
    expect(app.editor.get().project).toMatchObject({ name: 'Untitled', settings: { width: 1080, height: 1920 } });
  });

  it('moves the chosen shape with the arrow keys', async () => {
    const { app } = await mount();
    const group = $('[role="radiogroup"][aria-label="Format"]')!;
    act(() => void group.querySelector('[aria-checked="true"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true })));
    expect(group.querySelector('[aria-checked="true"] .m-home__format-id')?.textContent).toBe('1:1');
    expect(document.activeElement?.getAttribute('aria-checked')).toBe('true');
    click(button('New project'));
    expect(app.editor.get().project!.settings).toMatchObject({ width: 1080, height: 1080 });
  });

  it('a double click on a shape starts at once; the custom shape asks for a size first', async () => {
    const { app } = await mount();
    const shape = (id: string) => [...document.querySelectorAll('.m-home__format')].find((b) => b.querySelector('.m-home__format-id')?.textContent === id)!;
    click(shape('16:9'), 'dblclick');
    expect(app.editor.get().project!.settings).toMatchObject({ width: 1920, height: 1080 });
    act(() => app.editor.close());
    act(() => app.nav.go('home'));
    click(shape('Custom'), 'dblclick');
    expect($('[role="dialog"]')?.getAttribute('aria-label')).toBe('Custom size');
    click(button('Create'));
    expect(app.editor.get().project!.settings).toMatchObject({ width: 1920, height: 1080, presetId: 'custom' });
  });

  it('Open asks for a file and opens it in the editor', async () => {
    const { app, calls } = await mount({
      pick_project: () => '/home/u/Trip.mirvane',
      open_project: (c) => ({ path: (c.args as { path: string }).path, json: projectText('Trip'), missing: ['asset_000000000001'] }),
    });
    click(button('Open'));
    await flush();
    expect(calls('open_project')).toEqual([{ path: '/home/u/Trip.mirvane' }]);
    expect(app.editor.get()).toMatchObject({ path: '/home/u/Trip.mirvane', missing: ['asset_000000000001'] });
    expect(app.nav.get().screen).toBe('editor');
  });

  it('lists recent projects, opens one on a click and forgets one from its menu', async () => {
    const recent = [
      { path: '/p/a.mirvane', id: 'project_a', name: 'Alpha', modified: new Date().toISOString(), cloud: false },
      { path: '/p/b.mirvane', id: 'project_b', name: 'Beta', modified: new Date().toISOString(), cloud: true, thumb: 'data:image/png;base64,AA' },
    ];
    const { app, calls } = await mount({
      recent_projects: () => recent,
      forget_recent: () => [recent[0]],
      open_project: () => Promise.reject({ code: 'not_found', message: 'That file is missing.' }),
    });
    const tiles = () => [...document.querySelectorAll('.m-home__tile')];
    expect(tiles().map((t) => t.querySelector('.m-home__name')?.textContent)).toEqual(['Alpha', 'Beta']);
    expect(tiles()[1]!.querySelector('.m-home__badge')?.textContent).toBe('Kept in Drive');
    expect(tiles()[1]!.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AA');
    click(tiles()[0]!);
    await flush();
    expect(calls('open_project')).toEqual([{ path: '/p/a.mirvane' }]);
    expect(app.notices.store.get().map((n) => n.text)).toEqual(['That file is missing.']);
    expect(app.nav.get().screen).toBe('home');
    act(() => void tiles()[1]!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    click(button('Remove from this list') ?? [...document.querySelectorAll('[role="menuitem"]')].find((m) => m.textContent?.includes('Remove'))!);
    await flush();
    expect(calls('forget_recent')).toEqual([{ path: '/p/b.mirvane' }]);
    expect(tiles()).toHaveLength(1);
  });

  it('draws a project closed before its picture came away from the screen, and shows the picture on Home once it lands', async () => {
    const p = createProject('Far', { id: 'project_000000000f01' });
    const [video, ...rest] = p.tracks;
    const far = { ...p, tracks: [{ ...video!, clips: [createClip({ start: 0, duration: 20, colour: '#ff0000' })] }, ...rest] };
    let stored = false;
    const { app, calls } = await mount({
      open_project: () => ({ path: '/p/far.mirvane', json: writeProject(far), missing: [] }),
      recent_projects: () => [{ path: '/p/far.mirvane', id: far.id, name: 'Far', modified: new Date().toISOString(), cloud: false, ...(stored ? { thumb: 'data:image/jpeg;base64,/9g=' } : {}) }],
      save_project_thumb: () => {
        stored = true;
        return '/cache/thumbs/far.jpg';
      },
    });
    const thumb = () => document.querySelector('.m-home__tile .m-home__thumb');
    await act(() => app.files.open('/p/far.mirvane'));
    act(() => app.editor.seek(15));
    await act(() => app.files.close());
    expect(thumb()?.querySelector('img')).toBeNull();
    // The closed project's own preview is made off screen, with the page's real preview code.
    await vi.waitFor(() => expect($('.m-offscreen-picture .m-viewer')).not.toBeNull(), { timeout: 10_000 });
    const [asked] = app.pictures.requests.get();
    expect([asked?.project.id, asked?.playhead]).toEqual([far.id, 15]);
    await act(async () => app.pictures.answer(asked!, new Uint8Array([0xff, 0xd8])));
    await vi.waitFor(() => expect(thumb()?.querySelector('img')?.getAttribute('src')).toBe('data:image/jpeg;base64,/9g='));
    expect(calls('save_project_thumb')).toHaveLength(1);
    expect($('.m-offscreen-picture')).toBeNull();
  });

  it('moves the window from a press on the bar, not on its controls or in a menu opened from it', async () => {
    const { calls } = await mount();
    const bar = $('.m-home__bar')!;
    click(bar, 'pointerdown');
    expect(calls('plugin:window|start_dragging')).toHaveLength(1);
    click(bar.querySelector('button[aria-label="Appearance"]'), 'pointerdown');
    click(bar.querySelector('button[aria-label="Appearance"]'));
    const item = document.querySelector('[role^="menuitem"]');
    expect(item).not.toBeNull();
    expect(bar.contains(item)).toBe(false);
    click(item, 'pointerdown');
    expect(calls('plugin:window|start_dragging')).toHaveLength(1);
  });

  it('draws the recent list read at start in its first picture, without empty tiles first', async () => {
    const recent = [{ path: '/p/a.mirvane', id: 'project_a', name: 'Alpha', modified: new Date().toISOString(), cloud: false }];
    let asked = 0;
    // Only the reading at start answers: what Home shows came from it.
    const t = testApp({ recent_projects: () => (++asked === 1 ? recent : new Promise(() => undefined)) });
    readRecentEarly(t.app);
    await flush();
    dom.render(<Root app={t.app} editor={Editor} />);
    expect([...document.querySelectorAll('.m-home__tile .m-home__name')].map((n) => n.textContent)).toEqual(['Alpha']);
    // The list taken, a later Home reads its own.
    dom.unmount();
    dom.render(<Root app={t.app} editor={Editor} />);
    expect(document.querySelectorAll('.m-home__tile .m-home__name')).toHaveLength(0);
    expect(asked).toBe(3);
  });

  it('shows the empty text when the recent list fails', async () => {
    await mount({ recent_projects: () => Promise.reject('broken') });
    expect($('.m-home__empty')?.textContent).toBe('Projects you make or open show up here.');
  });
});

describe('Home quick start', () => {
  const card = (id: string) => $(`.m-home__quick[data-template="${id}"]`);
  const texts = (p: Project) => p.tracks.flatMap((t) => t.clips).filter((c) => c.text !== undefined);
  const titleName = (id: string) => TITLE_TEMPLATES.find((t) => t.id === QUICK_START_TITLES[id])!.name;

  it('shows one card per project template with its platform, name, description and shape', async () => {
    await mount();
    expect([...document.querySelectorAll('.m-home__quick')].map((c) => c.getAttribute('data-template'))).toEqual(PROJECT_TEMPLATES.map((t) => t.id));
    const tiktok = card('tiktok-hook')!;
    expect(tiktok.querySelector('.m-home__quick-platform')?.textContent).toBe('TikTok');
    expect(tiktok.querySelector('.m-home__quick-name')?.textContent).toBe('Hook in three seconds');
    expect(tiktok.querySelector('.m-home__quick-description')?.textContent).toBe('A bold title over your best shot, then quick cuts');
    expect(tiktok.querySelector('svg')).not.toBeNull();
    const frames = Object.fromEntries(['tiktok-hook', 'podcast-clip', 'youtube-intro', 'travel'].map((id) => [id, card(id)!.querySelector('.m-home__quick-frame')!.className]));
    expect(frames).toEqual({
      'tiktok-hook': expect.stringContaining('--tall'),
      'podcast-clip': expect.stringContaining('--square'),
      'youtube-intro': expect.stringContaining('--wide'),
      travel: expect.stringContaining('--wide'),
    });
  });

  it('names a title template for every template the table lists', () => {
    for (const [project, title] of Object.entries(QUICK_START_TITLES)) {
      expect(PROJECT_TEMPLATES.some((t) => t.id === project)).toBe(true);
      expect(TITLE_TEMPLATES.some((t) => t.id === title)).toBe(true);
    }
  });

  // [template id, the workspace, the dock tool, whether a title template opens it]
  it.each([
    ['tiktok-hook', 'rorivev', 'media', true],
    ['shorts-howto', 'rorivev', 'captions', true],
    ['youtube-intro', 'zaviduv', 'media', true],
    ['linkedin', 'rorivev', 'text', true],
    ['travel', 'zaviduv', 'music', true],
    ['podcast-clip', 'zaviduv', 'captions', true],
    ['reels-beat', 'rorivev', 'beat', false],
    ['insta-post', 'rorivev', 'media', false],
  ] as const)('choosing %s opens a new project in %s with the dock on %s (title template: %s)', async (id, workspace, dockTool, titled) => {
    const { app } = await mount();
    act(() => app.editor.setWorkspace(workspace === 'rorivev' ? 'zaviduv' : 'rorivev'));
    act(() => app.editor.setView({ dockTool: 'stickers' }));
    const template = PROJECT_TEMPLATES.find((t) => t.id === id)!;
    click(card(id));
    expect(app.nav.get().screen).toBe('editor');
    const s = app.editor.get();
    const project = s.project!;
    expect(s).toMatchObject({ workspace, dockTool, selection: [], path: null });
    // The template's own size stays, whatever size the title template was made for.
    expect(project).toMatchObject({ name: template.name, settings: { width: template.width, height: template.height } });
    if (titled) {
      expect(s.undoLabel).toBe(`Template: ${titleName(id)}`);
      expect(texts(project).length).toBeGreaterThan(0);
      // Placed at the start: each text begins where its piece does in the title template.
      const pieces = TITLE_TEMPLATES.find((t) => t.id === QUICK_START_TITLES[id])!.pieces.filter((piece) => piece.type === 'text');
      expect(texts(project).map((c) => c.start).sort()).toEqual(pieces.map((piece) => piece.start).sort());
      // One edit: a single undo gives back the empty project.
      act(() => app.editor.undo());
      expect(texts(app.editor.get().project!)).toEqual([]);
      expect(app.editor.get().canUndo).toBe(false);
    } else {
      expect(texts(project)).toEqual([]);
      expect(s.canUndo).toBe(false);
    }
  });

  it('adds a plain title in size 120 and weight 800 for a template without a title template', async () => {
    const { app } = await mount();
    const plain: ProjectTemplate = { ...PROJECT_TEMPLATES.find((t) => t.id === 'insta-post')!, id: 'plain', title: 'Hello there', firstTool: '' };
    act(() => startFromTemplate(app, plain));
    const s = app.editor.get();
    const [title, ...others] = texts(s.project!);
    expect(others).toEqual([]);
    expect(title).toMatchObject({ start: 0, text: { text: 'Hello there', style: { size: 120, weight: 800 } } });
    expect(s).toMatchObject({ dockTool: 'media', selection: [], canUndo: true });
  });
});

describe('recovery copy at start', () => {
  const copy = (json: string, extra: object = {}) => JSON.stringify({ path: '/p/trip.mirvane', name: 'Trip', savedAt: Date.UTC(2026, 11, 13, 9, 5), json, ...extra });

  it.each([
    ['a good copy', copy(projectText()), true],
    ['no copy', '', false],
    ['not JSON', '{', false],
    ['a damaged project', copy('{"version": 1'), false],
    ['no savedAt', JSON.stringify({ json: projectText() }), false],
  ])('%s gives an offer: %s', (_, text, offered) => {
    expect(readRecoveryCopy(text) !== null).toBe(offered);
  });

  it('offers the copy on Home and restores it as unsaved changes in the editor, through the file\'s open', async () => {
    // The file on disk is the last save; the copy holds the later changes and is what opens.
    const { app, calls } = await mount({
      kv_read: () => copy(projectText('Trip')),
      open_project: () => ({ path: '/p/trip.mirvane', json: projectText('Trip before'), missing: [] }),
    });
    const banner = $('.m-home__recovery')!;
    expect(banner.textContent).toContain('Mirvane closed before your changes to Trip were saved.');
    expect(banner.textContent).toContain(`A copy from ${copyTime(Date.UTC(2026, 11, 13, 9, 5))} is safe.`);
    click(button('Restore changes'));
    await flush();
    // Opening the file is what lets the back end read the project's media.
    expect(calls('open_project')).toEqual([{ path: '/p/trip.mirvane' }]);
    expect(app.nav.get().screen).toBe('editor');
    expect(app.editor.get().project!.name).toBe('Trip');
    expect(app.editor.get()).toMatchObject({ path: '/p/trip.mirvane', undoLabel: 'Restore unsaved changes' });
    expect(app.editor.isUnsaved()).toBe(true);
    expect(app.recovery.get().offer).toBeNull();
    expect(app.notices.store.get().map((n) => [n.text, n.tone])).toEqual([['Restored the changes to Trip.', 'success']]);
  });

  it.each([
    ['a saved project with media imported after the save', '/p/trip.mirvane', [{ path: '/p/trip.mirvane' }]],
    ['a project never saved', null, []],
  ])('restoring %s makes the copy\'s own media readable and lists the gone ones', async (_, path, opens) => {
    const asset = (id: string) => ({ id, kind: 'video' as const, name: `${id}.mp4`, path: `/m/${id}.mp4`, hash: 'a'.repeat(64), size: 1, duration: 2, hasAudio: false, width: 16, height: 16 });
    const json = writeProject({ ...createProject('Trip', { id: 'project_000000000001' }), assets: [asset('asset_00000000000a'), asset('asset_00000000000b')] });
    const savedAt = Date.UTC(2026, 11, 13, 9, 5);
    const { app, calls } = await mount({
      kv_read: () => copy(json, { path }),
      // The file on disk is the last save, from before either asset was imported.
      open_project: () => ({ path: '/p/trip.mirvane', json: projectText('Trip'), missing: [] }),
      open_recovery_copy: () => ({ missing: ['asset_00000000000b'] }),
    });
    click(button('Restore changes'));
    await flush();
    expect(calls('open_project')).toEqual(opens);
    expect(calls('open_recovery_copy')).toEqual([{ savedAt }]);
    expect(app.editor.get()).toMatchObject({ path, missing: ['asset_00000000000b'], undoLabel: 'Restore unsaved changes' });
  });

  it('restores the copy on its own when its file can no longer be opened', async () => {
    const { app } = await mount({ kv_read: () => copy(projectText('Trip')), open_project: () => Promise.reject({ code: 'not_found', message: 'gone' }) });
    click(button('Restore changes'));
    await flush();
    expect(app.editor.get()).toMatchObject({ path: '/p/trip.mirvane', undoLabel: 'Restore unsaved changes' });
    expect(app.editor.get().project!.name).toBe('Trip');
  });

  it('Discard drops the offer and empties the file', async () => {
    const { calls } = await mount({ kv_read: () => copy(projectText()) });
    click(button('Discard'));
    await flush();
    expect($('.m-home__recovery')).toBeNull();
    expect(calls('kv_write')).toEqual([{ name: 'recovery', text: '' }]);
  });

  it('gives no banner when reading fails', async () => {
    await mount({ kv_read: () => Promise.reject({ code: 'io', message: 'x' }) });
    expect($('.m-home__recovery')).toBeNull();
  });
});

describe('recovery copy while editing', () => {
  function editing(prefs: { recoveryCopy?: boolean } = {}) {
    const t = testApp();
    const stop = t.app.recovery.startWriter();
    if (prefs.recoveryCopy === false) t.app.prefs.set('recoveryCopy', false);
    t.app.editor.open(createProject('Trip', { id: 'project_000000000001' }), '/p/trip.mirvane');
    const writes = () => t.calls('kv_write').map((c) => c.text as string);
    const lastCopy = () => readRecoveryCopy(writes().at(-1) ?? null);
    // Each write waits for the one before it to be answered, a few microtasks later.
    const settle = async () => {
      for (let i = 0; i < 6; i++) await Promise.resolve();
    };
    const advance = async (ms: number) => {
      t.clock.advance(ms);
      await settle();
    };
    return { ...t, stop, writes, lastCopy, settle, advance };
  }

  it('has every unsaved change in the copy within four seconds', async () => {
    const t = editing();
    // The first change after a quiet spell is copied at once; the next waits out the four seconds.
    t.app.editor.apply(rename('A'), 'Rename');
    expect(t.writes()).toHaveLength(0);
    await t.advance(0);
    expect(t.lastCopy()).toMatchObject({ name: 'A', path: '/p/trip.mirvane' });
    t.app.editor.apply(rename('A1'), 'Rename');
    await t.advance(RECOVERY_DELAY_MS - 1);
    expect(t.writes()).toHaveLength(1);
    await t.advance(1);
    expect(t.writes()).toHaveLength(2);
    // A burst of edits: each one is in a copy at most four seconds after it was made.
    for (let i = 0; i < 10; i++) {
      await t.advance(400);
      const name = `B${i}`;
      t.app.editor.apply(rename(name), 'Rename');
      const made = t.clock.timers.now();
      await t.advance(RECOVERY_DELAY_MS);
      expect(JSON.parse(t.lastCopy()!.json).name, `edit ${i} at ${made}`).toBe(name);
    }
    t.stop();
  });

  it('works out the text of a newly opened project\'s clips while it waits, so its first copy reads no clip again', async () => {
    const t = testApp();
    const stop = t.app.recovery.startWriter();
    let reads = 0;
    // Each clip counts the times its members are listed, as writing it out does.
    const counted = <T extends object>(record: T): T => new Proxy(record, { ownKeys: (target) => (reads++, Reflect.ownKeys(target)) });
    const base = createProject('Big', { id: 'project_000000000001' });
    const [main, ...rest] = base.tracks;
    const clips = Array.from({ length: 250 }, (_, i) => counted(createClip({ start: i * 2, duration: 2, name: `c${i}` })));
    // Opened over a new project that was never edited, as a file opened from Home replaces it.
    t.app.editor.open(createProject('New'), null);
    t.clock.advance(0);
    t.app.editor.open({ ...base, tracks: [{ ...main!, clips }, ...rest] }, '/p/big.mirvane');
    expect(reads).toBe(0);
    t.clock.advance(0);
    expect([reads, t.calls('kv_write')]).toEqual([250, []]);
    reads = 0;
    t.app.editor.apply(rename('Big 2'), 'Rename');
    t.clock.advance(0);
    for (let i = 0; i < 6; i++) await Promise.resolve();
    const copy = readRecoveryCopy(t.calls('kv_write').at(-1)!.text as string)!;
    expect(reads).toBe(0);
    expect(JSON.parse(copy.json)).toEqual(JSON.parse(writeProject(t.app.editor.get().project)));
    stop();
  });

  it('writes one copy for ten edits made within four seconds', async () => {
    const t = editing();
    t.app.editor.apply(rename('A'), 'Rename');
    await t.advance(0);
    expect(t.writes()).toHaveLength(1);
    for (let i = 0; i < 10; i++) {
      await t.advance(360);
      t.app.editor.apply(rename(`T${i}`), 'Rename');
    }
    await t.advance(4000 - 1 - 3600);
    expect(t.writes()).toHaveLength(1);
    await t.advance(1);
    expect(t.writes()).toHaveLength(2);
    expect(JSON.parse(t.lastCopy()!.json).name).toBe('T9');
    t.stop();
  });

  it('writes fewer copies than edits and never two within four seconds', async () => {
    const t = editing();
    const step = (ms: number) => t.advance(ms);
    for (let i = 0; i < 10; i++) {
      t.app.editor.apply(rename(`E${i}`), 'Rename');
      await step(400);
    }
    await step(RECOVERY_DELAY_MS);
    const at = t.timesOf('kv_write');
    expect(at.length).toBeGreaterThan(0);
    expect(at.length).toBeLessThanOrEqual(3);
    for (let i = 1; i < at.length; i++) expect(at[i]! - at[i - 1]!).toBeGreaterThanOrEqual(RECOVERY_DELAY_MS);
    expect(JSON.parse(t.lastCopy()!.json).name).toBe('E9');
    t.stop();
  });

  it('clears the copy on save and writes nothing while saved', async () => {
    const t = editing();
    t.app.editor.apply(rename('A'), 'Rename');
    await t.advance(RECOVERY_DELAY_MS);
    t.app.editor.markSaved();
    await t.settle();
    expect(t.writes().at(-1)).toBe('');
    const count = t.writes().length;
    await t.advance(10 * RECOVERY_DELAY_MS);
    expect(t.writes()).toHaveLength(count);
    t.stop();
  });

  it('clears after a copy still being written, never before it', async () => {
    let answer: (() => void) | null = null;
    const t = testApp({ kv_write: () => new Promise<null>((resolve) => (answer = () => resolve(null))) });
    const stop = t.app.recovery.startWriter();
    t.app.editor.open(createProject('Trip'), '/p/trip.mirvane');
    t.app.editor.apply(rename('A'), 'Rename');
    t.clock.advance(0);
    t.app.editor.markSaved();
    await Promise.resolve();
    expect(t.calls('kv_write').map((c) => c.text === '')).toEqual([false]);
    answer!();
    for (let i = 0; i < 6; i++) await Promise.resolve();
    expect(t.calls('kv_write').map((c) => c.text === '')).toEqual([false, true]);
    stop();
  });

  it('cancels a waiting write when the project is saved or closed', async () => {
    const t = editing();
    t.app.editor.apply(rename('A'), 'Rename');
    t.app.editor.markSaved();
    await t.advance(RECOVERY_DELAY_MS);
    expect(t.writes()).toEqual([]);
    t.app.editor.apply(rename('B'), 'Rename');
    t.app.editor.close();
    await t.advance(RECOVERY_DELAY_MS);
    expect(t.writes()).toEqual([]);
    t.stop();
  });

  it('stops writing when the preference is off, but still clears a copy made earlier in the run', async () => {
    const t = editing();
    t.app.editor.apply(rename('A'), 'Rename');
    await t.advance(RECOVERY_DELAY_MS);
    t.app.prefs.set('recoveryCopy', false);
    t.app.editor.apply(rename('B'), 'Rename');
    await t.advance(RECOVERY_DELAY_MS);
    expect(t.writes()).toHaveLength(1);
    t.app.editor.markSaved();
    await t.settle();
    expect(t.writes()).toEqual([expect.any(String), '']);
    t.stop();
    const off = editing({ recoveryCopy: false });
    off.app.editor.apply(rename('A'), 'Rename');
    await off.advance(RECOVERY_DELAY_MS);
    off.app.editor.markSaved();
    await off.settle();
    expect(off.writes()).toEqual([]);
    off.stop();
  });
});

describe('files handed to the program', () => {
  it('opens the first pending file once the account is ready', async () => {
    const { app, calls } = await mount({
      take_pending_open: () => ['/p/a.mirvane', '/p/b.mirvane'],
      open_project: (c) => ({ path: (c.args as { path: string }).path, json: projectText('A'), missing: [] }),
    });
    expect(calls('open_project')).toEqual([{ path: '/p/a.mirvane' }]);
    expect(app.nav.get().screen).toBe('editor');
  });

  it('ignores the file already open and saves unsaved changes before opening another', async () => {
    const t = await mount({ open_project: (c) => ({ path: (c.args as { path: string }).path, json: projectText('B'), missing: [] }) });
    act(() => t.app.editor.open(createProject('A'), '/p/a.mirvane'));
    t.fake.emit('open-project', '/p/a.mirvane');
    t.fake.emit('open-project', '/p/a.mirvane');
    await flush();
    expect(t.calls('open_project')).toEqual([]);
    act(() => void t.app.editor.apply(rename('A2'), 'Rename'));
    t.fake.emit('open-project', '/p/b.mirvane');
    await flush();
    const order = t.fake.calls.map((c) => c.command).filter((c) => c === 'save_project' || c === 'open_project');
    expect(order).toEqual(['save_project', 'open_project']);
    expect(t.calls('save_project')[0]!.path).toBe('/p/a.mirvane');
    expect(JSON.parse(t.calls('save_project')[0]!.json as string).name).toBe('A2');
    expect(t.app.editor.get().path).toBe('/p/b.mirvane');
  });
});

describe('theme', () => {
  it('follows the desktop while the choice is the system, and stores a choice', () => {
    const t = testApp();
    const stop = t.app.theme.start();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    t.media.change(true);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    t.app.theme.set('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(t.storage.data.get('mirvane.theme')).toBe('light');
    expect(t.calls('plugin:window|set_theme').map((c) => c.theme)).toEqual([null, null, 'light']);
    stop();
    const again = createTheme({ storage: t.storage, setWindowTheme: async () => null, root: document.documentElement });
    again.start();
    expect(again.get()).toEqual({ preference: 'light', resolved: 'light' });
  });
});

describe('words and numbers', () => {
  const now = new Date(2026, 11, 13, 12, 0, 0);
  const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
  it.each([
    ['garbage', 'not a date', ''],
    ['30 s ago', ago(30_000), 'Just now'],
    ['12 min ago', ago(12 * 60_000), '12 min ago'],
    ['3 h ago', ago(3 * 3_600_000 + 10 * 60_000), '3 h ago'],
    ['2 days ago', new Date(2026, 11, 11, 9, 0).toISOString(), 'Friday'],
    ['this year', new Date(2026, 2, 5, 9, 0).toISOString(), '5 Mar'],
    ['another year', new Date(2025, 2, 5, 9, 0).toISOString(), '5 Mar 2025'],
  ])('a time %s reads %s', (_, date, text) => {
    expect(relativeTime(date, now)).toBe(text);
  });

  it.each([
    [1081, 1082],
    [1080, 1080],
    [15, 16],
    [9000, 8192],
    [Number.NaN, 16],
  ])('a custom side of %s becomes %s', (typed, kept) => {
    expect(customSide(typed)).toBe(kept);
  });

  it('writes a project copy that reads back', () => {
    const json = writeProject(createProject('X'));
    expect(readRecoveryCopy(JSON.stringify({ json, savedAt: 1 }))).toMatchObject({ name: 'Untitled', path: null });
  });
});
