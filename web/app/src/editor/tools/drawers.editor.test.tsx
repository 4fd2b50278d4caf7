// @vitest-environment happy-dom
import { act } from 'react';
import { createRoot, type Root as ReactRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgetMenuSent } from '../../commands/menu';
import { closeContextMenu } from '../../kit/overlays';
import { Root } from '../../root/Root';
import { testApp } from '../../root/testing';
import { Editor } from '../Editor';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: ReactRoot;

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  // The page's own files (sticker indexes) are not served here.
  vi.spyOn(globalThis, 'fetch').mockRejectedValue(new Error('offline'));
});

afterEach(() => {
  act(() => root.unmount());
  closeContextMenu();
  document.body.innerHTML = '';
  forgetMenuSent();
  vi.restoreAllMocks();
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

describe('the simpler workspace’s drawers', { timeout: 20000 }, () => {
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
    act(() => root.render(<Root app={t.app} editor={Editor} />));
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
