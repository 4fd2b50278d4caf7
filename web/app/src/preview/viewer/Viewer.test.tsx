// @vitest-environment happy-dom
import { createClip, createProject, createTrack } from '@mirvane/engine';
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_PREFS, createEditorStore } from '../../store';
import { PlaybackClock } from './clock';
import type { FrameRenderer } from './contracts';
import { type RendererParts, Viewer, type ViewerHandle, type ViewerServices, readTimecodeEntry, timelineStarts } from './Viewer';
import { useDomRoot } from '../../testing/domRoot.test-helper';

afterEach(() => {
  document.documentElement.classList.remove('is-fullscreen');
});

// The viewer's frame caches, as made, and whether a decoder took each (a decoder tells its cache
// what to keep at rest).
const caches = vi.hoisted(() => [] as { taken: boolean }[]);
vi.mock('../frameCache', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../frameCache')>();
  return {
    ...actual,
    viewerFrameCache: (...args: Parameters<typeof actual.viewerFrameCache>) => {
      const cache = actual.viewerFrameCache(...args);
      const made = { taken: false };
      caches.push(made);
      const keepAtRest = cache.keepAtRest.bind(cache);
      cache.keepAtRest = (wanted) => {
        made.taken = true;
        keepAtRest(wanted);
      };
      return cache;
    },
  };
});

const dom = useDomRoot();

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

function setUp(renderer: FrameRenderer | null = fakeRenderer()) {
  const editor = createEditorStore({ prefs: () => DEFAULT_PREFS, storage: memoryStorage(), notifyError: () => undefined, redraw: () => undefined });
  const base = createProject('Viewer', { id: 'project_viewer', fps: { num: 25, den: 1 } });
  editor.open({ ...base, tracks: [{ ...base.tracks[0]!, clips: [createClip({ start: 0, duration: 10, colour: '#ff0000' })] }] }, null);
  const clock = new PlaybackClock({ editor });
  const services: ViewerServices = {
    createRenderer: vi.fn(() => renderer),
    fileSrc: (p) => `http://127.0.0.1:9/t${p}`,
    makeProxy: vi.fn(() => Promise.resolve('')),
    readLut: vi.fn(() => Promise.resolve('')),
    luts: new Map(),
    notify: vi.fn(),
  };
  return { editor, clock, services };
}

function fakeRenderer(): FrameRenderer & { disposed: boolean } {
  return {
    fps: 30,
    waiting: 0,
    inexact: 0,
    disposed: false,
    resize: () => undefined,
    build: () => ({}),
    render: () => undefined,
    readSmall: (w, h) => new Uint8Array(w * h * 4),
    dispose() {
      this.disposed = true;
    },
  };
}

const button = (label: string) => dom.host.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);

