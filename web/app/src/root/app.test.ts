// @vitest-environment happy-dom
import { createClip, createProject, writeProject, type Project } from '@mirvane/engine';
import { describe, expect, it, vi } from 'vitest';
import { timelineHandlers } from '../editor/timeline/handlers';
import { TOOLS } from '../editor/timeline/tools';
import type { EditorState } from '../store/editor';
import { testApp } from './testing';
import { THUMBNAIL_TRIES } from './projects';

function withClips(): Project {
  const p = createProject('P');
  const [video, audio] = p.tracks;
  return { ...p, tracks: [{ ...video!, clips: [createClip({ id: 'clip_000000000001', start: 0, duration: 2 })] }, audio!] };
}

describe('the frame\'s own commands', () => {
  it.each<[string, Partial<EditorState>, Partial<EditorState>]>([
    ['tl.snapping', { snapping: true }, { snapping: false }],
    ['tl.zoomIn', { zoom: 100 }, { zoom: 140 }],
    ['tl.zoomOut', { zoom: 140 }, { zoom: 100 }],
    // The timeline's own limits, 2 to 800, hold here too.
    ['tl.zoomIn', { zoom: 400 }, { zoom: 560 }],
    ['tl.zoomIn', { zoom: 700 }, { zoom: 800 }],
    ['tl.zoomOut', { zoom: 3 }, { zoom: 3 / 1.4 }],
    ['tl.zoomOut', { zoom: 2.5 }, { zoom: 2 }],
    ['view.source', { workspace: 'rorivev', monitor: 'program' }, { workspace: 'zaviduv', monitor: 'source' }],
    ['view.qualityHalf', { quality: 'full' }, { quality: 'half' }],
    ['tool.blade', { workspace: 'zaviduv', tool: 'select' }, { tool: 'blade' }],
    ['tool.trackSelect', { workspace: 'zaviduv', tool: 'select' }, { tool: 'track-select' }],
    ['mark.in', { playhead: 1, outPoint: 1 }, { inPoint: 1, outPoint: null }],
    ['mark.in', { playhead: 1, outPoint: 1.5 }, { inPoint: 1, outPoint: 1.5 }],
    ['mark.out', { playhead: 1, inPoint: 1 }, { outPoint: 1, inPoint: null }],
    ['mark.clear', { inPoint: 1, outPoint: 2 }, { inPoint: null, outPoint: null }],
    ['mark.selection', { selection: ['clip_000000000001'] }, { inPoint: 0, outPoint: 2 }],
    ['edit.deselect', { selection: ['clip_000000000001'], tool: 'blade', paletteOpen: true }, { selection: [], tool: 'select', paletteOpen: false }],
    ['add.text', { workspace: 'zaviduv', dockTool: 'media' }, { workspace: 'rorivev', dockTool: 'text' }],
    ['app.palette', { paletteOpen: false }, { paletteOpen: true }],
    ['file.export', { exportOpen: false }, { exportOpen: true }],
    ['play.nextEdit', { playhead: 0.5, playing: true }, { playhead: 2, playing: false }],
    ['play.frameForward', { playhead: 0 }, { playhead: 1 / 30 }],
  ])('%s from %o gives %o', (id, before, after) => {
    const { app } = testApp();
    app.editor.open(withClips(), null);
    if (before.workspace) app.editor.setWorkspace(before.workspace);
    app.editor.setView(before);
    expect(app.commands.run(id)).toBe(true);
    const state = app.editor.get();
    for (const [key, value] of Object.entries(after)) {
      if (typeof value === 'number') expect(state[key as keyof EditorState] as number, key).toBeCloseTo(value);
      else expect(state[key as keyof EditorState], key).toEqual(value);
    }
  });

  it('runs the timeline\'s view commands as the mounted timeline does, whichever screen is up', () => {
    const ids = ['tl.snapping', 'tl.linking', 'tl.keyframes', 'tl.zoomIn', 'tl.zoomOut', ...TOOLS.map((t) => t.command)];
    for (const id of ids) {
      const [frame, mounted] = [testApp().app, testApp().app];
      for (const app of [frame, mounted]) {
        app.editor.open(withClips(), null);
        app.editor.setWorkspace('zaviduv');
        app.editor.setView({ zoom: 600, tool: 'hand' });
      }
      // What the editor registers when it is on screen, over the frame's own actions.
      mounted.commands.register(timelineHandlers({ editor: mounted.editor, prefs: mounted.prefs.get, toast: () => 0 }));
      expect(frame.commands.run(id), id).toBe(true);
      expect(mounted.commands.run(id), id).toBe(true);
      const { snapping, linking, keyframeLanes, zoom, tool } = mounted.editor.get();
      expect(frame.editor.get(), id).toMatchObject({ snapping, linking, keyframeLanes, zoom, tool });
    }
  });

  it('switches screens and panels', () => {
    const { app } = testApp();
    app.editor.open(withClips(), null);
    app.commands.run('app.shortcuts');
    expect(app.nav.get()).toMatchObject({ screen: 'settings', section: 'shortcuts' });
    app.commands.run('window.preset.audio');
    expect([app.editor.get().workspace, app.layout.get().preset]).toEqual(['zaviduv', 'audio']);
    app.commands.run('window.mixer');
    expect(app.layout.get().current.right.groups.some((g) => g.tabs.includes('mixer'))).toBe(false);
    app.commands.run('window.reset');
    expect(app.layout.get().current.right.groups.some((g) => g.tabs.includes('mixer'))).toBe(true);
    expect(app.notices.store.get().at(-1)?.text).toBe('Layout put back as it was.');
  });

  it('saves unsaved changes before closing, and stays open when that save fails', async () => {
    let fail = true;
    const t = testApp({ save_project: () => (fail ? Promise.reject({ code: 'io', message: 'disk full' }) : null) });
    t.app.editor.open(withClips(), '/p/a.mirvane');
    t.app.nav.go('editor');
    t.app.editor.apply((p) => ({ ...p, name: 'B' }), 'Rename');
    t.app.commands.run('file.close');
    await Promise.resolve();
    await Promise.resolve();
    expect(t.app.editor.get().project).not.toBeNull();
    expect(t.app.notices.store.get().at(-1)?.text).toBe('disk full');
    fail = false;
    t.app.commands.run('file.home');
    for (let i = 0; i < 4; i++) await Promise.resolve();
    expect(t.calls('save_project')).toHaveLength(2);
    expect(t.app.editor.get().project).toBeNull();
    expect(t.app.nav.get().screen).toBe('home');
  });

  it('opens help pages only over https', () => {
    const t = testApp();
    t.app.commands.run('help.guide');
    t.app.commands.run('help.report');
    expect(t.calls('plugin:opener|open_url').map((c) => String(c.url).startsWith('https://'))).toEqual([true, true]);
  });
});

