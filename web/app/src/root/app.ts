// The interface's long-lived parts, made once per page and handed to the root: preferences, the
// editor store, the panel layout, navigation, theme, recovery copy, project files and the command
// registry with the actions the frame itself owns.
import type { ViewerHandle } from '../preview/viewer/Viewer';
import { projectDuration, type Project } from '@mirvane/engine';
import { createAccount, type Account } from '../account/store';
import type { Backend } from '../backend/facade';
import { nextEdit, prevEdit, selectionSpan, stepFrames } from '../commands/seek';
import { createCommands, type Commands, type Handlers } from '../commands/commands';
import type { CommandContext } from '../commands/registry';
import { PANELS, PRESETS, toggle } from '../editor/layout/model';
import { createLayoutStore, type LayoutStore } from '../editor/layout/store';
import { timelineHandlers } from '../editor/timeline/handlers';
import { TOOLS } from '../editor/timeline/tools';
import { isMac } from '../kit/platform';
import { createNav, type Nav } from '../kit/nav';
import { createNotices, type Notices } from '../kit/notices';
import type { Timers } from '../kit/timers';
import { createEditorStore, type EditorStore } from '../store/editor';
import { createPreferences, type PreferencesStore } from '../store/prefs';
import { pageStorage, type KeyValueStorage } from '../store/storage';
import { createDrive, type Drive } from '../drive/store';
import type { SocialServices } from '../social/services';
import { createProjectFiles, type ProjectFiles } from './projects';
import { createPictureQueue, type PictureQueue } from './pictures';
import { createPlayheads, type Playheads } from './playheads';
import { createRecovery, type Recovery } from './recovery';
import { createClicks, type Click, type ClickAudio } from './sounds';
import { createTheme, type Theme, type ThemeDeps } from './theme';

export const HELP_URL = 'https://mirvane.app/help';
export const REPORT_URL = 'https://mirvane.app/contact';

export interface App {
  readonly backend: Backend;
  readonly storage: KeyValueStorage | undefined;
  readonly prefs: PreferencesStore;
  readonly editor: EditorStore;
  readonly layout: LayoutStore;
  readonly nav: Nav;
  readonly notices: Notices;
  readonly theme: Theme;
  readonly recovery: Recovery;
  /** Where the playhead stood in each project, for the next time it opens. */
  readonly playheads: Playheads;
  readonly files: ProjectFiles;
  readonly commands: Commands;
  /** Who is signed in; the root's sign-in gate reads its phase. */
  readonly account: Account;
  readonly drive: Drive;
  readonly mac: boolean;
  /** The feedback click; the timeline and drops play theirs through it too. */
  readonly click: Click;
  /** The social accounts and uploads; absent where the page has no way to them. */
  readonly social?: SocialServices | undefined;
  /** The viewer on screen, for pictures of the preview; null while none is. */
  readonly viewer: { current: ViewerHandle | null };
  /** The pictures of closed projects still to be drawn off screen for Home. */
  readonly pictures: PictureQueue;
}

export interface AppOptions {
  readonly storage?: KeyValueStorage | undefined;
  readonly timers?: Timers;
  readonly clock?: () => number;
  readonly nav?: Nav;
  readonly notices?: Notices;
  readonly media?: ThemeDeps['media'];
  readonly root?: ThemeDeps['root'];
  readonly mac?: boolean;
  readonly audio?: () => ClickAudio;
  readonly social?: SocialServices;
}

