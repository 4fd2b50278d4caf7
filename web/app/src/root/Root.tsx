// The root of the page: which screen fills the window, the hosts drawn over every screen, and the
// work that starts with the first drawing (showing the window, the recovery copy, files handed to
// the program). Given a sign-in gate, the root restores the saved session at start and the gate
// stands in front of every screen until the account is ready.
import { Suspense, lazy, useEffect, useRef, type ComponentType } from 'react';
import { MediaInfoHost } from '../converter/InfoSheet';
import { DriveConflictDialog } from '../drive/ConflictDialog';
import { ContextMenuHost, NoticeHost, TooltipHost, useStore } from '../kit';
import type { App } from './app';
import { Home } from './Home';
import { focusScreenStart } from './screenFocus';
import { installClickSounds } from './sounds';
import './root.css';

export interface ScreenProps {
  readonly app: App;
}

export interface RootProps {
  readonly app: App;
  /** The editor screen; usually loaded on first use, drawing nothing until it is. */
  readonly editor?: ComponentType<ScreenProps>;
  readonly settings?: ComponentType<ScreenProps>;
  readonly posts?: ComponentType<ScreenProps>;
  readonly convert?: ComponentType<ScreenProps>;
  /**
   * The sign-in gate, shown in place of every screen while the account phase is not "ready". With
   * it the root restores the saved session at start; without it the account is never asked and the
   * screens open at once.
   */
  readonly gate?: ComponentType<ScreenProps>;
  /**
   * Work that can wait until the first screen is on the window (the editor's code fetched ahead of
   * its first use, the assistant bridge): begun at start, its compiling held up the first paint.
   */
  readonly afterStart?: () => void;
}

/** Closed projects' pictures for Home, drawn with the editor's code, which is loaded by then. */
const OffScreenPictures = lazy(() => import('./OffScreenPictures'));

/** The longest the window stays hidden while the saved session is being read. */
const SHOW_WAIT_MS = 1500;
/** How long the window waits, once the first screen is made, for the fonts and pictures it shows. */
const PICTURE_WAIT_MS = 400;
/** How long after the first screen is painted the deferred start-up work begins. */
const SETTLE_MS = 1000;
/** The latest the deferred work waits, for a window that is never painted (hidden at start). */
const LATEST_MS = 8000;

/**
 * Runs `run` once: a moment after `drawn` has been called and the frame after it painted, or
 * LATEST_MS after the start at the latest. Answers the function that calls `drawn`, and the one
 * that cancels.
 */
function afterFirstScreen(run: () => void): { readonly drawn: () => void; readonly cancel: () => void } {
  let done = false;
  const timers: ReturnType<typeof setTimeout>[] = [];
  const once = () => {
    if (done) return;
    done = true;
    timers.forEach(clearTimeout);
    run();
  };
  timers.push(setTimeout(once, LATEST_MS));
  let asked = false;
  return {
    drawn: () => {
      if (asked || done) return;
      asked = true;
      const settle = () => void timers.push(setTimeout(once, SETTLE_MS));
      if (typeof requestAnimationFrame === 'function') requestAnimationFrame(settle);
      else settle();
    },
    cancel: () => {
      done = true;
      timers.forEach(clearTimeout);
    },
  };
}

/**
 * Resolves once the fonts and images the document holds now are ready to draw, or after `ms`: a
 * window shown before then would show the screen with a stand-in font, or without its pictures,
 * and then change.
 */
function pictureReady(doc: Document, ms: number): Promise<void> {
  // Laying the page out starts the loads of the fonts it uses; `fonts.ready` waits for them.
  void doc.body?.offsetHeight;
  const waits: Promise<unknown>[] = [];
  if (doc.fonts !== undefined) waits.push(doc.fonts.ready);
  for (const img of Array.from(doc.querySelectorAll('img'))) {
    if (typeof img.decode === 'function') waits.push(img.decode().catch(() => undefined));
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((r) => (timer = setTimeout(r, ms)));
  return Promise.race([Promise.all(waits).then(() => undefined), late]).finally(() => clearTimeout(timer));
}

/** Opens the files handed to the program (at start, and later by the desktop) while the account is ready. */
function useOpenHandoff(app: App, ready: boolean): void {
  useEffect(() => {
    if (!ready) return;
    let live = true;
    const { backend, editor, files } = app;
    backend.takePendingOpen().then(
      (paths) => {
        if (live && paths[0]) void files.open(paths[0]);
      },
      () => undefined,
    );
    let unlisten: (() => void) | null = null;
    backend
      .onOpenProject(async (path) => {
        await backend.takePendingOpen().catch(() => []);
        if (!live || editor.get().path === path) return;
        if (!(await files.saveIfUnsaved())) return;
        await files.open(path);
      })
      .then((u) => {
        if (live) unlisten = u;
        else u();
      });
    return () => {
      live = false;
      unlisten?.();
    };
  }, [app, ready]);
}

function Nothing() {
  return null;
}

/**
 * Marks on the page's performance timeline, once, the moment the frame now being prepared has been
 * painted: the task that runs after the next animation frame.
 */
function markDrawn(name: string): void {
  if (typeof requestAnimationFrame !== 'function' || performance.getEntriesByName(name).length > 0) return;
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      if (performance.getEntriesByName(name).length === 0) performance.mark(name);
      channel.port1.close();
    };
    channel.port2.postMessage(0);
  });
}

