// @vitest-environment happy-dom
import { createProject, writeProject } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { testApp, type Answers } from './testing';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const rename = (name: string) => (p: ReturnType<typeof createProject>) => ({ ...p, name });

// An app with a project open from a file (or made without one) and saving on its own.
async function openWithAutosave(options: { path?: boolean; answers?: Answers } = {}) {
  const t = testApp({
    open_project: () => ({ path: '/p/trip.mirvane', json: writeProject(createProject('Trip')), missing: [] }),
    ...options.answers,
  });
  if (options.path === false) t.app.files.create({ name: 'Trip', width: 1920, height: 1080 });
  else expect(await t.app.files.open('/p/trip.mirvane')).toBe(true);
  const focus = new EventTarget();
  const stop = t.app.files.startAutosave(focus);
  const blur = async () => {
    focus.dispatchEvent(new Event('blur'));
    await settle();
  };
  const advance = async (ms: number) => {
    t.clock.advance(ms);
    await settle();
  };
  return { t, stop, blur, advance, saves: () => t.calls('save_project') };
}

describe('saving without being asked', () => {
  it('saves once, the preferred number of seconds after the last of several edits', async () => {
    const { t, advance, saves } = await openWithAutosave();
    t.app.prefs.set('autosaveSeconds', 30);
    t.app.editor.apply(rename('A'), 'Rename');
    await advance(20_000);
    t.app.editor.apply(rename('B'), 'Rename');
    await advance(29_000);
    expect(saves()).toEqual([]);
    await advance(1_000);
    expect(saves().map((c) => [c.path, JSON.parse(String(c.json)).name])).toEqual([['/p/trip.mirvane', 'B']]);
    expect(t.app.editor.isUnsaved()).toBe(false);
    // Nothing changed since: no second save.
    await advance(60_000);
    expect(saves()).toHaveLength(1);
  });

  it.each([
    ['while playing', { playing: true, path: true }],
    ['for a project without a file', { playing: false, path: false }],
  ])('does not save %s', async (_, c) => {
    const { t, advance, saves } = await openWithAutosave({ path: c.path });
    t.app.editor.apply(rename('A'), 'Rename');
    t.app.editor.setView({ playing: c.playing });
    await advance(60_000);
    expect(saves()).toEqual([]);
    expect(t.app.editor.isUnsaved()).toBe(true);
  });

  it('does not save a project that was saved by hand before the wait ended', async () => {
    const { t, advance, saves } = await openWithAutosave();
    t.app.editor.apply(rename('A'), 'Rename');
    await t.app.files.save();
    await advance(60_000);
    expect(saves()).toHaveLength(1);
  });

  it('stops when asked', async () => {
    const { t, stop, advance, blur, saves } = await openWithAutosave();
    t.app.editor.apply(rename('A'), 'Rename');
    stop();
    await advance(60_000);
    await blur();
    expect(saves()).toEqual([]);
  });

  it.each([
    ['saves unsaved changes', { saveOnBlur: true, edit: true, path: true }, 1],
    ['does nothing when the preference is off', { saveOnBlur: false, edit: true, path: true }, 0],
    ['does nothing without unsaved changes', { saveOnBlur: true, edit: false, path: true }, 0],
    ['does nothing for a project without a file', { saveOnBlur: true, edit: true, path: false }, 0],
  ])('when the window goes to the background, %s', async (_, c, expected) => {
    const { t, blur, saves } = await openWithAutosave({ path: c.path });
    t.app.prefs.set('saveOnBlur', c.saveOnBlur);
    if (c.edit) t.app.editor.apply(rename('A'), 'Rename');
    await blur();
    expect(saves()).toHaveLength(expected);
    expect(t.calls('pick_save_project')).toEqual([]);
  });
});

describe('saving by hand', () => {
  it('writes twice, one after the other, when asked twice in quick succession', async () => {
    const finish: (() => void)[] = [];
    const { t, saves } = await openWithAutosave({
      answers: { save_project: () => new Promise<null>((resolve) => finish.push(() => resolve(null))) },
    });
    t.app.editor.apply(rename('A'), 'Rename');
    const first = t.app.files.save();
    t.app.editor.apply(rename('B'), 'Rename');
    const second = t.app.files.save();
    await settle();
    expect(saves().map((c) => JSON.parse(String(c.json)).name)).toEqual(['A']);
    finish[0]!();
    await settle();
    expect(saves().map((c) => JSON.parse(String(c.json)).name)).toEqual(['A', 'B']);
    finish[1]!();
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(t.app.editor.isUnsaved()).toBe(false);
  });
});
