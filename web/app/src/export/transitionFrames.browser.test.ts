/// <reference types="node" />
// Shader-transition frames drawn by the compositor in headless Chromium, as the export writes them.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type ExportPage, openExportPage } from './testing-page/harness.test-helper';
import { innerSize } from './transitionFrames';

let files = '';
let page: ExportPage | undefined;

const ffmpeg = (args: readonly string[]) =>
  new Promise<void>((resolve, reject) => execFile('ffmpeg', ['-v', 'error', '-y', ...args], { timeout: 60_000 }, (e) => (e ? reject(e) : resolve())));
const solid = (colour: string, name: string) => ffmpeg(['-f', 'lavfi', '-i', `color=c=${colour}:s=320x180`, '-frames:v', '1', join(files, name)]);

beforeAll(async () => {
  files = mkdtempSync(join(tmpdir(), 'mirvane-export-files-'));
  await solid('red', 'a.png');
  await solid('blue', 'b.png');
  await ffmpeg(['-f', 'lavfi', '-i', 'color=c=red:s=320x180:r=10:d=3', '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p', '-deadline', 'realtime', join(files, 'a.webm')]);
  page = await openExportPage(files);
}, 180_000);

afterAll(async () => {
  await page?.close();
  rmSync(files, { recursive: true, force: true });
});

describe('shader transition frames', () => {
  it('fits the project into the output size', () => {
    expect(innerSize(320, 180, 400, 180)).toEqual({ w: 320, h: 180 });
    expect(innerSize(1920, 1080, 1080, 1920)).toEqual({ w: 1080, h: 608 });
    expect(innerSize(100, 100, 1, 1)).toEqual({ w: 2, h: 2 });
  });

  it('draws every frame at the output size, centred on the background, from the outgoing to the incoming clip', async () => {
    const frames = await page!.page.evaluate(() => window.exportTest.transitionFrames('/files/a.png', '/files/b.png', 400, 180, 5, 5));
    expect(frames).toHaveLength(5);
    for (const f of frames) {
      expect([f.width, f.height]).toEqual([400, 180]);
      expect(f.edge).toEqual([0, 255, 0]);
    }
    const [first, last] = [frames[0]!.centre, frames.at(-1)!.centre];
    // Red going, blue coming: red falls and blue rises across the frames.
    expect(first[0]!).toBeGreaterThan(last[0]!);
    expect(last[2]!).toBeGreaterThan(first[2]!);
  }, 120_000);

  it('seeks a video clip to each frame and reads it back', async () => {
    const frames = await page!.page.evaluate(() => window.exportTest.transitionFrames('/files/a.webm', '/files/b.png', 320, 180, 5, 5));
    expect(frames).toHaveLength(5);
    const [r, g, b] = frames[0]!.centre;
    expect(r!).toBeGreaterThan(200);
    expect(Math.max(g!, b!)).toBeLessThan(60);
    expect(frames.at(-1)!.centre[2]!).toBeGreaterThan(frames[0]!.centre[2]!);
  }, 120_000);
});