export function Root(props: RootProps) {
  const { app } = props;
  const { screen } = useStore(app.nav.store);
  const phase = useStore(app.account.store, (s) => s.phase);
  const configKnown = useStore(app.account.config, (c) => c.direct !== null);
  const hasProject = useStore(app.editor.store, (s) => s.project !== null);
  const picturesWanted = useStore(app.pictures.requests, (list) => list.length > 0);
  const gated = props.gate !== undefined;
  const ready = !gated || phase === 'ready';
  const deferredRef = useRef<ReturnType<typeof afterFirstScreen> | null>(null);

  useEffect(() => {
    const deferred = props.afterStart ? afterFirstScreen(props.afterStart) : null;
    deferredRef.current = deferred;
    if (gated) void app.account.restore();
    const stopClicks = installClickSounds(window, app.click);
    const stopWriter = app.recovery.startWriter();
    void app.recovery.readOffer();
    const stopPlayheads = app.playheads.start();
    return () => {
      deferred?.cancel();
      stopClicks();
      stopWriter();
      stopPlayheads();
    };
    // The root's start-up runs once for the app it was given.
  }, [app]);

  // The first screen is the one after the saved session was looked for: Home, or the gate with its
  // offer whole (the site's answer whether it takes passwords). The window is shown with it, so
  // that its first picture is that screen and not the gate's "Signing you in" for the moment the
  // keyring takes; a keyring that asks the user for its password first, or a site slow to answer,
  // does not keep the window hidden for longer than SHOW_WAIT_MS. The screen's fonts and pictures
  // are waited for too (PICTURE_WAIT_MS at most), so that its first picture is its last.
  const firstScreenDrawn = !gated || phase === 'ready' || (phase !== 'starting' && configKnown);
  useEffect(() => {
    if (!firstScreenDrawn) {
      const wait = setTimeout(() => void app.backend.windowReady().catch(() => undefined), SHOW_WAIT_MS);
      return () => clearTimeout(wait);
    }
    let live = true;
    void pictureReady(document, PICTURE_WAIT_MS).then(() => {
      if (!live) return;
      app.backend.windowReady().catch(() => undefined);
      deferredRef.current?.drawn();
    });
    return () => {
      live = false;
    };
  }, [app, firstScreenDrawn]);

  useOpenHandoff(app, ready);

  // After a screen change (not at start) focus goes to the new screen's heading or main region.
  // What counts is the screen drawn, not the one asked for: the editor is asked for before its
  // project has opened, and Home stays until it has.
  const shown = !ready ? 'gate' : screen === 'editor' && !hasProject ? 'home' : screen;
  const appRoot = useRef<HTMLDivElement>(null);
  const firstScreen = useRef(true);
  useEffect(() => {
    if (firstScreen.current) {
      firstScreen.current = false;
      return;
    }
    return appRoot.current ? focusScreenStart(appRoot.current, 8000) : undefined;
  }, [shown]);

  // Under automation the start-up benchmark reads when each screen was first drawn.
  useEffect(() => {
    if (typeof navigator !== 'undefined' && navigator.webdriver) markDrawn(`mirvane-screen-${shown}`);
  }, [shown]);

  let Screen: ComponentType<ScreenProps> = Home;
  if (!ready) Screen = props.gate ?? Nothing;
  else if (screen === 'settings' && props.settings) Screen = props.settings;
  else if (screen === 'posts' && props.posts) Screen = props.posts;
  else if (screen === 'convert' && props.convert) Screen = props.convert;
  else if (screen === 'editor' && hasProject && props.editor) Screen = props.editor;

  return (
    <div ref={appRoot} className="m-app" data-screen={ready ? screen : 'gate'}>
      <Suspense fallback={null}>
        <Screen app={app} />
      </Suspense>
      {picturesWanted && (
        <Suspense fallback={null}>
          <OffScreenPictures app={app} />
        </Suspense>
      )}
      {ready && <DriveConflictDialog app={app} />}
      {ready && <MediaInfoHost backend={app.backend} notices={app.notices} />}
      <ContextMenuHost />
      <NoticeHost list={app.notices} />
      <TooltipHost />
    </div>
  );
}
