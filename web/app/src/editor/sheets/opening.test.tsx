// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { forgetMenuSent } from '../../commands/menu';
import { closeContextMenu } from '../../kit/overlays';
import { Root } from '../../root/Root';
import { testApp } from '../../root/testing';
import { Editor } from '../Editor';
import { useDomRoot } from '../../testing/domRoot.test-helper';

afterEach(() => {
  closeContextMenu();
  forgetMenuSent();
});

const dom = useDomRoot();

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
const dialogs = () => [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute('aria-label'));
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;

async function startEditor(width = 1920, height = 1080) {
  const t = testApp();
  dom.render(<Root app={t.app} editor={Editor} />);
  act(() => t.app.files.create({ name: 'Trip', width, height, workspace: 'rorivev' }));
  await flush();
  return t;
}

describe('opening the project sheets from the editor', () => {
  it.each([
    ['seq.settings', 'Sequence settings'],
    ['seq.reframe', 'Auto reframe'],
    ['gfx.templates', 'Templates'],
  ])('%s opens %s, and opening another sheet replaces it', async (command, label) => {
    const t = await startEditor();
    act(() => void t.app.commands.run(command));
    expect(dialogs()).toEqual([label]);
    act(() => void t.app.commands.run(command === 'seq.settings' ? 'seq.reframe' : 'seq.settings'));
    expect(dialogs()).toHaveLength(1);
    expect(dialogs()).not.toContain(label);
    act(() => button('Cancel').click());
    expect(dialogs()).toEqual([]);
  });

  it('share hands the chosen place to the export dialog', async () => {
    const t = await startEditor(1080, 1920);
    act(() => void t.app.commands.run('file.share'));
    expect(dialogs()).toEqual(['Share']);
    act(() => button('Export for TikTok').click());
    await flush();
    expect(t.app.editor.get()).toMatchObject({ shareOpen: false, exportOpen: true });
    expect(dialogs()).toEqual(['Export']);
    expect(button('Export for TikTok')).toBeDefined();
  });

  it('shows the title styles in the Text drawer and the shapes beside the stickers', async () => {
    // The sticker indexes are the page's own files, not served here.
    const offline = vi.spyOn(globalThis, 'fetch').mockRejectedValue(new Error('offline'));
    const t = await startEditor();
    act(() => void t.app.commands.run('add.text'));
    expect(document.querySelector('.m-editor__drawer [aria-label="Title styles"]')).not.toBeNull();
    act(() => void t.app.commands.run('add.stickers'));
    const shapes = [...document.querySelectorAll('.m-editor__drawer [role="radio"]')].find((b) => b.textContent === 'Shapes')!;
    act(() => void shapes.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(document.querySelector('.m-editor__drawer [data-kind="star"]')).not.toBeNull();
    offline.mockRestore();
  });
});
