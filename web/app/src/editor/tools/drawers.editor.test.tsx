// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetMenuSent } from '../../commands/menu';
import { closeContextMenu } from '../../kit/overlays';
import { Root } from '../../root/Root';
import { testApp } from '../../root/testing';
import { Editor } from '../Editor';
import { useDomRoot } from '../../testing/domRoot.test-helper';

afterEach(() => {
  closeContextMenu();
  forgetMenuSent();
  vi.restoreAllMocks();
});

const dom = useDomRoot();

beforeEach(() => {
  // The page's own files (sticker indexes) are not served here.
  vi.spyOn(globalThis, 'fetch').mockRejectedValue(new Error('offline'));
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

describe('the simpler workspace’s drawers', () => {
  it.each([
    ['media', '.m-lib-media'],
    ['text', '[data-title-style="Golden"]'],
    ['stickers', '[aria-label="Sticker set"]'],
    ['effects', '.m-fx'],
    ['transitions', '.m-fx-grid, .m-browser'],
    ['music', '.m-lib'],
    ['filters', '.m-fx-grid, .m-browser'],
    ['beat', '.m-beat'],
    ['captions', '.m-tooldrawer__body > *'],
    ['adjust', '.m-adjust'],
  ])('the %s tool opens its drawer with its body', async (tool, body) => {
    const t = testApp({ library_sources: () => [] });
    dom.render(<Root app={t.app} editor={Editor} />);
    act(() => t.app.files.create({ name: 'Short', width: 1080, height: 1920, workspace: 'rorivev' }));
    await flush();
    const dock = document.querySelector(`.m-editor__tools [data-tool="${tool}"]`)!;
    if (dock.getAttribute('aria-pressed') !== 'true') act(() => void dock.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    await flush();
    const drawer = document.querySelector(`.m-editor__drawer [data-drawer="${tool}"]`)!;
    expect(drawer.querySelector('h2')!.textContent).toBe(dock.textContent);
    expect(drawer.querySelector(body)).not.toBeNull();
    act(() => void drawer.querySelector('button[aria-label="Close"]')!.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(document.querySelector('.m-editor__drawer [data-drawer]')).toBeNull();
  });
});
