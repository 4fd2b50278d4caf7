/// <reference types="node" />
// Builds the export's test page, serves it and the files of a folder on 127.0.0.1 and opens it in
// headless Chromium with WebGL2 on SwiftShader.
import { fileURLToPath } from 'node:url';
import { folderRoute, openTestPage, TEST_PAGE_BUILD, type TestPage } from '../../testing/chromium.test-helper';

export type ExportPage = TestPage;

const here = fileURLToPath(new URL('.', import.meta.url));

/** The built page, with the files of `extra` under /files/. */
export function openExportPage(extra: string): Promise<ExportPage> {
  return openTestPage({ name: 'export', build: { root: here, build: TEST_PAGE_BUILD }, ready: 'exportTest', routes: [folderRoute('/files/', extra)] });
}