describe('opening project files', () => {
  it('does nothing when asked to open a second project while one is opening', async () => {
    let answer: (v: unknown) => void = () => undefined;
    const t = testApp({ open_project: () => new Promise((resolve) => (answer = resolve)) });
    const first = t.app.files.open('/p/a.mirvane');
    expect(await t.app.files.open('/p/b.mirvane')).toBe(false);
    answer({ path: '/p/a.mirvane', json: writeProject(createProject('A')), missing: [] });
    expect(await first).toBe(true);
    expect(t.calls('open_project')).toEqual([{ path: '/p/a.mirvane' }]);
    expect(t.app.editor.get().path).toBe('/p/a.mirvane');
  });
});

describe('a new project', () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('is saved at once to the free path that the back end names, and edits made meanwhile stay unsaved', async () => {
    let finish: (v: null) => void = () => undefined;
    const t = testApp({
      new_project_path: () => '/home/u/Mirvane/Trip 2.mirvane',
      save_project: () => new Promise<null>((resolve) => (finish = resolve)),
    });
    t.app.files.create({ name: 'Trip', width: 1920, height: 1080 });
    expect(t.app.nav.get().screen).toBe('editor');
    await settle();
    expect(t.calls('new_project_path')).toEqual([{ name: 'Trip' }]);
    expect(t.calls('save_project').map((c) => c.path)).toEqual(['/home/u/Mirvane/Trip 2.mirvane']);
    t.app.editor.apply((p) => ({ ...p, name: 'Edited' }), 'Rename');
    finish(null);
    await settle();
    expect(t.app.editor.get().path).toBe('/home/u/Mirvane/Trip 2.mirvane');
    expect(t.app.editor.isUnsaved()).toBe(true);
    expect(t.calls('pick_save_project')).toEqual([]);
  });

  it('takes the name of the free file it gets, so two new projects are told apart, and an undo keeps it', async () => {
    const t = testApp({ new_project_path: () => '/home/u/Mirvane/Untitled 2.mirvane' });
    t.app.files.create({ name: 'Untitled', width: 1920, height: 1080 });
    await settle();
    expect(t.app.editor.get().project!.name).toBe('Untitled 2');
    expect(JSON.parse(t.calls('save_project')[0]!.json as string).name).toBe('Untitled 2');
    expect(t.app.editor.get().canUndo).toBe(false);
  });

  it('sends a picture of the preview for the recent list with a save, at most once a minute', async () => {
    const t = testApp({ new_project_path: () => '/home/u/Mirvane/Trip.mirvane' });
    t.app.viewer.current = { readSmall: () => null, thumbnail: async () => new Uint8Array([0xff, 0xd8]), stats: {} as never };
    t.app.files.create({ name: 'Trip', width: 1920, height: 1080 });
    await settle();
    await settle();
    expect(t.fake.calls.filter((c) => c.command === 'save_project_thumb')).toHaveLength(1);
    t.app.editor.apply((p) => ({ ...p, name: 'Edited' }), 'Rename');
    await t.app.files.save();
    await settle();
    expect(t.fake.calls.filter((c) => c.command === 'save_project_thumb')).toHaveLength(1);
    t.clock.advance(61_000);
    t.app.editor.apply((p) => ({ ...p, name: 'Edited again' }), 'Rename');
    await t.app.files.save();
    await settle();
    expect(t.fake.calls.filter((c) => c.command === 'save_project_thumb')).toHaveLength(2);
  });

  it('waits again for a picture that took longer than one wait, so the project has its own on Home', async () => {
    const t = testApp({ new_project_path: () => '/home/u/Mirvane/Far.mirvane' });
    // The first waits run out (a far seek in a large clip), then the picture comes.
    let waits = 0;
    const thumbnail = (wait: boolean) => (wait ? (++waits < THUMBNAIL_TRIES ? Promise.resolve(null) : Promise.resolve(new Uint8Array([0xff, 0xd8]))) : null);
    t.app.viewer.current = { readSmall: () => null, thumbnail: (_w?: number, wait?: boolean) => thumbnail(wait === true), stats: {} as never };
    t.app.files.create({ name: 'Far', width: 1920, height: 1080 });
    await vi.waitFor(() => expect(t.calls('save_project_thumb')).toHaveLength(1));
    expect(waits).toBe(THUMBNAIL_TRIES);
    expect(t.calls('save_project_thumb')).toHaveLength(1);
  });

  it('tries again at the next save when the preview had no picture to give, and gives each project its own', async () => {
    // The preview of a new project has nothing to show until a clip is on its timeline.
    const t = testApp({ new_project_path: (c) => `/home/u/Mirvane/${String((c.args as { name: string }).name)}.mirvane` });
    const shows = () => (t.app.editor.get().project?.tracks.some((k) => k.clips.length > 0) ? new Uint8Array([0xff, 0xd8]) : null);
    t.app.viewer.current = { readSmall: () => null, thumbnail: async () => shows(), stats: {} as never };
    const sent = () => t.calls('save_project_thumb').length;
    const place = async () => {
      t.app.editor.apply((p) => ({ ...p, tracks: [{ ...p.tracks[0]!, clips: [createClip({ start: 0, duration: 2, colour: '#ff0000' })] }, ...p.tracks.slice(1)] }), 'Add');
      await t.app.files.save();
      await settle();
    };
    t.app.files.create({ name: 'Trip', width: 1920, height: 1080 });
    await settle();
    await settle();
    expect(t.calls('save_project')).toHaveLength(1);
    expect(sent()).toBe(0);
    t.clock.advance(5_000);
    await place();
    expect(sent()).toBe(1);
    // Sent before the file is written, so that the recent entry the save makes names it.
    expect(t.fake.calls.map((c) => c.command).filter((c) => c === 'save_project' || c === 'save_project_thumb').slice(-2)).toEqual(['save_project_thumb', 'save_project']);
    // A second project a few seconds later has its own picture too, not the first one's minute.
    t.app.files.create({ name: 'Walk', width: 1920, height: 1080 });
    await settle();
    await settle();
    t.clock.advance(5_000);
    await place();
    expect(sent()).toBe(2);
  });

  it('shows why it got no file, and stays open without one', async () => {
    const t = testApp({
      new_project_path: () => Promise.reject({ code: 'io', message: "Mirvane couldn't read or write a file: disk full" }),
    });
    t.app.files.create({ name: 'Trip', width: 1920, height: 1080 });
    await settle();
    expect(t.calls('save_project')).toEqual([]);
    expect(t.app.notices.store.get().at(-1)?.text).toBe("Mirvane couldn't read or write a file: disk full");
    expect(t.app.editor.get().path).toBeNull();
    expect(t.app.editor.get().project?.name).toBe('Trip');
  });
});

