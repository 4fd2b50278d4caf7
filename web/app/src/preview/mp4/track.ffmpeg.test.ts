/// <reference types="node" />
// Reads the sample tables of tiny files written by the machine's ffmpeg and checks them against ffprobe.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { memorySource } from './bytes';
import { readTrack, type Track } from './track';

const TIMEOUT = 120_000;
const dir = mkdtempSync(join(tmpdir(), 'mp4-reader-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function run(tool: string, args: readonly string[]): Promise<string> {
  return new Promise((resolve, reject) => {
    execFile(tool, ['-hide_banner', '-v', 'error', ...args], { timeout: 100_000, maxBuffer: 16 << 20 }, (err, out, stderr) => {
      if (err) reject(new Error(`${tool} failed: ${String(stderr)}`));
      else resolve(String(out));
    });
  });
}

/** Encodes a 64x36, 10 fps test picture with the given codec arguments and returns the file's bytes. */
async function encode(name: string, seconds: number, codecArgs: readonly string[]): Promise<{ path: string; bytes: Uint8Array }> {
  const path = join(dir, name);
  await run('ffmpeg', ['-nostdin', '-f', 'lavfi', '-i', `testsrc2=s=64x36:r=10:d=${seconds}`, '-pix_fmt', 'yuv420p', ...codecArgs, '-y', path]);
  return { path, bytes: new Uint8Array(readFileSync(path)) };
}

interface Probe {
  readonly stream: { profile?: string; level?: number; codec_tag_string?: string };
  readonly packets: readonly { pts_time: string; dts_time: string; pos: string; size: string; flags: string }[];
}

async function probe(path: string): Promise<Probe> {
  const out = await run('ffprobe', [
    '-select_streams', 'v:0', '-show_entries', 'stream=profile,level,codec_tag_string:packet=pts_time,dts_time,pos,size,flags', '-of', 'json', path,
  ]);
  const json = JSON.parse(out) as { streams: Probe['stream'][]; packets: Probe['packets'] };
  return { stream: json.streams[0]!, packets: json.packets };
}

async function readOk(bytes: Uint8Array): Promise<Track> {
  const result = await readTrack(memorySource(bytes));
  if (result.kind !== 'track') throw new Error(`expected a track, got ${JSON.stringify(result)}`);
  return result.track;
}

/** Every sample agrees with ffprobe's packet of the same decode position. */
function expectMatchesProbe(track: Track, probed: Probe): void {
  expect(track.sizes.length).toBe(probed.packets.length);
  probed.packets.forEach((packet, i) => {
    expect(track.offsets[i], `offset of ${i}`).toBe(Number(packet.pos));
    expect(track.sizes[i], `size of ${i}`).toBe(Number(packet.size));
    expect(track.keys[i], `key flag of ${i}`).toBe(packet.flags.startsWith('K') ? 1 : 0);
    expect(track.pts[i], `pts of ${i}`).toBeCloseTo(Number(packet.pts_time), 6);
    expect(track.dts[i], `dts of ${i}`).toBeCloseTo(Number(packet.dts_time), 6);
  });
}

const x264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-g', '5'];

describe('sample tables of files ffmpeg writes', () => {
  it.each([
    { name: 'movie box after the media data', file: 'tail.mp4', args: [...x264, '-bf', '0'] },
    { name: 'movie box first (faststart)', file: 'fast.mp4', args: [...x264, '-bf', '0', '-movflags', '+faststart'] },
    { name: 'QuickTime container', file: 'movie.mov', args: [...x264, '-bf', '0'] },
  ])('reads every H.264 sample with the $name', async ({ file, args }) => {
    const { path, bytes } = await encode(file, 2, args);
    const [track, probed] = await Promise.all([readOk(bytes), probe(path)]);
    expect(track.sizes.length).toBe(20);
    expect([track.width, track.height]).toEqual([64, 36]);
    expectMatchesProbe(track, probed);
    expect(Array.from(track.byTime)).toEqual(Array.from({ length: 20 }, (_, i) => i));
    expect(track.pts[0]).toBe(0);
    expect(track.durations.every((d) => Math.abs(d - 0.1) < 1e-9)).toBe(true);
    // The codec string carries the profile and level ffprobe reports; the description is the avcC record.
    expect(track.codec).toMatch(/^avc1\.[0-9A-F]{6}$/);
    expect(parseInt(track.codec.slice(9, 11), 16)).toBe(probed.stream.level);
    expect(track.description[0]).toBe(1);
    expect(track.codec.slice(5)).toBe(Array.from(track.description.subarray(1, 4), (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(''));
  }, TIMEOUT);

  it('orders B-frame samples by presentation time and starts shown time at zero', async () => {
    const { path, bytes } = await encode('bframes.mp4', 2, ['-c:v', 'libx264', '-preset', 'medium', '-g', '10', '-bf', '2']);
    const [track, probed] = await Promise.all([readOk(bytes), probe(path)]);
    expectMatchesProbe(track, probed);
    const decodeOrderShown = Array.from(track.pts);
    expect(decodeOrderShown).not.toEqual([...decodeOrderShown].sort((a, b) => a - b));
    const shown = Array.from(track.byTime, (i) => track.pts[i]!);
    shown.forEach((t, k) => expect(t).toBeCloseTo(k / 10, 6));
    expect(track.keys[0]).toBe(1);
  }, TIMEOUT);

  it('gives no table for a fragmented file', async () => {
    const { bytes } = await encode('frag.mp4', 1, [...x264, '-movflags', '+frag_keyframe+empty_moov']);
    expect(await readTrack(memorySource(bytes))).toEqual({ kind: 'none', reason: 'fragmented' });
  }, TIMEOUT);

  it('refuses truncated copies instead of reading past their end', async () => {
    const { bytes: fast } = await encode('cut-fast.mp4', 2, [...x264, '-movflags', '+faststart']);
    const { bytes: tail } = await encode('cut-tail.mp4', 2, x264);
    for (const bytes of [fast, tail]) {
      for (const keep of [bytes.length - 1, Math.floor(bytes.length * 0.6), 100, 20, 9]) {
        const cut = bytes.slice(0, keep);
        const result = await readTrack(memorySource(cut));
        expect(result.kind, `kept ${keep} of ${bytes.length}`).not.toBe('track');
      }
    }
    // Cut inside the media data of a faststart file: the table is there but points past the end.
    const result = await readTrack(memorySource(fast.slice(0, fast.length - 10)));
    expect(result).toMatchObject({ kind: 'refused', message: expect.stringMatching(/past the end/) });
  }, TIMEOUT);

  it('builds the HEVC codec string from the hvcC record', async () => {
    const { path, bytes } = await encode('hevc.mp4', 1, ['-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-tag:v', 'hvc1']);
    const [track, probed] = await Promise.all([readOk(bytes), probe(path)]);
    expectMatchesProbe(track, probed);
    expect(probed.stream.profile).toBe('Main');
    expect(track.codec).toBe(`hvc1.1.6.L${probed.stream.level}.90`);
    expect(track.description[0]).toBe(1);
  }, TIMEOUT);
});
