// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { createClip, effects as fx, type Project } from '@mirvane/engine';
import { forgetMenuSent } from '../commands/menu';
import { closeContextMenu } from '../kit/overlays';
import { Root } from '../root/Root';
import { testApp } from '../root/testing';
import { Editor } from '../editor/Editor';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  closeContextMenu();
  forgetMenuSent();
});

const dom = useDomRoot();

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  });

const clipsOf = (p: Project | null) => (p ? p.tracks.flatMap((t) => t.clips) : []);

describe('effect and filter drawers in the editor', () => {
  it('the Effects drawer adds a tile\'s effect to the selected clip as one step, and the Filters drawer gives it a look', async () => {
    const t = testApp({});
    dom.render(<Root app={t.app} editor={Editor} />);
    act(() => t.app.files.create({ name: 'Trip', width: 1920, height: 1080, workspace: 'rorivev' }));
    await flush();
    const clip = createClip({ start: 0, duration: 4, colour: '#ff0000' });
    act(() => void t.app.editor.apply((p) => ({ ...p, tracks: p.tracks.map((tr, i) => (i === 0 ? { ...tr, clips: [clip] } : tr)) }), 'Add clip'));
    act(() => t.app.editor.select([clip.id]));
    act(() => t.app.editor.setView({ dockTool: 'effects' }));
    await flush();
    const first = fx.offeredPictureEffects()[0]!;
    const tile = [...document.querySelectorAll<HTMLButtonElement>('.m-editor__drawer .m-fx-tile')].find((b) => b.getAttribute('aria-label') === first.name)!;
    act(() => tile.click());
    expect(clipsOf(t.app.editor.get().project)[0]!.effects?.map((e) => e.kind)).toEqual([first.kind]);
    expect(t.app.editor.get().undoLabel).toBe(`Add ${first.name.toLowerCase()}`);
    act(() => t.app.editor.setView({ dockTool: 'filters' }));
    await flush();
    const noir = [...document.querySelectorAll<HTMLButtonElement>('.m-editor__drawer .m-fx-tile')].find((b) => b.getAttribute('aria-label') === 'Noir')!;
    act(() => noir.click());
    expect(clipsOf(t.app.editor.get().project)[0]!.grade?.lut).toEqual({ kind: 'look', id: 'noir', strength: 1 });
    act(() => t.app.editor.undo());
    expect(clipsOf(t.app.editor.get().project)[0]!.grade?.lut).toBeUndefined();
  });
});