describe('pictures of projects closed before the preview drew them', () => {
  // A red clip from 2 s to 12 s on the picture track: the playhead at 8 s shows it, at 1 s nothing.
  const far = (name: string, id: string) => {
    const p = createProject(name, { id });
    const [video, ...rest] = p.tracks;
    return writeProject({ ...p, tracks: [{ ...video!, clips: [createClip({ start: 2, duration: 10, colour: '#ff0000' })] }, ...rest] });
  };
  const ids = { a: 'project_00000000000a', b: 'project_00000000000b' } as const;
  const jpegOf = (n: number) => new Uint8Array([0xff, 0xd8, n]);
  // The fake back end answers at once: one task later every answer has been read.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  /**
   * An app whose on-screen preview never finishes drawing (a far seek in a large clip on a busy
   * computer): each wait for its picture stays open until `release`, then answers none, as the
   * preview does once it is gone.
   */
  function slowPreview(recent: { id: string; thumb?: string }[] = []) {
    const t = testApp({
      open_project: (c) => {
        const path = String((c.args as { path: string }).path);
        return { path, json: path.includes('beta') ? far('Beta', ids.b) : far('Alpha', ids.a), missing: [] };
      },
      recent_projects: () => recent,
      new_project_path: (c) => `/home/u/Mirvane/${String((c.args as { name: string }).name)}.mirvane`,
    });
    const waits: ((v: null) => void)[] = [];
    t.app.viewer.current = {
      readSmall: () => null,
      thumbnail: (_w?: number, wait?: boolean) => (wait ? new Promise<null>((resolve) => waits.push(resolve)) : null),
      stats: {} as never,
    };
    const sent = () => t.fake.calls.filter((c) => c.command === 'save_project_thumb').map((c) => [c.headers?.['x-project'], [...(c.args as Uint8Array)][2]]);
    const release = () => waits.splice(0).forEach((r) => r(null));
    return { ...t, sent, release, waits };
  }

  it.each<[string, (t: ReturnType<typeof slowPreview>) => Promise<unknown>]>([
    ['going Home', (t) => t.app.files.close()],
    ['opening another project', (t) => t.app.files.open('/p/beta.mirvane')],
    ['making a new project', async (t) => t.app.files.create({ name: 'New', width: 1920, height: 1080 })],
  ])('draws the picture off screen after %s, and sends it for that project alone', async (_case, leave) => {
    const t = slowPreview();
    await t.app.files.open('/p/alpha.mirvane');
    t.app.editor.seek(8);
    await vi.waitFor(() => expect(t.waits.length).toBeGreaterThan(0));
    await leave(t);
    // Closing did not wait for the picture, and the preview's wait for it ends without one.
    expect(t.app.editor.get().project?.id).not.toBe(ids.a);
    t.release();
    const asked = t.app.pictures.requests.get();
    expect(asked.map((r) => [r.project.id, r.playhead])).toEqual([[ids.a, 8]]);
    await settle();
    expect(t.sent()).toEqual([]);
    t.app.pictures.answer(asked[0]!, jpegOf(1));
    await vi.waitFor(() => expect(t.sent()).toEqual([[ids.a, 1]]));
  });

  it('sends each picture under its own project, whichever comes first', async () => {
    const t = slowPreview();
    await t.app.files.open('/p/alpha.mirvane');
    t.app.editor.seek(8);
    await vi.waitFor(() => expect(t.waits).toHaveLength(1));
    await t.app.files.open('/p/beta.mirvane');
    t.app.editor.seek(5);
    // The preview, now showing Beta, draws Beta first; Alpha's picture comes from off screen later.
    await vi.waitFor(() => expect(t.waits).toHaveLength(2));
    t.waits[1]!(jpegOf(9) as never);
    await vi.waitFor(() => expect(t.sent()).toEqual([[ids.b, 9]]));
    t.waits[0]!(null);
    const asked = t.app.pictures.requests.get();
    expect(asked.map((r) => r.project.id)).toEqual([ids.a]);
    t.app.pictures.answer(asked[0]!, jpegOf(1));
    await vi.waitFor(() => expect(t.sent()).toEqual([[ids.b, 9], [ids.a, 1]]));
    // Beta's picture is stored, so closing it draws nothing more.
    await t.app.files.close();
    expect(t.app.pictures.requests.get()).toEqual([]);
  });

  it('keeps the picture the open project gave, drawing nothing off screen for it', async () => {
    const t = slowPreview();
    await t.app.files.open('/p/alpha.mirvane');
    await vi.waitFor(() => expect(t.waits.length).toBeGreaterThan(0));
    // The preview's wait answers with the picture once drawn.
    t.waits.shift()!(jpegOf(2) as never);
    await vi.waitFor(() => expect(t.sent()).toEqual([[ids.a, 2]]));
    await t.app.files.close();
    expect(t.app.pictures.requests.get()).toEqual([]);
  });

  it.each<[string, { id: string; thumb?: string }[], number, number]>([
    ['a project that shows nothing at its playhead keeps Home’s sign', [], 1, 1],
    ['a project whose picture is already stored is not drawn again', [{ id: ids.a, thumb: '/cache/thumbs/a.jpg' }], 8, 0],
  ])('%s', async (_case, recent, playhead, previewWaits) => {
    const t = slowPreview(recent);
    await t.app.files.open('/p/alpha.mirvane');
    t.app.editor.seek(playhead);
    await vi.waitFor(() => expect(t.calls('recent_projects').length).toBeGreaterThan(0));
    await settle();
    expect(t.waits).toHaveLength(previewWaits);
    await t.app.files.close();
    expect(t.app.pictures.requests.get()).toEqual([]);
    t.release();
    await settle();
    expect(t.sent()).toEqual([]);
  });

  it('draws the picture of a saved project closed at once, however the save began', async () => {
    const t = slowPreview();
    t.app.files.create({ name: 'Trip', width: 1920, height: 1080 });
    await vi.waitFor(() => expect(t.calls('save_project')).toHaveLength(1));
    const id = t.app.editor.get().project!.id;
    t.app.editor.apply((p) => ({ ...p, tracks: [{ ...p.tracks[0]!, clips: [createClip({ start: 0, duration: 4, colour: '#00ff00' })] }, ...p.tracks.slice(1)] }), 'Add');
    t.app.editor.seek(3);
    // The save on closing finds no picture drawn yet, and Home opens at once.
    await t.app.files.close();
    expect(t.app.nav.get().screen).toBe('home');
    const asked = t.app.pictures.requests.get();
    expect(asked.map((r) => [r.project.id, r.playhead, r.project.tracks[0]!.clips.length])).toEqual([[id, 3, 1]]);
    t.app.pictures.answer(asked[0]!, jpegOf(3));
    await vi.waitFor(() => expect(t.sent()).toEqual([[id, 3]]));
    // Home reads its list again when a picture lands after it is drawn.
    expect(t.app.files.picturesSent.get()).toBe(1);
  });

  it('waits for the picture of a project opened before its preview came on screen', async () => {
    const t = slowPreview();
    const handle = t.app.viewer.current!;
    t.app.viewer.current = null;
    await t.app.files.open('/p/alpha.mirvane');
    expect(t.waits).toHaveLength(0);
    t.app.viewer.current = handle;
    expect(t.waits).toHaveLength(1);
  });
});
