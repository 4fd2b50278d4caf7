// Test clips whose frames can be told apart from a single read-back: a test picture with a patch
// at its top left (a quarter of each side) whose grey steps by 8 a frame from `offset`, and a tone,
// made with x264's defaults; and the grey ffmpeg itself reads in that patch for the frame shown at
// a time, to compare what the viewer drew with. A black picture reads grey 0 in the patch, as do
// the frames whose grey comes round to 0: a story that tells a frame by its grey checks only frames
// clear of black (`clearOfBlack`), choosing `offset` so (frame 0 of a clip made from 0 is black).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

export function makeGreyClip(folder, name, { offset, seconds, width, height, fps }) {
  const path = join(folder, name);
  const patch = `${width / 4}:${height / 4}`;
  const r = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=${fps}:duration=${seconds}`,
    '-f', 'lavfi', '-i', `color=c=black:size=48x27:rate=${fps}:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-filter_complex', `[1:v]format=gray,geq=lum='mod(N*8+${offset},256)',scale=${patch},format=yuv420p[g];[0:v][g]overlay=0:0,format=yuv420p[v]`,
    '-map', '[v]', '-map', '2:a', '-c:v', 'libx264', '-c:a', 'aac', '-shortest', '-y', path], { timeout: 240000 });
  if (r.status !== 0) throw new Error(`ffmpeg could not make ${name}: ${r.stderr}`);
  return path;
}

// The patch's grey in the frame of `path` shown at `t`, read from a middle part of the patch (clear
// of the scaling's soft edges); null when ffmpeg cannot read it.
export function patchGrey(path, t, { width, height, fps }) {
  const [w, h] = [width / 4, height / 4];
  const start = Math.floor(t * fps + 1e-6) / fps;
  const r = spawnSync('ffmpeg', ['-v', 'error', '-ss', Math.max(0, start - 0.0001).toFixed(6), '-i', path, '-frames:v', '1',
    '-vf', `crop=${w / 4}:${h / 3}:${(w * 3) / 8}:${h / 3},scale=1:1:flags=area`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { timeout: 30000 });
  return r.status === 0 && r.stdout.length === 3 ? r.stdout[1] : null;
}

// Whether a grey read from the patch can be told from a black picture's: the conversions on the
// way move a grey by up to three levels, and a black picture reads 0.
export const clearOfBlack = (grey) => typeof grey === 'number' && grey >= 16;
