import { createElement, lazy, StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { SignInGate } from './account/Gate';
import { backend, errorMessage, social } from './backend';
import * as kit from './kit';
import { nav, notices } from './kit';
import { createApp } from './root/app';
import { readRecentEarly } from './root/Home';
import { createSocialServices } from './social/services';
import { Root, type ScreenProps } from './root/Root';
import { realTimers } from './kit/timers';
import { createUpdater, readUpdate, watchExports } from './settings/updates';
import { applyLook } from './store/prefs';

// Under automation the start-up benchmark reads when the page's own code began to run.
if (navigator.webdriver) performance.mark('mirvane-modules-run');

const darkScheme = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : undefined;
// The social services hear the back end's one-time notice about the kept upload list from the
// start, whichever screen is shown when it comes.
const socialServices = createSocialServices(social, { notify: (message) => void notices.toast(message, { tone: 'error' }) });
const app = createApp(backend, { nav, notices, media: darkScheme, root: document.documentElement, social: socialServices });

// Start-up, before anything is drawn: the theme (following the desktop from now on), then the look
// of the preferences.
app.theme.start();
applyLook(app.prefs.get(), document.documentElement);
// Saving without being asked: after edits settle, and when the window goes to the background.
app.files.startAutosave(window);
// The saved session is read while the first screen is being made, so that the window opens on
// Home rather than on the gate's wait.
void app.account.restore();
readRecentEarly(app);

const loadEditor = () => Promise.all([import('./editor/Editor'), import('./preview/renderer')]);
const Editor = lazy(async () => {
  const [{ Editor: Screen }, { createPreviewRenderer }] = await loadEditor();
  return { default: (props: ScreenProps) => <Screen app={props.app} renderer={createPreviewRenderer} /> };
});

const Convert = lazy(() => import('./converter/ConvertScreen'));
const Settings = lazy(() => import('./settings/Settings'));
const Posts = lazy(() => import('./posts/entry'));

// Only a browser under automation (the end-to-end tests) gets a handle on the facade, the kit and the
// app, and a read-only look at the preview's sound (its module comes with the editor, so it is only
// imported when asked for).
if (navigator.webdriver) {
  const audio = () => import('./preview/audio').then((m) => m.audioFacts() ?? null);
  // Where each live media element of the preview stands: seeking or not, its ready state, picture width,
  // network state and what it holds.
  const previewMedia = () => import('./preview/stats').then((m) => [...m.renderStats.media].map((el) => ({
    seeking: el.seeking, readyState: el.readyState, paused: el.paused, currentTime: el.currentTime, width: (el as HTMLVideoElement).videoWidth ?? 0, src: el.src.slice(-12),
    networkState: el.networkState, buffered: Array.from({ length: el.buffered.length }, (_, i) => [el.buffered.start(i), el.buffered.end(i)]), duration: el.duration,
  })));
  // The preview's counters (seeks, resyncs, drift), for the playback benchmark; `reset` clears them.
  const previewStats = (reset = false) => import('./preview/stats').then((m) => {
    const { media: _media, reset: clear, pictureMs, exactMs, keeps, ...counters } = m.renderStats;
    const out = { ...counters, pictureMs: [...pictureMs], exactMs: [...exactMs], holds: keeps?.() };
    if (reset) clear();
    return out;
  });
  Object.assign(window, { __mirvaneTest: { backend, errorMessage, kit, app, audio, previewMedia, previewStats, h: createElement, createRoot } });
}

// The background updater; a browser under automation must not go looking for releases.
if (!navigator.webdriver) {
  createUpdater({
    check: async () => readUpdate(await backend.updaterCheck()),
    download: () => backend.updaterDownload(),
    install: () => backend.updaterInstall(),
    restart: () => backend.restartApp(),
    exporting: watchExports((listen) => void backend.onExportProgress(listen), () => performance.now()),
    saveFirst: async () => {
      if (!(await app.files.saveIfUnsaved())) throw new Error('The project could not be saved.');
    },
    notify: (text, options) => void notices.toast(text, options),
    warn: (...args) => console.warn(...args),
    timers: realTimers,
  }).start();
}

// The editor's code and the assistant bridge (which carries the export and import code) are
// loaded once the first screen is on the window: compiling them at start held its first paint up.
// The back end takes no assistant call until the bridge has switched access on, so none is lost
// while it waits.
const afterStart = () => {
  void loadEditor();
  void import('./assistant').then(({ startAssistant }) => startAssistant(app));
};

const element = document.getElementById('root');
if (element) {
  createRoot(element).render(
    <StrictMode>
      <Root app={app} gate={SignInGate} editor={Editor} settings={Settings} posts={Posts} convert={Convert} afterStart={afterStart} />
    </StrictMode>,
  );
}
