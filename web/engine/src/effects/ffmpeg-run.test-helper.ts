/// <reference types="node" />
// Runs the machine's ffmpeg on a tiny generated source, for the tests of the catalogues.
import { execFile } from 'node:child_process';

export const FFMPEG = '/usr/bin/ffmpeg';

/** Generous: the runs are tiny, but the machine may be busy with other work. */
export const FFMPEG_TIMEOUT = 120_000;

export interface RunResult {
  readonly code: number;
  readonly stderr: string;
}

/** Runs ffmpeg with the given arguments; never rejects. */
export function runFfmpeg(args: readonly string[], timeoutMs = 100_000): Promise<RunResult> {
  return new Promise((resolve) => {
    execFile(FFMPEG, ['-hide_banner', '-nostdin', '-v', 'error', ...args], { timeout: timeoutMs }, (err, _out, stderr) => {
      const code = err ? (typeof err.code === 'number' ? err.code : 1) : 0;
      resolve({ code, stderr: String(stderr) });
    });
  });
}

/** A video filter graph on a 64x36, half-second test picture, output discarded. */
export function runVideoGraph(graph: string): Promise<RunResult> {
  return runFfmpeg([
    '-f', 'lavfi', '-i', 'testsrc2=s=64x36:r=10:d=0.5,format=rgba',
    '-filter_complex', graph,
    '-map', '[out]', '-f', 'null', '-',
  ]);
}
