// The page's one set of preview pictures: the compositor behind them, the pictures kept in memory
// and the switch to cheap stand-ins all last as long as the page, whichever editor is open.
import { ENGINE_VERSION } from '@mirvane/engine';
import type { Backend } from '../backend/facade';
import { createPreviewPictures, type PreviewPictures } from './previewPictures';
import { createCompositorPreviews } from './previewRenderer';

type PreviewsBackend = Pick<Backend, 'kvRead' | 'kvWrite' | 'readLut'>;

// Kept per back end: the page has one, and tests that stand in their own share nothing.
const shared = new WeakMap<PreviewsBackend, PreviewPictures>();

export function pagePreviews(backend: PreviewsBackend): PreviewPictures {
  let pictures = shared.get(backend);
  if (!pictures) {
    pictures = createPreviewPictures({ renderer: createCompositorPreviews({ readLut: (path) => backend.readLut(path) }), kv: backend, version: ENGINE_VERSION });
    shared.set(backend, pictures);
  }
  return pictures;
}