export function createApp(backend: Backend, options: AppOptions = {}): App {
  const storage = 'storage' in options ? options.storage : pageStorage();
  const nav = options.nav ?? createNav();
  const notices = options.notices ?? createNotices(options.timers);
  const notifyError = (message: string) => void notices.toast(message, { tone: 'error' });
  const prefs = createPreferences(storage, () => options.root as never);
  const editor = createEditorStore({
    prefs: prefs.get,
    storage,
    notifyError,
    redraw: () => undefined,
    ...(options.timers ? { timers: options.timers } : {}),
  });
  const layout = createLayoutStore({ storage, ...(options.timers ? { timers: options.timers } : {}) });
  const theme = createTheme({ storage, media: options.media, root: options.root, setWindowTheme: backend.setWindowTheme });
  const recovery = createRecovery({
    kvRead: backend.kvRead,
    kvWrite: backend.kvWrite,
    editor,
    prefs: prefs.get,
    ...(options.timers ? { timers: options.timers } : {}),
    ...(options.clock ? { clock: options.clock } : {}),
  });
  const playheads = createPlayheads({
    kvRead: backend.kvRead,
    kvWrite: backend.kvWrite,
    editor,
    ...(options.timers ? { timers: options.timers } : {}),
  });
  const account = createAccount(backend);
  // The drive opens projects through the files and the files tell the drive of each save, so the
  // files reach the drive through a closure made before it exists.
  let driveRef: Drive | null = null;
  const pictures = createPictureQueue(options.timers);
  // A viewer that comes on screen after a project opened may draw the picture that project wants.
  let shownViewer: ViewerHandle | null = null;
  const viewer: { current: ViewerHandle | null } = {
    get current() {
      return shownViewer;
    },
    set current(handle) {
      shownViewer = handle;
      if (handle !== null) files.previewShown();
    },
  };
  const files = createProjectFiles({
    backend,
    editor,
    thumbnail: (wait) => (viewer.current ? viewer.current.thumbnail(480, wait) : null),
    thumbnailOf: (project, playhead) => pictures.take(project, playhead),
    notifyError,
    showEditor: () => nav.go('editor'),
    showHome: () => nav.go('home'),
    cloud: { etagOf: (id) => driveRef?.etagOf(id), saved: (project) => driveRef?.saved(project) },
    prefs: prefs.get,
    ...(options.clock ? { clock: options.clock } : {}),
    ...(options.timers ? { timers: options.timers } : {}),
  });
  const drive = createDrive({
    backend,
    current: () => editor.get(),
    open: (path) => files.open(path),
    busy: () => files.opening() !== null,
    signedIn: () => account.get().user !== null,
    sessionEnded: (message) => account.sessionEnded(message),
    notify: (text, tone) => void notices.toast(text, { tone }),
    ...(options.timers ? { timers: options.timers } : {}),
  });
  driveRef = drive;
  account.store.subscribe(() => {
    if (account.get().user === null) drive.reset();
  });
  const context = (): CommandContext => ({ editor: editor.get(), preset: layout.get().preset, layout: layout.get().current });
  const mac = options.mac ?? isMac;
  const commands = createCommands({ context, overrides: () => prefs.get().keys, ...(options.timers ? { timers: options.timers } : {}), mac });
  const click = createClicks({
    enabled: () => prefs.get().clickSound,
    now: options.timers?.now ?? (() => performance.now()),
    audio: options.audio ?? (() => new AudioContext() as unknown as ClickAudio),
  });
  const app: App = { backend, storage, prefs, editor, layout, nav, notices, theme, recovery, playheads, files, commands, account, drive, mac, click, social: options.social, viewer, pictures };
  commands.register(frameActions(app));
  return app;
}

