// @vitest-environment happy-dom
/// <reference types="node" />
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { act, createElement } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createBackend } from '../backend/facade';
import { fakeTransport } from '../backend/testing';
import type { MediaInfoReport } from '../backend/types';
import { createNotices } from '../kit/notices';
import { manualTimers } from '../kit/testing';
import { detailsText, infoCards } from './facts';
import { InfoSheet } from './InfoSheet';
import { readMediaInfo } from './probe';
import { useDomRoot } from '../testing/domRoot.test-helper';

const TIMEOUT = 120_000;

function run(tool: string, args: readonly string[]): Promise<string> {
  return new Promise((resolve, reject) => {
    execFile(tool, ['-v', 'error', ...args], { timeout: 60_000, maxBuffer: 16 << 20 }, (err, out, stderr) => {
      if (err) reject(new Error(`${tool} failed: ${String(stderr)}`));
      else resolve(String(out));
    });
  });
}

/** What the back end answers for a file: ffprobe's report unchanged, the key frames and the size. */
async function mediaInfo(path: string): Promise<MediaInfoReport> {
  const probe = JSON.parse(await run('ffprobe', ['-print_format', 'json', '-show_format', '-show_streams', '-show_chapters', path]));
  const times = await run('ffprobe', ['-select_streams', 'v:0', '-skip_frame', 'nokey', '-show_entries', 'frame=pts_time', '-of', 'csv=p=0', path]);
  const keyframes = times.split('\n').map((l) => l.replace(/,$/, '').trim()).filter((l) => l !== '').map(Number);
  return { probe, keyframes, size: statSync(path).size };
}

let dir: string;
const reports = new Map<string, MediaInfoReport>();

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'mirvane-info-'));
  const clip = join(dir, 'clip.mp4');
  await run('ffmpeg', [
    '-nostdin', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=10:d=2', '-f', 'lavfi', '-i', 'sine=d=2:sample_rate=48000',
    '-c:v', 'libx264', '-g', '5', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip,
  ]);
  await run('ffmpeg', ['-nostdin', '-i', clip, '-c', 'copy', '-metadata:s:v:0', 'rotate=90', join(dir, 'turned.mp4')]);
  await run('ffmpeg', ['-nostdin', '-f', 'lavfi', '-i', 'testsrc2=s=64x48:d=1', '-frames:v', '1', join(dir, 'still.png')]);
  for (const name of ['clip.mp4', 'turned.mp4', 'still.png']) reports.set(name, await mediaInfo(join(dir, name)));
}, TIMEOUT);

afterAll(() => {
  rmSync(dir, { recursive: true, force: true });
});

const rowsOf = (path: string) => {
  const name = path.split('/').pop()!;
  return Object.fromEntries(infoCards(readMediaInfo(path, reports.get(name)!)).map((c) => [c.title, Object.fromEntries(c.rows)]));
};

describe('reading real ffprobe answers', () => {
  it('describes an H.264 clip with sound', () => {
    const file = readMediaInfo('/media/clip.mp4', reports.get('clip.mp4')!);
    expect(file).toMatchObject({ kind: 'video', name: 'clip.mp4', duration: 2, keyframes: [0, 0.5, 1, 1.5], keyframeInterval: 0.5 });
    expect(file.video).toMatchObject({ codec: 'h264', width: 320, height: 240, fps: 10, bitDepth: 8, chroma: '4:2:0', rotation: 0 });
    expect(file.audio).toMatchObject({ codec: 'aac', sampleRate: 48000, channels: 1, layout: 'mono' });
    const rows = rowsOf('/media/clip.mp4');
    expect(rows.Picture).toMatchObject({
      'Frame size': '320 × 240', 'Frame rate': '10 fps', 'Bit depth': '8-bit 4:2:0', 'Pixel format': 'yuv420p',
      Keyframes: 'Every 0.50 s', Frames: '20', Scan: expect.any(String),
    });
    expect(rows.Picture!.Codec).toMatch(/^H\.264 High, level \d/);
    expect(rows.Sound).toMatchObject({ Codec: 'AAC LC', Channels: 'Mono', 'Sample rate': '48 kHz' });
    expect(rows.File).toMatchObject({ Format: 'MPEG-4 (MP4)', Length: '0:02', Streams: '1 picture, 1 sound' });
  });

  it('swaps the shown size of a turned clip', () => {
    const file = readMediaInfo('/media/turned.mp4', reports.get('turned.mp4')!);
    expect(file.video).toMatchObject({ displayWidth: 240, displayHeight: 320, flipped: false });
    expect([90, 270]).toContain(file.video!.rotation);
    expect(rowsOf('/media/turned.mp4').Picture!['Frame size']).toBe('320 × 240, shown as 240 × 320');
  });

  it('takes a PNG for a picture without a length', () => {
    const file = readMediaInfo('/media/still.png', reports.get('still.png')!);
    expect(file).toMatchObject({ kind: 'image', duration: 0 });
    expect(rowsOf('/media/still.png').File).not.toHaveProperty('Length');
  });
});

