// Watches the virtual display from outside, as a user looking at it would: ffmpeg grabs the area
// where the program's window stands (its default size, centred on the 1600x1200 display) many
// times a second, and each picture is compared with the one before. The window benchmarks judge
// "the picture is complete" by the last change within a run, the same way for any program, and
// show beside it the last change anyone could see.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';

const DISPLAY_W = 1600;
const DISPLAY_H = 1200;
export const AREA = { w: 1440, h: 900, x: (DISPLAY_W - 1440) / 2, y: (DISPLAY_H - 900) / 2 };

// The web view's overlay scrollbar shows at the right edge of any scrolled area a moment after the
// page is laid out and then fades, for some seconds (a bare web view showing a page taller than its
// window does the same): that strip is not the page's picture and is left out of the comparison.
const SCROLLBAR_STRIP = 16;
const ROW = AREA.w * 4;
const JUDGED = (AREA.w - SCROLLBAR_STRIP) * 4;
// A change no one could see: no 4 x 4 block of pixels changed its mean by more than this in any
// channel. Glyphs and edges painted once by one painter and then by another (a picture of a page,
// then the page's own painting) differ in their anti-aliasing by tens of levels in single pixels,
// which no one sees; anything drawn, moved or recoloured changes whole blocks.
export const UNSEEN_LEVELS = 16;
const BLOCK = 4;

// 0 for the same picture, 1 for a change no one could see, 2 for a visible change.
export function changed(a, b) {
  let first = -1;
  let last = -1;
  for (let y = 0; y < AREA.h; y++) {
    const at = y * ROW;
    if (a.compare(b, at, at + JUDGED, at, at + JUDGED) === 0) continue;
    if (first < 0) first = y;
    last = y;
  }
  if (first < 0) return 0;
  const sums = new Int32Array(3);
  for (let by = first - (first % BLOCK); by <= last; by += BLOCK) {
    for (let bx = 0; bx + BLOCK <= JUDGED / 4; bx += BLOCK) {
      sums.fill(0);
      for (let y = by; y < Math.min(by + BLOCK, AREA.h); y++) {
        for (let x = bx, i = y * ROW + bx * 4; x < bx + BLOCK; x++, i += 4) {
          sums[0] += a[i] - b[i];
          sums[1] += a[i + 1] - b[i + 1];
          sums[2] += a[i + 2] - b[i + 2];
        }
      }
      const limit = UNSEEN_LEVELS * BLOCK * BLOCK;
      if (Math.abs(sums[0]) > limit || Math.abs(sums[1]) > limit || Math.abs(sums[2]) > limit) return 2;
    }
  }
  return 1;
}

export function watchScreen(env, { fps = 12 } = {}) {
  const size = AREA.w * AREA.h * 4;
  const ff = spawn('ffmpeg', ['-v', 'error', '-f', 'x11grab', '-draw_mouse', '0', '-framerate', String(fps),
    '-video_size', `${AREA.w}x${AREA.h}`, '-i', `${env.DISPLAY ?? process.env.DISPLAY}+${AREA.x},${AREA.y}`,
    '-c:v', 'rawvideo', '-f', 'rawvideo', '-'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let filling = Buffer.alloc(size);
  let current = Buffer.alloc(size);
  let fill = 0;
  const w = {
    frames: 0,
    // Arrival times (ms since the epoch) of the first and last change since `mark`, and of the
    // last visible one (more than UNSEEN_LEVELS).
    firstChange: null,
    lastChange: null,
    lastVisibleChange: null,
    changes: 0,
    // Called with each changed picture and its arrival time, when set.
    onChange: null,
    current: () => current,
    mark() { this.firstChange = null; this.lastChange = null; this.lastVisibleChange = null; this.changes = 0; },
    stop() { ff.kill(); },
  };
  ff.stdout.on('data', (chunk) => {
    let at = 0;
    while (at < chunk.length) {
      const n = Math.min(size - fill, chunk.length - at);
      chunk.copy(filling, fill, at, at + n);
      fill += n;
      at += n;
      if (fill < size) break;
      fill = 0;
      const now = Date.now();
      const change = w.frames > 0 ? changed(filling, current) : 0;
      if (change > 0) {
        w.firstChange ??= now;
        w.lastChange = now;
        if (change === 2) w.lastVisibleChange = now;
        w.changes++;
        w.onChange?.(filling, now);
      }
      [filling, current] = [current, filling];
      w.frames++;
    }
  });
  return w;
}

/** Saves a copy of a grabbed picture (BGRx) as a PPM file. */
export function savePicture(frame, path) {
  const rgb = Buffer.alloc(AREA.w * AREA.h * 3);
  for (let i = 0, j = 0; i < frame.length; i += 4, j += 3) {
    rgb[j] = frame[i + 2];
    rgb[j + 1] = frame[i + 1];
    rgb[j + 2] = frame[i];
  }
  writeFileSync(path, Buffer.concat([Buffer.from(`P6\n${AREA.w} ${AREA.h}\n255\n`), rgb]));
}
