// The preview of a project that has left the editor, drawn away from the screen until it gives the
// picture Home's recent list wants of it (or the queue gives it up). It has a store, a clock and
// services of its own: the editor's are the next project's, and its sound is never made.
import { useEffect, useState } from 'react';
import { useStore } from '../kit';
import { PlaybackClock } from '../preview/viewer/clock';
import { Viewer, type ViewerHandle, type ViewerServices } from '../preview/viewer/Viewer';
import { viewerServices } from '../editor/services';
import { ensureProjectFonts } from '../fonts';
import { createPreviewRenderer } from '../preview/renderer';
import { createEditorStore } from '../store/editor';
import type { KeyValueStorage } from '../store/storage';
import type { App } from './app';
import { OFF_SCREEN_TRIES, type PictureQueue, type PictureRequest } from './pictures';

/** The width of the pictures for Home, as the open project's are taken. */
const PICTURE_WIDTH = 480;

// The off-screen store must not write the person's workspace or other view state to the page's storage.
function noStorage(): KeyValueStorage {
  return { getItem: () => null, setItem: () => undefined, removeItem: () => undefined };
}

function OffScreenPicture({ app, queue, request, renderer }: { readonly app: App; readonly queue: PictureQueue; readonly request: PictureRequest; readonly renderer: ViewerServices['createRenderer'] }) {
  const [parts] = useState(() => {
    const editor = createEditorStore({ prefs: app.prefs.get, storage: noStorage(), notifyError: () => undefined, redraw: () => undefined });
    editor.open(request.project, null);
    editor.seek(request.playhead, 0);
    const clock = new PlaybackClock({ editor });
    const services = viewerServices({
      backend: app.backend,
      renderer,
      // Nothing of this preview is on screen: its notices would speak of a project that is closed.
      notify: () => undefined,
      optimise: () => undefined,
      ensureFonts: (project) => ensureProjectFonts(app.backend, project).then(() => undefined),
    });
    return { editor, clock, services };
  });
  const [handle, setHandle] = useState<ViewerHandle | null>(null);

  useEffect(() => {
    if (handle === null) return;
    let live = true;
    void (async () => {
      // Each try waits for the playhead's picture to be drawn whole, or answers at once when it was.
      for (let attempt = 0; attempt < OFF_SCREEN_TRIES && live; attempt++) {
        const taking = handle.thumbnail(PICTURE_WIDTH, true);
        if (taking === null) return;
        const jpeg = await taking.catch(() => null);
        if (!live) return;
        if (jpeg !== null) {
          queue.answer(request, jpeg);
          return;
        }
      }
      if (live) queue.answer(request, null);
    })();
    return () => {
      live = false;
    };
  }, [handle, queue, request]);

  return (
    <div className="m-offscreen-picture" aria-hidden="true" inert>
      <Viewer editor={parts.editor} clock={parts.clock} services={parts.services} handle={setHandle} />
    </div>
  );
}

/** Draws the queue's head off screen, one project at a time. */
export function OffScreenPictures({ app, renderer = createPreviewRenderer }: { readonly app: App; readonly renderer?: ViewerServices['createRenderer'] }) {
  const head = useStore(app.pictures.requests, (list) => list[0] ?? null);
  if (head === null) return null;
  return <OffScreenPicture key={head.project.id + ':' + String(head.playhead)} app={app} queue={app.pictures} request={head} renderer={renderer} />;
}

export default OffScreenPictures;