describe('the viewer panel', () => {
  it('shows the transport and plays, pauses and seeks from it', () => {
    const { editor, clock, services } = setUp();
    dom.render(<Viewer editor={editor} clock={clock} services={services} />);
    expect(dom.host.querySelector('.m-viewer-time')?.textContent).toBe('00:00:00 / 00:00:10');
    act(() => button('Play')!.click());
    expect(editor.get().playing).toBe(true);
    expect(button('Pause')).not.toBeNull();
    act(() => button('Pause')!.click());
    expect(editor.get().playing).toBe(false);
    // The simpler workspace steps by frames and shows the safe areas; the grid, the timecode and
    // the jumps to either end belong to the full one.
    act(() => button('Forward one frame')!.click());
    act(() => button('Forward one frame')!.click());
    expect(editor.get().playhead).toBeCloseTo(2 / 25, 6);
    act(() => button('Back one frame')!.click());
    expect(editor.get().playhead).toBeCloseTo(1 / 25, 6);
    act(() => button('Safe areas')!.click());
    expect(dom.host.querySelector('.m-viewer-safe')).not.toBeNull();
    expect([button('Go to end'), button('Thirds grid'), button('Preview quality'), dom.host.querySelector('[aria-label="Timecode"]')]).toEqual([null, null, null, null]);
    expect(button('Full screen')).not.toBeNull();
  });

  it('jumps to either end and shuttles in the full workspace', () => {
    const { editor, clock, services } = setUp();
    dom.render(<Viewer editor={editor} clock={clock} services={services} advanced />);
    act(() => button('Go to end')!.click());
    expect(editor.get().playhead).toBe(10);
    act(() => button('Go to start')!.click());
    expect(editor.get().playhead).toBe(0);
    act(() => button('Play forwards')!.click());
    expect(editor.get()).toMatchObject({ playing: true, rate: 1 });
    act(() => button('Play forwards')!.click());
    expect(editor.get().rate).toBe(2);
    act(() => button('Play backwards')!.click());
    expect(editor.get()).toMatchObject({ playing: true, rate: -1 });
    act(() => clock.pause());
  });

  it('draws again for an edit of the clip at the playhead, not for one far away or for the selection', async () => {
    const { editor, clock, services } = setUp();
    const base = createProject('Viewer', { id: 'project_viewer', fps: { num: 25, den: 1 } });
    const near = createClip({ start: 0, duration: 10, colour: '#ff0000' });
    const far = createClip({ start: 30, duration: 10, colour: '#00ff00' });
    const withClips = (clips: readonly (typeof near)[]) => ({ ...base, tracks: [{ ...base.tracks[0]!, clips }] });
    editor.open(withClips([near, far]), null);
    let builds = 0;
    services.createRenderer = () => ({ ...fakeRenderer(), build: () => (builds++, {}) });
    // The viewer asks for its frames before this does, so they are drawn by the time this one runs.
    const frame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    dom.render(<Viewer editor={editor} clock={clock} services={services} />);
    await frame();
    const first = builds;
    expect(first).toBeGreaterThan(0);
    act(() => editor.replaceProject(withClips([near, { ...far, colour: '#0000ff' }])));
    act(() => editor.select([far.id]));
    await frame();
    expect(builds).toBe(first);
    act(() => editor.replaceProject(withClips([{ ...near, colour: '#ffff00' }, far])));
    await frame();
    expect(builds).toBe(first + 1);
  });

  it('keeps the picture tools in the full workspace\'s head row, there while the source monitor shows too', () => {
    const { editor, clock, services } = setUp();
    dom.render(<Viewer editor={editor} clock={clock} services={services} advanced source={<div />} run={vi.fn()} shortcut={(id) => ({ 'view.safe': "'", 'view.scopes': 'Shift+S' })[id]} />);
    const head = () => [...dom.host.querySelectorAll<HTMLButtonElement>('.m-viewer-head button')].map((b) => b.getAttribute('aria-label') ?? b.title);
    const tools = ['Preview quality', 'Safe areas', 'Thirds grid', 'Scopes', 'Full screen'];
    expect(head()).toEqual(['Source', 'Program', ...tools].map((l) => (l === 'Source' || l === 'Program' ? expect.any(String) : l)));
    expect(button('Safe areas')!.dataset.kbd).toBe("'");
    // The transport keeps none of them.
    expect(dom.host.querySelectorAll('.m-viewer-transport .m-viewer-tools')).toHaveLength(0);
    act(() => button('Thirds grid')!.click());
    expect(dom.host.querySelector('.m-viewer-grid')).not.toBeNull();
    act(() => editor.setView({ monitor: 'source' }));
    expect(head().slice(2)).toEqual(tools);
  });

  it('shows the project length after the timecode field, with its hint', () => {
    const { editor, clock, services } = setUp();
    dom.render(<Viewer editor={editor} clock={clock} services={services} advanced />);
    const field = dom.host.querySelector<HTMLInputElement>('input[aria-label="Timecode"]')!;
    expect(field.dataset.tooltip).toBe('Type a time, or +10 to move ten frames');
    expect(dom.host.querySelector('.m-viewer-length')?.textContent).toBe('00:00:10:00');
  });

  it('shows the starting spinner in the Play button', () => {
    const { editor, clock, services } = setUp();
    dom.render(<Viewer editor={editor} clock={clock} services={services} advanced />);
    act(() => clock.startingStore.set({ starting: true }));
    const spinner = dom.host.querySelector('[aria-label="Starting"], .m-viewer-starting');
    expect(spinner).not.toBeNull();
    expect(spinner!.closest('button')?.getAttribute('aria-label')).toMatch(/^(Play|Pause)/);
  });

  it('changes the preview quality from its menu', () => {
    const { editor, clock, services } = setUp();
    dom.render(<Viewer editor={editor} clock={clock} services={services} advanced />);
    const trigger = dom.host.querySelector<HTMLButtonElement>('button[title="Preview quality"]')!;
    expect(trigger.textContent).toBe('Full');
    act(() => trigger.click());
    const items = [...document.querySelectorAll<HTMLElement>('[role="menuitemcheckbox"]')];
    expect(items.map((i) => i.textContent)).toEqual(['Full quality', 'Half quality', 'Quarter quality']);
    act(() => items[1]!.click());
    expect(editor.get().quality).toBe('half');
    expect(trigger.textContent).toBe('Half');
  });

  it('toggles the overlays in the advanced workspace', () => {
    const { editor, clock, services } = setUp();
    dom.render(<Viewer editor={editor} clock={clock} services={services} advanced />);
    act(() => button('Safe areas')!.click());
    act(() => button('Thirds grid')!.click());
    expect(dom.host.querySelector('.m-viewer-safe')).not.toBeNull();
    expect(dom.host.querySelector('.m-viewer-grid')).not.toBeNull();
  });

  it('switches between the program and the source monitor, and runs the marks from the transport', () => {
    const { editor, clock, services } = setUp();
    const run = vi.fn();
    const source = <div className="test-source">source monitor</div>;
    dom.render(<Viewer editor={editor} clock={clock} services={services} advanced source={source} run={run} shortcut={(id) => ({ 'view.source': 'Shift+1', 'view.scopes': 'Shift+S' })[id]} />);
    const switchButton = (name: string) => [...dom.host.querySelectorAll<HTMLButtonElement>('.m-viewer-monitors button')].find((b) => b.textContent === name)!;
    expect([switchButton('Program').getAttribute('aria-pressed'), switchButton('Source').title]).toEqual(['true', 'Source (Shift+1)']);
    for (const [label, command] of [['Mark in', 'mark.in'], ['Mark out', 'mark.out'], ['Add marker', 'mark.marker']] as const) {
      act(() => button(label)!.click());
      expect(run).toHaveBeenLastCalledWith(command);
    }
    act(() => editor.setView({ inPoint: 1 }));
    expect([button('Mark in')!.getAttribute('aria-pressed'), button('Mark out')!.getAttribute('aria-pressed')]).toEqual(['true', 'false']);
    expect([button('Mark in')!.dataset.kbd, button('Scopes')!.dataset.kbd]).toEqual(['I', 'Shift+S']);
    act(() => button('Scopes')!.click());
    expect(editor.get().scopes).toBe(true);
    // The source monitor covers the program and the program's transport goes with it.
    act(() => switchButton('Source').click());
    expect(editor.get().monitor).toBe('source');
    expect([dom.host.querySelector('.test-source') !== null, dom.host.querySelector('.m-viewer-transport')]).toEqual([true, null]);
    act(() => switchButton('Program').click());
    expect([dom.host.querySelector('.test-source'), dom.host.querySelector('.m-viewer-transport') !== null]).toEqual([null, true]);
  });

  it('has no monitor switch in the simpler workspace, and shows the program there whatever the monitor', () => {
    const { editor, clock, services } = setUp();
    editor.setView({ monitor: 'source' });
    dom.render(<Viewer editor={editor} clock={clock} services={services} source={<div className="test-source" />} run={vi.fn()} />);
    expect([dom.host.querySelector('.m-viewer-head'), dom.host.querySelector('.test-source'), button('Mark in')]).toEqual([null, null, null]);
    expect(dom.host.querySelector('.m-viewer-transport')).not.toBeNull();
  });

  it('says why playback stopped when a frame cannot be drawn, and only while playing', () => {
    const refused = new Error("ERROR: 0:12: 'transition' : syntax error");
    const { editor, clock, services } = setUp({ ...fakeRenderer(), render: () => { throw refused; } });
    dom.render(<Viewer editor={editor} clock={clock} services={services} />);
    // A paused frame that fails (a step, the end reached) says nothing: nothing stopped.
    expect(() => clock.frame()).toThrow(refused);
    expect(services.notify).not.toHaveBeenCalled();
    editor.setView({ playing: true });
    expect(() => clock.frame()).toThrow(refused);
    expect(services.notify).toHaveBeenCalledExactlyOnceWith("Playback stopped: the preview can't draw this frame.", 'error');
  });

  it('says so when the computer cannot show the preview', () => {
    const { editor, clock, services } = setUp(null);
    dom.render(<Viewer editor={editor} clock={clock} services={services} />);
    expect(dom.host.textContent).toContain("This computer can't show the preview.");
  });

  it('hands out read-backs and lets go of the renderer when it closes', () => {
    const renderer = fakeRenderer();
    const { editor, clock, services } = setUp(renderer);
    const handle = vi.fn();
    dom.render(<Viewer editor={editor} clock={clock} services={services} handle={handle} />);
    expect(handle.mock.calls[0]![0].readSmall(4, 2)).toHaveLength(32);
    dom.render(<div />);
    expect(renderer.disposed).toBe(true);
    expect(handle).toHaveBeenLastCalledWith(null);
    expect(clock.rolling()).toBe(true);
  });

  it('toggles full screen on a double click of the stage', () => {
    const { editor, clock, services } = setUp();
    services.setFullscreen = vi.fn();
    dom.render(<Viewer editor={editor} clock={clock} services={services} />);
    act(() => dom.host.querySelector('.m-viewer-stage')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(document.documentElement.classList.contains('is-fullscreen')).toBe(true);
    expect(services.setFullscreen).toHaveBeenCalledWith(true);
    // Escape leaves it, before anything else hears the key, and so does the button over the picture.
    const heard = vi.fn();
    document.addEventListener('keydown', heard);
    act(() => void document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    document.removeEventListener('keydown', heard);
    expect(document.documentElement.classList.contains('is-fullscreen')).toBe(false);
    expect(services.setFullscreen).toHaveBeenLastCalledWith(false);
    expect(heard).not.toHaveBeenCalled();
    expect(dom.host.querySelector('[aria-label="Exit full screen"]')).toBeNull();
    act(() => dom.host.querySelector('.m-viewer-stage')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    act(() => dom.host.querySelector<HTMLButtonElement>('[aria-label="Exit full screen"]')!.click());
    expect(document.documentElement.classList.contains('is-fullscreen')).toBe(false);
  });
});

describe('the project thumbnail', () => {
  // A renderer whose picture may still lack a source, counting the thumbnail-sized read-backs.
  function waitingRenderer() {
    const renderer = { ...fakeRenderer(), waiting: 1, reads: 0 };
    renderer.readSmall = (w, h) => {
      if (w === 480) renderer.reads++;
      return new Uint8Array(w * h * 4);
    };
    return renderer;
  }
  const frame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

  it('is read from the playhead\'s picture once it is drawn whole, and never from background alone', async () => {
    const renderer = waitingRenderer();
    const { editor, clock, services } = setUp(renderer);
    let posterArrived = () => undefined as void;
    services.onPosters = (listener) => ((posterArrived = listener), () => undefined);
    const handle = vi.fn();
    dom.render(<Viewer editor={editor} clock={clock} services={services} handle={handle} />);
    await frame();
    const viewer = handle.mock.calls[0]![0] as ViewerHandle;
    // The clip's picture is not there yet: a read now would keep a black thumbnail.
    expect(viewer.thumbnail(480, false)).toBeNull();
    const taken = viewer.thumbnail(480);
    await frame();
    expect(renderer.reads).toBe(0);
    renderer.waiting = 0;
    act(() => posterArrived());
    await frame();
    await act(() => taken);
    expect(renderer.reads).toBe(1);
    // Drawn whole already: read at once, before anything else can close the viewer.
    void viewer.thumbnail(480);
    expect(renderer.reads).toBe(2);
    // A project with nothing on its timeline, and a playhead over a gap, show only the background.
    const base = createProject('Empty', { id: 'project_empty', fps: { num: 25, den: 1 } });
    for (const project of [base, { ...base, tracks: [{ ...base.tracks[0]!, clips: [createClip({ start: 5, duration: 5, colour: '#ff0000' })] }] }]) {
      act(() => editor.open(project, null));
      await frame();
      expect(await act(() => viewer.thumbnail(480))).toBeNull();
    }
    expect(renderer.reads).toBe(2);
  });

  it('gives none when the viewer closes while the picture is still coming', async () => {
    const renderer = waitingRenderer();
    const { editor, clock, services } = setUp(renderer);
    const handle = vi.fn();
    dom.render(<Viewer editor={editor} clock={clock} services={services} handle={handle} />);
    await frame();
    const taken = handle.mock.calls[0]![0].thumbnail(480) as Promise<Uint8Array | null>;
    dom.render(<div />);
    expect(await taken).toBeNull();
    expect(renderer.reads).toBe(0);
  });
});

describe('what the viewer does for the renderer', () => {
  it('offers an optimised copy of a video the web view cannot play, once', () => {
    const { editor, clock, services } = setUp();
    const asset = { id: 'asset_bad', kind: 'video' as const, name: 'Holiday.mp4', path: '/m/h.mp4', hash: 'h', size: 1, duration: 5, hasAudio: false, width: 1280, height: 720 };
    const project = editor.get().project!;
    editor.open({ ...project, assets: [asset] }, null);
    services.optimise = vi.fn();
    let parts: RendererParts | undefined;
    services.createRenderer = (_canvas, p) => ((parts = p), fakeRenderer());
    dom.render(<Viewer editor={editor} clock={clock} services={services} />);
    const clip = createClip({ start: 0, duration: 5, assetId: asset.id });
    for (const c of [clip, { ...clip, id: 'clip_other' }]) {
      const el = parts!.pool.element(c, asset, false);
      act(() => void el.dispatchEvent(new Event('error')));
    }
    expect(services.notify).toHaveBeenCalledTimes(1);
    expect(services.notify).toHaveBeenCalledWith('Making an optimised copy of Holiday.mp4 so it plays smoothly.', 'info');
    expect(services.optimise).toHaveBeenCalledWith('asset_bad');
  });

  it('decodes into a frame cache bounded at rest', () => {
    const { clock, editor, services } = setUp();
    services.decoderPlatform = () => ({ open: () => new Promise(() => undefined), decode: async () => undefined });
    caches.length = 0;
    dom.render(<Viewer editor={editor} clock={clock} services={services} />);
    expect(caches).toEqual([{ taken: true }]);
  });

  it('offers no copy of a file whose pictures the frame decoder draws, whatever its element shows', () => {
    const { editor, clock, services } = setUp();
    const asset = { id: 'asset_ok', kind: 'video' as const, name: 'Phone.mp4', path: '/m/p.mp4', hash: 'p', size: 1, duration: 5, hasAudio: true, width: 1920, height: 1080, codec: 'h264' };
    editor.open({ ...editor.get().project!, assets: [asset] }, null);
    services.optimise = vi.fn();
    services.decoderPlatform = () => ({ open: () => new Promise(() => undefined), decode: async () => undefined });
    let parts: RendererParts | undefined;
    services.createRenderer = (_canvas, p) => ((parts = p), fakeRenderer());
    dom.render(<Viewer editor={editor} clock={clock} services={services} />);
    parts!.decoder!.frame(services.fileSrc(asset.path), 0);
    const el = parts!.pool.element(createClip({ start: 0, duration: 5, assetId: asset.id }), asset, false);
    act(() => void el.dispatchEvent(new Event('error')));
    expect(services.notify).not.toHaveBeenCalled();
    expect(services.optimise).not.toHaveBeenCalled();
  });

  it.each([
    ['reads a missing LUT once and redraws with it', () => Promise.resolve('LUT_1D_SIZE 2\n0 0 0\n1 1 1\n'), true],
    ['says so when the LUT cannot be read', () => Promise.reject(new Error('gone')), false],
  ])('%s', async (_name, reply, read) => {
    const { editor, clock, services } = setUp();
    const answer = reply();
    answer.catch(() => undefined);
    services.readLut = vi.fn(() => answer);
    let parts: RendererParts | undefined;
    services.createRenderer = (_canvas, p) => ((parts = p), fakeRenderer());
    dom.render(<Viewer editor={editor} clock={clock} services={services} />);
    parts!.missingLut('/luts/warm.cube');
    parts!.missingLut('/luts/warm.cube');
    await act(async () => {
      await answer.catch(() => undefined);
    });
    expect(services.readLut).toHaveBeenCalledTimes(1);
    expect(services.luts.has('/luts/warm.cube')).toBe(read);
    if (!read) expect(services.notify).toHaveBeenCalledWith("That LUT can't be read. Choose it again.", 'error');
  });
});

describe('the timecode field', () => {
  it('moves by frames on +N and -N, and leaves on Escape', () => {
    const { editor, clock, services } = setUp();
    dom.render(<Viewer editor={editor} clock={clock} services={services} advanced />);
    const field = dom.host.querySelector<HTMLInputElement>('input[aria-label="Timecode"]')!;
    expect(field.value).toBe('00:00:00:00');
    const type = (text: string, key: string) => {
      act(() => field.focus());
      act(() => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        setter.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
      act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    };
    type('+10', 'Enter');
    expect(editor.get().playhead).toBeCloseTo(0.4);
    expect(field.value).toBe('00:00:00:10');
    type('-3', 'Enter');
    expect(editor.get().playhead).toBeCloseTo(0.28);
    type('00:00:05:00', 'Escape');
    expect(editor.get().playhead).toBeCloseTo(0.28);
    expect(field.value).toBe('00:00:00:07');
  });

  const fps = { num: 25, den: 1 };
  it.each([
    ['+5 moves five frames on', '+5', 2, 2.2],
    ['-25 moves a second back', '-25', 2, 1],
    ['a timecode is sought', '00:00:03:10', 2, 3.4],
    ['plain seconds are sought', '4.48', 2, 4.48],
    ['nonsense is ignored', 'soon', 2, undefined],
    ['a sign alone is ignored', '+', 2, undefined],
  ])('%s', (_name, text, playhead, expected) => {
    const t = readTimecodeEntry(text, playhead, fps);
    if (expected === undefined) expect(t).toBeUndefined();
    else expect(t).toBeCloseTo(expected);
  });
});

describe('the pictures the timeline starts with', () => {
  const video = (id: string, kind: 'video' | 'image' = 'video') => ({ id, kind, name: `${id}.mp4`, path: `/m/${id}.mp4`, hash: id, size: 1, duration: 20, hasAudio: false, width: 1920, height: 1080 });
  const base = createProject('Starts', { id: 'project_starts', fps: { num: 30, den: 1 } });
  const onTrack = (clips: ReturnType<typeof createClip>[], fields: Partial<ReturnType<typeof createTrack>> = {}) => ({ ...createTrack('video', 'V'), ...fields, clips });
  const decoded = (a: { path: string }) => (a.path.includes('skip') ? undefined : `file:${a.path}`);

  it.each<[string, Parameters<typeof onTrack>[], { address: string; t: number }[]]>([
    ['a clip at the start, from its in-point', [[[createClip({ start: 0, duration: 5, in: 2.5, assetId: 'a' })]]], [{ address: 'file:/m/a.mp4', t: 2.5 }]],
    ['one on each track shown', [[[createClip({ start: 0, duration: 5, assetId: 'a' })]], [[createClip({ start: 0, duration: 5, assetId: 'b' })]]], [{ address: 'file:/m/a.mp4', t: 0 }, { address: 'file:/m/b.mp4', t: 0 }]],
    ['not on a hidden track', [[[createClip({ start: 0, duration: 5, assetId: 'a' })], { hidden: true }]], []],
    ['not a clip later on', [[[createClip({ start: 2, duration: 5, assetId: 'a' })]]], []],
    ['not a picture, a freeze frame or a file the decoder does not read', [[[createClip({ start: 0, duration: 5, assetId: 'p' })]], [[createClip({ start: 0, duration: 5, assetId: 'a', freeze: true })]], [[createClip({ start: 0, duration: 5, assetId: 'skip' })]]], []],
    ['a clip at twice the speed, from its in-point', [[[createClip({ start: 0, duration: 5, in: 1, speed: 2, assetId: 'a' })]]], [{ address: 'file:/m/a.mp4', t: 1 }]],
  ])('%s', (_name, tracks, starts) => {
    const project = { ...base, assets: [video('a'), video('b'), video('p', 'image'), video('skip')], tracks: tracks.map((t) => onTrack(...t)) };
    expect(timelineStarts(project, decoded)).toEqual(starts);
  });
});
