// A page for tests in headless Chromium: it draws the frames of a shader transition the way an
// export does and hands back a few pixels of each. Nothing of the shipped program loads this file.
import { type Asset, type Project, createClip, createProject, transitions } from '@mirvane/engine';
import { compositorTransitionFrames } from '../transitionFrames';

interface FramePixels {
  readonly width: number;
  readonly height: number;
  /** RGB at the left edge (a bar when the project is narrower) and at the centre. */
  readonly edge: readonly number[];
  readonly centre: readonly number[];
}

async function pixels(bytes: Uint8Array): Promise<FramePixels> {
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: 'image/png' }));
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext('2d')!;
  ctx.drawImage(bitmap, 0, 0);
  const at = (x: number, y: number) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
  return { width: bitmap.width, height: bitmap.height, edge: at(2, bitmap.height >> 1), centre: at(bitmap.width >> 1, bitmap.height >> 1) };
}

async function transitionFrames(a: string, b: string, W: number, H: number, frames: number, fps: number): Promise<FramePixels[]> {
  const shader = transitions.TRANSITIONS.find((t) => 'frames' in t.export)!.id;
  const base = createProject('T', { width: 320, height: 180, fps: { num: fps, den: 1 } });
  // A path ending in .webm is a three-second video; anything else a picture.
  const image = (id: string, path: string): Asset =>
    path.endsWith('.webm')
      ? { id, kind: 'video', name: id, path, hash: id, size: 1, duration: 3, hasAudio: false, width: 320, height: 180, fps: { num: 10, den: 1 } }
      : { id, kind: 'image', name: id, path, hash: id, size: 1, duration: 0, hasAudio: false, width: 320, height: 180 };
  const before = createClip({ id: 'ca', start: 0, duration: 2, assetId: 'a' });
  const clip = { ...createClip({ id: 'cb', start: 2, duration: 2, assetId: 'b' }), transitionIn: { kind: shader, duration: frames / fps } };
  const project: Project = {
    ...base,
    settings: { ...base.settings, background: '#00FF00' },
    assets: [image('a', a), image('b', b)],
    tracks: [{ ...base.tracks[0]!, clips: [before, clip] }],
  };
  const out: FramePixels[] = [];
  for await (const bytes of compositorTransitionFrames((p) => p)({ project, clip, before, frames, fps, width: W, height: H })) out.push(await pixels(bytes));
  return out;
}

declare global {
  interface Window {
    exportTest: { transitionFrames: typeof transitionFrames };
  }
}

window.exportTest = { transitionFrames };