describe('the sheet', () => {
  const dom = useDomRoot();

  const flush = () => act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
  const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);

  function mount(answer: (path: string) => unknown, copy: (text: string) => Promise<void> = async () => undefined) {
    const fake = fakeTransport((call) => {
      if (call.command === 'media_info') return answer((call.args as { path: string }).path);
      if (call.command === 'filmstrip') return ['data:image/jpeg;base64,AAAA'];
      return null;
    });
    const backend = createBackend(fake.transport, { mediaBase: null });
    const notices = createNotices(manualTimers().timers);
    let closed = 0;
    dom.render(createElement(InfoSheet, { backend, notices, path: '/media/clip.mp4', onClose: () => void closed++, copy }));
    return { notices, closed: () => closed };
  }

  it('shows skeletons while loading, then the header, the cards and a way to copy', async () => {
    let release!: (r: MediaInfoReport) => void;
    const copied: string[] = [];
    const t = mount(() => new Promise((resolve) => (release = resolve)), async (text) => void copied.push(text));
    expect(document.querySelector('[aria-busy="true"]')).not.toBeNull();
    expect(button('Copy details')).toBeUndefined();
    await act(async () => release(reports.get('clip.mp4')!));
    await flush();
    const sheet = document.querySelector('[role="dialog"]')!;
    expect(sheet.getAttribute('aria-label')).toBe('Media info');
    expect(sheet.querySelector('.m-info__name')?.textContent).toBe('clip.mp4');
    expect(sheet.querySelector('.m-info__sub')?.textContent).toMatch(/^MPEG-4 \(MP4\) · \d+ KB · 0:02$/);
    expect(sheet.querySelector('.m-info__picture img')?.getAttribute('src')).toBe('data:image/jpeg;base64,AAAA');
    expect([...sheet.querySelectorAll('.m-info__card h4')].map((h) => h.textContent)).toEqual(['Picture', 'Sound', 'File', 'Details']);
    expect(sheet.textContent).toContain('Every 0.50 s');
    await act(async () => button('Copy details')!.click());
    expect(copied).toEqual([detailsText(readMediaInfo('/media/clip.mp4', reports.get('clip.mp4')!))]);
    expect(copied[0]).toMatch(/^clip\.mp4\n {2}Format: MPEG-4 \(MP4\)\n/);
    expect(t.notices.store.get().map((n) => n.text)).toEqual(['Details copied']);
    act(() => button('Done')!.click());
    expect(t.closed()).toBe(1);
  });

  it('shows the file name and the back end\'s message when reading fails, and says when copying fails', async () => {
    mount(() => Promise.reject({ code: 'not_found', message: 'That file is missing.' }));
    await flush();
    const alert = document.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe('clip.mp4That file is missing.');
    expect(button('Copy details')).toBeUndefined();
    dom.unmount();
    const t = mount(() => reports.get('clip.mp4'), () => Promise.reject(new Error('denied')));
    await flush();
    await act(async () => button('Copy details')!.click());
    expect(t.notices.store.get().map((n) => n.text)).toEqual(["Couldn't copy the details"]);
  });
});
