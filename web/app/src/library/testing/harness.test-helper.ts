/// <reference types="node" />
// Builds the library's preview test page, serves it on 127.0.0.1 and opens it in headless
// Chromium with WebGL2 on SwiftShader.
import { fileURLToPath } from 'node:url';
import { openTestPage, TEST_PAGE_BUILD, type TestPage } from '../../testing/chromium.test-helper';

export type { TestPage };

const here = fileURLToPath(new URL('.', import.meta.url));

export function openLibraryPage(): Promise<TestPage> {
  return openTestPage({ name: 'library', build: { root: here, build: TEST_PAGE_BUILD }, ready: 'libraryPreviewTest' });
}
