// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { createClip, createProject, writeProject, type Project } from '@mirvane/engine';
import { Root } from './Root';
import { PLAYHEAD_WRITE_DELAY_MS, PLAYHEADS_KEPT, PLAYHEADS_NAME, readPlayheads } from './playheads';
import { testApp, type Answers } from './testing';
import { useDomRoot } from '../testing/domRoot.test-helper';

const dom = useDomRoot();

const flush = () => act(async () => {
  for (let i = 0; i < 6; i++) await Promise.resolve();
});
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) ?? null;
const click = (el: Element | null) => act(() => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 })));

const ID = 'project_000000000001';
const PATH = '/p/trip.mirvane';

/** A project of one 30 s colour clip, so that the playhead has somewhere to stand. */
function trip(id = ID, name = 'Trip'): Project {
  const p = createProject(name, { id });
  const [main, ...rest] = p.tracks;
  return { ...p, tracks: [{ ...main!, clips: [createClip({ start: 0, duration: 30, out: 30, colour: '#aa3300' })] }, ...rest] };
}

/**
 * One run of the program over a key-value "disk" that outlives it. The disk is the back end's
 * kv_read and kv_write; the project file opens as the given project, and a recovery copy may wait.
 */
async function run(disk: Map<string, string>, answers: Answers = {}) {
  const t = testApp({
    kv_read: (c) => disk.get(String((c.args as { name: string }).name)) ?? null,
    kv_write: (c) => {
      const { name, text } = c.args as { name: string; text: string };
      disk.set(name, text);
      return null;
    },
    open_project: () => ({ path: PATH, json: writeProject(trip()), missing: [] }),
    ...answers,
  });
  dom.render(<Root app={t.app} editor={() => <div data-testid="editor" />} />);
  await flush();
  const advance = async (ms: number) => {
    await act(async () => t.clock.advance(ms));
    await flush();
  };
  return { ...t, advance };
}

describe('the playhead across runs', () => {
  it.each([
    ['opened again from its file', false],
    ['brought back from its recovery copy', true],
  ])('a project %s after a kill comes back where the playhead stood', async (_, fromCopy) => {
    const disk = new Map<string, string>();
    const first = await run(disk);
    await act(() => first.app.files.open(PATH));
    const { editor } = first.app;
    // A seek, then play and a pause further on: the place is where it came to rest.
    act(() => editor.seek(12));
    act(() => editor.setView({ playing: true, playhead: 15 }));
    act(() => editor.setView({ playhead: 20.5 }));
    act(() => editor.setView({ playing: false, playhead: 20.5 }));
    act(() => editor.apply((p) => ({ ...p, name: 'Trip 2' }), 'Rename'));
    await first.advance(PLAYHEAD_WRITE_DELAY_MS + 4000);
    // Killed here: nothing the first run would do on closing reaches the disk.
    const left = new Map(disk);
    if (fromCopy) expect(left.get('recovery')).toBeTruthy();

    const second = await run(left);
    if (fromCopy) {
      click(button('Restore changes'));
      await flush();
      expect(second.app.editor.get().project!.name).toBe('Trip 2');
    } else {
      await act(() => second.app.files.open(PATH));
    }
    expect(second.app.editor.get().playhead).toBe(20.5);
    expect(second.app.editor.playhead.get()).toBe(20.5);
  });

  it('finds the place when the kept places arrive after the project opened, unless the playhead was moved first', async () => {
    for (const movedFirst of [false, true]) {
      let answer: (text: string) => void = () => undefined;
      const second = await run(new Map(), {
        kv_read: (c) => ((c.args as { name: string }).name === PLAYHEADS_NAME ? new Promise<string>((r) => (answer = r)) : null),
      });
      await act(() => second.app.files.open(PATH));
      expect(second.app.editor.get().playhead).toBe(0);
      if (movedFirst) act(() => second.app.editor.seek(3));
      await act(async () => answer(JSON.stringify({ [ID]: 9 })));
      await flush();
      expect(second.app.editor.get().playhead, `moved first: ${movedFirst}`).toBe(movedFirst ? 3 : 9);
    }
  });

  it('writes once when the playhead comes to rest, never while playing, and keeps other projects\' places', async () => {
    const disk = new Map([[PLAYHEADS_NAME, JSON.stringify({ project_0000000000aa: 4 })]]);
    const first = await run(disk);
    await act(() => first.app.files.open(PATH));
    const { editor } = first.app;
    const writes = () => first.calls('kv_write').filter((c) => c.name === PLAYHEADS_NAME);
    // A scrub: many moves within the wait.
    for (let i = 1; i <= 20; i++) {
      act(() => editor.seek(i * 0.5));
      await first.advance(50);
    }
    expect(writes()).toHaveLength(0);
    await first.advance(PLAYHEAD_WRITE_DELAY_MS);
    expect(writes()).toHaveLength(1);
    // Playing moves the playhead on every frame; only where it stops is written.
    act(() => editor.setView({ playing: true }));
    for (let i = 1; i <= 100; i++) {
      act(() => editor.setView({ playhead: 10 + i / 30 }));
      await first.advance(33);
    }
    await first.advance(5 * PLAYHEAD_WRITE_DELAY_MS);
    expect(writes()).toHaveLength(1);
    act(() => editor.setView({ playing: false }));
    await first.advance(PLAYHEAD_WRITE_DELAY_MS);
    expect(writes()).toHaveLength(2);
    expect(Object.fromEntries(readPlayheads(disk.get(PLAYHEADS_NAME)!))).toEqual({ project_0000000000aa: 4, [ID]: 10 + 100 / 30 });
    // Closing puts the playhead back to 0 for no project: the place stays.
    await act(() => first.app.files.close());
    await first.advance(5 * PLAYHEAD_WRITE_DELAY_MS);
    expect(readPlayheads(disk.get(PLAYHEADS_NAME)!).get(ID)).toBe(10 + 100 / 30);
  });

  it('keeps the places of the projects moved last', async () => {
    const old = Object.fromEntries(Array.from({ length: PLAYHEADS_KEPT }, (_, i) => [`project_${String(i).padStart(12, '0')}`, i + 1]));
    const disk = new Map([[PLAYHEADS_NAME, JSON.stringify(old)]]);
    const first = await run(disk, { open_project: () => ({ path: PATH, json: writeProject(trip('project_new000000000')), missing: [] }) });
    await act(() => first.app.files.open(PATH));
    act(() => first.app.editor.seek(7));
    await first.advance(PLAYHEAD_WRITE_DELAY_MS);
    const kept = readPlayheads(disk.get(PLAYHEADS_NAME)!);
    expect(kept.size).toBe(PLAYHEADS_KEPT);
    expect([kept.has('project_000000000000'), kept.get('project_000000000001'), kept.get('project_new000000000')]).toEqual([false, 2, 7]);
  });

  it.each([
    ['nothing', null],
    ['not JSON', '{'],
    ['a list', '[1, 2]'],
    ['bad values', JSON.stringify({ a: -1, b: 'x', c: null, d: 2.5 })],
  ])('reads %s as the places it can', (_, text) => {
    expect(Object.fromEntries(readPlayheads(text))).toEqual(text?.includes('2.5') ? { d: 2.5 } : {});
  });
});
