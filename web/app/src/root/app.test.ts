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
