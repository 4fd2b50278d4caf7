/// <reference types="node" />
// The driver's job run by the real ffmpeg: the back end's part (writing pictures, the filter script
// and running the arguments) is played here by a few lines over the file system.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { type Clip, DEFAULT_CLIP_TEXT, createClip, type exporting } from '@mirvane/engine';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { runExport } from './driver';
import type { Painter } from './pictures';
import { exportBackend, settingsOf, videoProject } from './testing';

const TIMEOUT = 120_000;

function run(program: string, args: readonly string[]): Promise<{ code: number; stdout: string; stderr: string }> {
  return new Promise((resolve) => {
    execFile(program, args, { timeout: 100_000, maxBuffer: 16 << 20 }, (err, stdout, stderr) => {
      resolve({ code: err ? (typeof err.code === 'number' ? err.code : 1) : 0, stdout: String(stdout), stderr: String(stderr) });
    });
  });
}

async function ffmpeg(args: readonly string[]): Promise<void> {
  const r = await run('ffmpeg', ['-hide_banner', '-nostdin', '-v', 'error', '-y', ...args]);
  if (r.code !== 0) throw new Error(r.stderr);
}

let root = '';
let png: Uint8Array;

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'mirvane-export-'));
  await ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=s=160x90:r=10:d=2', '-f', 'lavfi', '-i', 'sine=f=440:d=2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(root, 'clip.mp4')]);
  await ffmpeg(['-f', 'lavfi', '-i', 'color=c=red@0.5:s=320x180,format=rgba', '-frames:v', '1', join(root, 'title.png')]);
  png = new Uint8Array(readFileSync(join(root, 'title.png')));
}, TIMEOUT);

afterAll(() => rmSync(root, { recursive: true, force: true }));

describe('an export through the real ffmpeg', () => {
  it('writes a file as long as the project with its drawn titles', { timeout: TIMEOUT }, async () => {
    const temp = join(root, 'export-tmp');
    mkdirSync(temp);
    const painter: Painter = { sticker: async () => ({}) as CanvasImageSource, paint: async () => png };
    const titles: Clip[] = [
      createClip({ id: 'moving', start: 0, duration: 1, text: { ...DEFAULT_CLIP_TEXT, text: 'a', animIn: 'fade' } }),
      createClip({ id: 'still', start: 1, duration: 1, text: { ...DEFAULT_CLIP_TEXT, text: 'b' } }),
    ];
    const project = videoProject(2, { asset: { path: join(root, 'clip.mp4') }, above: titles });
    let failure = '';
    const { backend } = exportBackend((call) => {
      const args = call.args as Record<string, unknown>;
      switch (call.command) {
        case 'export_temp_dir':
          return temp;
        case 'write_overlay_png': {
          // As the back end does: "stem__rest.png" lands as "rest.png" in the folder "stem".
          const name = call.headers!['x-name']!;
          const [stem, rest] = name.includes('__') ? name.split('__') : [null, name];
          const dir = stem ? join(temp, stem) : temp;
          mkdirSync(dir, { recursive: true });
          writeFileSync(join(dir, rest!), call.args as Uint8Array);
          return join(dir, rest!);
        }
        case 'detect_encoders':
          return ['libx264', 'aac'];
        case 'start_export': {
          const job = args.job as exporting.FfmpegJob;
          writeFileSync(join(temp, 'filter.txt'), job.filterScript);
          // ffmpeg 5.1 reads a filter script only through its older option name.
          const argv = job.args.map((a) => (a === '-/filter_complex' ? '-filter_complex_script' : a));
          return run('ffmpeg', ['-nostdin', ...argv]).then((r) => {
            failure = r.stderr;
            return r.code === 0 ? job.output : Promise.reject({ code: 'ffmpeg', message: r.stderr });
          });
        }
        default:
          return undefined;
      }
    });
    const output = join(root, 'out.mp4');
    const written = await runExport(project, settingsOf(project), output, '1', () => undefined, { creditsCard: false }, { backend, painter });
    expect(failure).toBe('');
    expect(written).toBe(output);
    const probe = await run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', output]);
    const info = JSON.parse(probe.stdout) as { format: { duration: string }; streams: { codec_type: string; width?: number; nb_frames?: string }[] };
    expect(Number(info.format.duration)).toBeCloseTo(2, 1);
    const video = info.streams.find((s) => s.codec_type === 'video')!;
    expect([video.width, video.nb_frames]).toEqual([320, '20']);
    expect(info.streams.some((s) => s.codec_type === 'audio')).toBe(true);
  });
});
