/// <reference types="node" />
// Builds the preview's test page, serves it (with the shipped sticker files and any extra files)
// on 127.0.0.1 and opens it in headless Chromium with WebGL2 on SwiftShader.
import { fileURLToPath } from 'node:url';
import { stickerFiles } from '../../../stickers/files';
import { contentType, folderRoute, openTestPage, type Route, TEST_PAGE_BUILD, type TestPage } from '../../testing/chromium.test-helper';

export type PreviewPage = TestPage;

const here = fileURLToPath(new URL('.', import.meta.url));

/** The built page, served with the sticker sets under /stickers/ as the shipped page serves them,
 *  and the files of `extra` (a folder) under /files/. */
export function openPreviewPage(extra?: string): Promise<PreviewPage> {
  // Read on the first sticker asked for: most pages never draw one.
  let stickers: Map<string, string> | undefined;
  const sticker: Route = (path) => {
    const body = path.startsWith('/stickers/') ? (stickers ??= stickerFiles()).get(path.slice(1)) : undefined;
    return body === undefined ? undefined : { type: contentType(path, 'text/plain; charset=utf-8'), body };
  };
  const routes = extra === undefined ? [sticker] : [sticker, folderRoute('/files/', extra)];
  return openTestPage({ name: 'preview', build: { root: here, build: TEST_PAGE_BUILD }, ready: 'previewTest', routes });
}
