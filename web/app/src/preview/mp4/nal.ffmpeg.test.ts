/// <reference types="node" />
// Which samples a player may skip, checked against ffmpeg's own reading of every NAL unit header
// (its trace_headers filter) in files the machine's x264 and x265 write with their defaults.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { memorySource } from './bytes';
import { disposable, nalLayout } from './nal';
import { readTrack } from './track';

const TIMEOUT = 120_000;
const dir = mkdtempSync(join(tmpdir(), 'nal-reader-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function run(args: readonly string[]): Promise<string> {
  return new Promise((resolve, reject) => {
    execFile('ffmpeg', ['-hide_banner', '-nostdin', ...args], { timeout: 100_000, maxBuffer: 64 << 20 }, (err, _out, stderr) => {
      if (err) reject(new Error(`ffmpeg failed: ${String(stderr)}`));
      else resolve(String(stderr));
    });
  });
}

/**
 * Per packet in decode order: whether ffmpeg reads every picture slice in it as unreferenced. The
 * filter names each packet before the headers it holds; the first headers are the codec record's.
 */
async function unreferenced(path: string, hevc: boolean): Promise<boolean[]> {
  const trace = await run(['-i', path, '-c', 'copy', '-bsf:v', 'trace_headers', '-f', 'null', '-']);
  const packets: boolean[] = [];
  let started = false;
  let slices = 0;
  let free = true;
  let refIdc = 0;
  let type = -1;
  for (const line of trace.split('\n')) {
    const value = /= (\d+)\s*$/.exec(line);
    if (!hevc && line.includes(' nal_ref_idc ')) refIdc = Number(value![1]);
    if (line.includes(' nal_unit_type ')) {
      type = Number(value![1]);
      if (!hevc && type >= 1 && type <= 5) {
        slices++;
        if (refIdc !== 0) free = false;
      }
    }
    if (hevc && line.includes(' nuh_temporal_id_plus1 ') && type < 32) {
      slices++;
      // One temporal layer here: every sub-layer non-reference kind is even and below 16.
      if (!(type <= 14 && type % 2 === 0)) free = false;
    }
    if (line.includes('Packet:')) {
      if (started) packets.push(slices > 0 && free);
      started = true;
      slices = 0;
      free = true;
    }
  }
  packets.push(slices > 0 && free);
  return packets;
}

describe('samples a player may skip', () => {
  it.each([
    { codec: 'H.264 (x264 defaults)', hevc: false, args: ['-c:v', 'libx264'] },
    { codec: 'HEVC (x265 defaults)', hevc: true, args: ['-c:v', 'libx265', '-x265-params', 'log-level=error', '-tag:v', 'hvc1'] },
  ])('are exactly the unreferenced pictures of $codec', async ({ hevc, args }) => {
    const path = join(dir, hevc ? 'hevc.mp4' : 'avc.mp4');
    await run(['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=s=128x72:r=30:d=3', '-pix_fmt', 'yuv420p', ...args, '-y', path]);
    const bytes = new Uint8Array(readFileSync(path));
    const result = await readTrack(memorySource(bytes));
    if (result.kind !== 'track') throw new Error('no track');
    const track = result.track;
    const layout = nalLayout(track);
    expect(layout?.kind).toBe(hevc ? 'hevc' : 'avc');
    const expected = await unreferenced(path, hevc);
    expect(expected.length).toBe(track.sizes.length);
    const ours = Array.from(track.sizes, (size, i) => disposable(layout, bytes.subarray(track.offsets[i]!, track.offsets[i]! + size)));
    expect(ours).toEqual(expected);
    // Default settings make B-frames nothing refers to: there is something to skip.
    expect(ours.filter(Boolean).length).toBeGreaterThan(track.sizes.length / 5);
    expect(ours[0]).toBe(false);
  }, TIMEOUT);
});

describe('a sample it cannot read is never skipped', () => {
  const avc = nalLayout({ codec: 'avc1.64001f', description: Uint8Array.of(1, 0x64, 0, 0x1f, 0xff) })!;
  it.each([
    { what: 'an unreferenced slice', bytes: [0, 0, 0, 2, 0x01, 0x88], skip: true },
    { what: 'a referenced slice', bytes: [0, 0, 0, 2, 0x41, 0x88], skip: false },
    { what: 'an unreferenced slice after a referenced one', bytes: [0, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x01], skip: false },
    { what: 'only a SEI', bytes: [0, 0, 0, 1, 0x06], skip: false },
    { what: 'a length past the end', bytes: [0, 0, 0, 9, 0x01, 0x88], skip: false },
    { what: 'a zero length', bytes: [0, 0, 0, 0, 0, 0, 0, 1, 0x01], skip: false },
    { what: 'bytes left over', bytes: [0, 0, 0, 1, 0x01, 0, 0], skip: false },
    { what: 'nothing', bytes: [], skip: false },
  ])('$what', ({ bytes, skip }) => {
    expect(disposable(avc, Uint8Array.from(bytes))).toBe(skip);
  });

  it('without a known layout', () => {
    expect(nalLayout({ codec: 'avc1.64001f', description: new Uint8Array(4) })).toBeUndefined();
    expect(nalLayout({ codec: 'vp09.00.10.08', description: new Uint8Array(30) })).toBeUndefined();
    expect(disposable(undefined, Uint8Array.of(0, 0, 0, 1, 0x01))).toBe(false);
  });
});