/** The commands whose whole body is the frame's: files, screens, view flags, tools, layout. */
export function frameActions(app: App): Handlers {
  const { editor, nav, layout, files, backend, theme, notices } = app;
  const view = editor.setView;
  const full = () => editor.setWorkspace('zaviduv');
  const flip = (key: 'scopes' | 'safeArea' | 'grid') => () => view({ [key]: !editor.get()[key] });
  const openUrl = (url: string) => () => backend.openUrl(url).catch(() => undefined);
  const drawer = (tool: string) => () => {
    editor.setWorkspace('rorivev');
    view({ dockTool: tool });
  };
  const seekBy = (to: (project: Project, t: number) => number) => () => {
    const { project, playhead } = editor.get();
    if (!project) return;
    view({ playing: false });
    editor.seek(to(project, playhead));
  };
  // The timeline's tools, toggles and zoom steps stay usable while another screen covers the editor,
  // through the timeline's own bodies, so the two roads cannot choose different tools or zoom limits.
  const timeline = timelineHandlers({ editor, prefs: app.prefs.get, toast: (text, options) => void notices.toast(text, options) });
  const timelineView = ['tl.snapping', 'tl.linking', 'tl.keyframes', 'tl.zoomIn', 'tl.zoomOut', ...TOOLS.map((t) => t.command)];
  const handlers: Record<string, () => void | Promise<unknown>> = {
    'file.new': () => files.close(),
    'file.close': () => files.close(),
    'file.home': () => files.close(),
    'file.open': () => files.pickAndOpen(),
    'file.save': () => files.save(),
    'file.saveAs': () => files.saveAs(),
    'file.export': () => view({ exportOpen: true }),
    'file.share': () => view({ shareOpen: true }),
    'app.posts': () => nav.go('posts'),
    'app.convert': () => nav.go('convert'),
    'app.settings': () => nav.go('settings'),
    'app.shortcuts': () => nav.go('settings', 'shortcuts'),
    'help.guide': openUrl(HELP_URL),
    'help.report': openUrl(REPORT_URL),
    'app.palette': () => view({ paletteOpen: !editor.get().paletteOpen }),
    'edit.undo': () => editor.undo(),
    'edit.redo': () => editor.redo(),
    'edit.deselect': () => {
      editor.select([]);
      view({ tool: 'select', paletteOpen: false });
    },
    'mark.in': () => {
      const { playhead, outPoint } = editor.get();
      view({ inPoint: playhead, ...(outPoint !== null && outPoint <= playhead ? { outPoint: null } : {}) });
    },
    'mark.out': () => {
      const { playhead, inPoint } = editor.get();
      view({ outPoint: playhead, ...(inPoint !== null && inPoint >= playhead ? { inPoint: null } : {}) });
    },
    'mark.clear': () => view({ inPoint: null, outPoint: null }),
    'mark.selection': () => {
      const { project, selection } = editor.get();
      const span = project ? selectionSpan(project, selection) : null;
      if (span) view({ inPoint: span.start, outPoint: span.end });
    },
    // The viewer registers its own playback actions over these; without it they still move the playhead.
    'play.frameBack': seekBy((p, t) => stepFrames(p, t, -1)),
    'play.frameForward': seekBy((p, t) => stepFrames(p, t, 1)),
    'play.tenBack': seekBy((p, t) => stepFrames(p, t, -10)),
    'play.tenForward': seekBy((p, t) => stepFrames(p, t, 10)),
    'play.prevEdit': seekBy(prevEdit),
    'play.nextEdit': seekBy(nextEdit),
    'play.start': seekBy(() => 0),
    'play.end': seekBy((p) => projectDuration(p)),
    'mark.goIn': () => editor.seek(editor.get().inPoint ?? 0),
    'mark.goOut': () => editor.seek(editor.get().outPoint ?? 0),
    'view.workspace': () => editor.setWorkspace(editor.get().workspace === 'rorivev' ? 'zaviduv' : 'rorivev'),
    'view.rorivev': () => editor.setWorkspace('rorivev'),
    'view.zaviduv': full,
    'view.scopes': flip('scopes'),
    'view.safe': flip('safeArea'),
    'view.grid': flip('grid'),
    'view.source': () => {
      full();
      view({ monitor: 'source' });
    },
    'view.program': () => view({ monitor: 'program' }),
    'view.qualityFull': () => view({ quality: 'full' }),
    'view.qualityHalf': () => view({ quality: 'half' }),
    'view.qualityQuarter': () => view({ quality: 'quarter' }),
    'view.theme': () => theme.set(theme.get().resolved === 'dark' ? 'light' : 'dark'),
    'window.reset': () => {
      full();
      layout.resetPreset();
      notices.toast('Layout put back as it was.');
    },
  };
  for (const id of timelineView) handlers[id] = timeline[id]!;
  for (const p of PRESETS) {
    handlers[`window.preset.${p.id}`] = () => {
      full();
      layout.choosePreset(p.id);
    };
  }
  for (const { id } of PANELS) {
    handlers[`window.${id}`] = () => {
      full();
      layout.update((l) => toggle(l, id));
    };
  }
  for (const tool of ['media', 'text', 'stickers', 'effects', 'transitions', 'music', 'filters', 'beat', 'adjust']) handlers[`add.${tool}`] = drawer(tool);
  return handlers;
}
