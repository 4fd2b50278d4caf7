// A page for tests in headless Chromium: it draws the library's preview pictures with the real
// compositor and answers how far apart they are. Nothing of the shipped program loads this file.
import { PREVIEW_H, PREVIEW_W, createCompositorPreviews } from '../previewRenderer';
import { realTimers } from '../../kit/timers';
import { createPreviewPictures, previewKey, type PreviewJob } from '../previewPictures';

/** A two-point cube that swaps red and blue. */
const SWAP_CUBE = ['LUT_3D_SIZE 2', '0 0 0', '0 0 1', '0 1 0', '0 1 1', '1 0 0', '1 0 1', '1 1 0', '1 1 1', ''].join('\n');

const renderer = createCompositorPreviews({
  readLut: async (path) => {
    if (path === '/luts/swap.cube') return SWAP_CUBE;
    throw new Error('no such file');
  },
});

async function pixels(address: string): Promise<{ readonly w: number; readonly h: number; readonly data: Uint8ClampedArray }> {
  const img = new Image();
  img.src = address;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = PREVIEW_W;
  c.height = PREVIEW_H;
  const ctx = c.getContext('2d')!;
  ctx.drawImage(img, 0, 0);
  return { w: img.naturalWidth, h: img.naturalHeight, data: ctx.getImageData(0, 0, PREVIEW_W, PREVIEW_H).data };
}

/** Mean absolute difference per colour channel, 0..255. */
function distance(a: Uint8ClampedArray, b: Uint8ClampedArray): number {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < a.length; i += 4) {
    for (let k = 0; k < 3; k++) sum += Math.abs(a[i + k]! - b[i + k]!);
    n += 3;
  }
  return sum / n;
}

/** A picture of the user's own footage, as a frame address would give it. */
function footage(): string {
  const c = document.createElement('canvas');
  c.width = 320;
  c.height = 180;
  const ctx = c.getContext('2d')!;
  for (let i = 0; i < 8; i++) {
    ctx.fillStyle = `hsl(${i * 45} 80% 50%)`;
    ctx.fillRect(i * 40, 0, 40, 180);
  }
  return c.toDataURL('image/png');
}

export interface Rendered {
  readonly key: string;
  readonly error?: string;
  readonly mime: string;
  readonly size: readonly [number, number];
  /** From the plain sample picture. */
  readonly fromSample: number;
  /** From the nearest other picture of the run. */
  readonly nearest: number;
}

async function renderAll(jobs: readonly PreviewJob[]): Promise<Rendered[]> {
  const plain = await pixels(await renderer.sample());
  const made: { key: string; address: string | null; error?: string; data?: Uint8ClampedArray; size: [number, number] }[] = [];
  for (const job of jobs) {
    try {
      const address = await renderer.render(job);
      const p = await pixels(address);
      made.push({ key: previewKey(job), address, data: p.data, size: [p.w, p.h] });
    } catch (e) {
      made.push({ key: previewKey(job), address: null, error: String(e), size: [0, 0] });
    }
  }
  return made.map((m, i) => ({
    key: m.key,
    ...(m.error ? { error: m.error } : {}),
    mime: m.address?.slice(0, 'data:image/jpeg'.length) ?? '',
    size: m.size,
    fromSample: m.data ? distance(m.data, plain.data) : 0,
    nearest: m.data ? Math.min(...made.filter((o, j) => j !== i && o.data).map((o) => distance(m.data!, o.data!))) : 0,
  }));
}

/** Runs jobs through the queue with a render that always counts as slow. */
async function throughQueue(jobs: readonly PreviewJob[]): Promise<(string | null)[]> {
  let now = 0;
  const pictures = createPreviewPictures({
    renderer: {
      render: async (job) => {
        const address = await renderer.render(job);
        now += 400;
        return address;
      },
      sample: () => renderer.sample(),
    },
    kv: { kvRead: async () => null, kvWrite: async () => null },
    version: '1.4.0',
    timers: { ...realTimers, now: () => now },
  });
  const out: (string | null)[] = [];
  for (const job of jobs) out.push(await pictures.get(job));
  return out;
}

declare global {
  interface Window {
    libraryPreviewTest: {
      renderAll: typeof renderAll;
      throughQueue: typeof throughQueue;
      footage: typeof footage;
      sample: () => Promise<string>;
    };
  }
}

window.libraryPreviewTest = { renderAll, throughQueue, footage, sample: () => renderer.sample() };
