// The interface's one way to the back end: one method per command, one subscription per event,
// and the few shell operations the page is granted. Every method names its command, packs its
// arguments under camelCase keys and hands the answer back unchanged; a rejection passes through
// unchanged too, for the screens to read with errorMessage and errorCode.

import { assetUrl, mediaAddress } from './paths';
import { subscribe, type Transport, type Unlisten } from './transport';
import type {
  AccountConfig,
  AccountView,
  CacheSizes,
  ControlCall,
  ControlReply,
  ConvertJobIn,
  ConvertJobView,
  DriveListing,
  DriveText,
  DriveUsage,
  DriveWriteReply,
  ErrorRecord,
  ExportProgress,
  FfmpegJob,
  FontImportOutcome,
  HttpJsonReply,
  ImportedFont,
  ItemDetails,
  ItemUpdate,
  Json,
  LibraryNotice,
  LibraryPage,
  LibraryProgress,
  LibraryQuery,
  LibrarySource,
  LibraryUseOutcome,
  LibraryUseProgress,
  McpSetup,
  MediaDrop,
  MediaInfoReport,
  MediaKind,
  MediaOutcome,
  MediaPoster,
  MediaProbed,
  MenuSpec,
  MusicMetadata,
  OpenedProject,
  PhotoAlbum,
  PhotosAccess,
  PickedMedia,
  ProxyProgress,
  RecentProject,
  RelayCode,
  Settings,
  StockFile,
  TextFile,
  TextFileExtension,
  TransferProgress,
} from './types';

export type Bytes = Uint8Array | ArrayBuffer;
export type Theme = 'light' | 'dark';
export type PcmRange = { readonly start?: number; readonly duration?: number; readonly channels?: number };
export type FacadeOptions = {
  /** The media server's base address, or null when it could not be had. */
  readonly mediaBase: string | null;
  /** Used by readFile; the page's own fetch by default. */
  readonly fetch?: (url: string) => Promise<Response>;
};

/** The record readFile rejects with when the file can't be fetched. */
export const FILE_MISSING: ErrorRecord = { code: 'not_found', message: 'That file is missing.' };
/** The record openUrl rejects with for anything but an https address. */
export const INSECURE_LINK: ErrorRecord = { code: 'invalid', message: 'Only secure links open.' };
const BAD_ANSWER: ErrorRecord = { code: 'invalid', message: "Mirvane got data it didn't understand." };

/**
 * The shell's drag-and-drop events over the web view. Entering and moving over the window mean
 * files hover; dropping and leaving end the hover.
 */
export const DRAG_EVENTS = {
  enter: 'drag-enter',
  over: 'drag-over',
  drop: 'drag-drop',
  leave: 'drag-leave',
} as const;

function asBytes(bytes: Bytes): Uint8Array {
  return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
}

/** Raw samples as little-endian 32-bit floats; a trailing partial sample is dropped. */
function asSamples(answer: unknown): Float32Array {
  let view: Uint8Array;
  if (answer instanceof ArrayBuffer) view = new Uint8Array(answer);
  else if (ArrayBuffer.isView(answer)) view = new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  else throw BAD_ANSWER;
  const whole = view.byteLength - (view.byteLength % 4);
  // A copy keeps the floats aligned whatever offset the transport's bytes had.
  return new Float32Array(view.slice(0, whole).buffer);
}

export function createBackend(transport: Transport, options: FacadeOptions) {
  const base = options.mediaBase;
  const call = <T>(command: string, args: object = {}): Promise<T> => transport.invoke(command, args) as Promise<T>;
  const raw = <T>(command: string, bytes: Bytes, headers: Record<string, string>): Promise<T> =>
    transport.invoke(command, asBytes(bytes), headers) as Promise<T>;
  const on = <T>(event: string) => (callback: (payload: T) => void) => subscribe(transport, event, callback);
  const fetchFile = options.fetch ?? ((url: string) => fetch(url));

  return {
    /** The media server's base address, or null. */
    mediaBase: base,

    // Local files, links and the window.
    fileSrc: (path: string): string => mediaAddress(base, path),
    async readFile(path: string): Promise<Uint8Array> {
      // A refused request reaches the page as a failed fetch, not an answer: the file is as good
      // as missing to the caller either way.
      const response = await fetchFile(assetUrl(path)).catch(() => {
        throw FILE_MISSING;
      });
      if (!response.ok) throw FILE_MISSING;
      return new Uint8Array(await response.arrayBuffer());
    },
    openUrl(url: string): Promise<null> {
      if (!url.startsWith('https://')) return Promise.reject(INSECURE_LINK);
      return call('plugin:opener|open_url', { url });
    },
    setWindowTheme: (theme: Theme | null): Promise<null> => call('plugin:window|set_theme', { theme }),
    setFullscreen: (on: boolean): Promise<null> => call('plugin:window|set_fullscreen', { on }),
    isFullscreen: (): Promise<boolean> => call('plugin:window|is_fullscreen'),
    setWindowTitle: (title: string): Promise<null> => call('plugin:window|set_title', { title }),
    startDragging: (): Promise<null> => call('plugin:window|start_dragging'),
    toggleMaximize: (): Promise<null> => call('plugin:window|toggle_maximize'),
    appVersion: (): Promise<string> => call('plugin:app|version'),
    // The shell's self-updater; the shell checks a package against the configured key before keeping it.
    updaterCheck: (headers: readonly (readonly [string, string])[] = []): Promise<unknown> => call('plugin:updater|check', { headers }),
    updaterDownload: (): Promise<null> => call('plugin:updater|download'),
    updaterInstall: (): Promise<null> => call('plugin:updater|install'),
    restartApp: (): Promise<null> => call('plugin:process|restart'),
    /** Follows files dragged over the window: true while they hover, false once dropped or gone. */
    async onDragHover(callback: (hovering: boolean) => void): Promise<Unlisten> {
      const stops = await Promise.all([
        subscribe(transport, DRAG_EVENTS.enter, () => callback(true)),
        subscribe(transport, DRAG_EVENTS.over, () => callback(true)),
        subscribe(transport, DRAG_EVENTS.drop, () => callback(false)),
        subscribe(transport, DRAG_EVENTS.leave, () => callback(false)),
      ]);
      return () => stops.forEach((stop) => stop());
    },

    // Assistants and the relay.
    controlReply: (id: string, answer: ControlReply): Promise<null> => call('control_reply', { id, answer }),
    controlSetEnabled: (on: boolean): Promise<null> => call('control_set_enabled', { on }),
    mcpSetup: (): Promise<McpSetup> => call('mcp_setup'),
    installClaudeExtension: (): Promise<null> => call('install_claude_extension'),
    relayCode: (): Promise<RelayCode> => call('relay_code'),
    relayStatus: (): Promise<boolean> => call('relay_status'),
    relayDisconnect: (): Promise<null> => call('relay_disconnect'),

    // Media.
    pickMedia: (): Promise<PickedMedia> => call('pick_media'),
    pickRelink: (name: string): Promise<string | null> => call('pick_relink', { name }),
    pickSubtitles: (): Promise<TextFile | null> => call('pick_subtitles'),
    probeMedia: (paths: readonly string[]): Promise<MediaOutcome[]> => call('probe_media', { paths }),
    importMedia: (batch: string, paths: readonly string[], posterHeight: number): Promise<MediaOutcome[]> =>
      call('import_media', { batch, paths, posterHeight }),
    posterFrame: (path: string, kind: MediaKind, height: number, pixels?: number | null): Promise<string | null> =>
      call('poster_frame', { path, kind, height, pixels: pixels ? pixels : null }),
    filmstrip: (path: string, count: number, height: number): Promise<string[]> =>
      call('filmstrip', { path, count, height }),
    waveform: (path: string, peaksPerSecond: number): Promise<number[]> => call('waveform', { path, peaksPerSecond }),
    makeProxy: (assetId: string, path: string): Promise<string> => call('make_proxy', { assetId, path }),
    cancelJob: (id: string): Promise<boolean> => call('cancel_job', { id }),
    detectEncoders: (): Promise<string[]> => call('detect_encoders'),
    detectFilters: (): Promise<string[]> => call('detect_filters'),
    async decodePcm(path: string, sampleRate: number, range?: PcmRange): Promise<Float32Array> {
      const answer = await call<unknown>('decode_pcm', {
        path,
        sampleRate,
        start: range?.start ?? null,
        duration: range?.duration ?? null,
        channels: range?.channels ?? null,
      });
      return asSamples(answer);
    },
    readLut: (path: string): Promise<string> => call('read_lut', { path }),
    pickLut: (): Promise<string | null> => call('pick_lut'),

    // Export.
    pickExportPath: (defaultName: string, extension: string, directory?: string | null): Promise<string | null> =>
      call('pick_export_path', { defaultName, extension, directory: directory ?? null }),
    writeExportCredits: (output: string, text: string): Promise<string> => call('write_export_credits', { output, text }),
    pickFolder: (title: string): Promise<string | null> => call('pick_folder', { title }),
    cacheSizes: (): Promise<CacheSizes> => call('cache_sizes'),
    clearCache: (): Promise<CacheSizes> => call('clear_cache'),
    revealFolder: (which: 'projects' | 'cache'): Promise<null> => call('reveal_folder', { which }),
    exportTempDir: (): Promise<string> => call('export_temp_dir'),
    /** Writes a PNG into the export folder; "stem__rest.png" lands as "rest.png" in the folder "stem". */
    writeOverlayPng: (dir: string, name: string, bytes: Bytes): Promise<string> =>
      raw('write_overlay_png', bytes, { 'x-dir': dir, 'x-name': name }),
    /** Runs an export; answers the finished file's path. */
    startExport: (jobId: string, job: FfmpegJob, tempDir: string): Promise<string> =>
      call('start_export', { jobId, job, tempDir }),
    revealPath: (path: string): Promise<null> => call('reveal_path', { path }),

    // Projects.
    pickProject: (): Promise<string | null> => call('pick_project'),
    pickSaveProject: (name: string): Promise<string | null> => call('pick_save_project', { name }),
    newProjectPath: (name: string): Promise<string> => call('new_project_path', { name }),
    openProject: (path: string): Promise<OpenedProject> => call('open_project', { path }),
    /** Lets the back end read the media of the recovery copy written at `savedAt`; answers the gone ones. */
    openRecoveryCopy: (savedAt: number): Promise<{ readonly missing: readonly string[] }> => call('open_recovery_copy', { savedAt }),
    saveProject: (path: string, json: string): Promise<null> => call('save_project', { path, json }),
    saveProjectThumb: (projectId: string, bytes: Bytes): Promise<null> =>
      raw('save_project_thumb', bytes, { 'x-project': projectId }),
    recentProjects: (): Promise<RecentProject[]> => call('recent_projects'),
    forgetRecent: (path: string): Promise<RecentProject[]> => call('forget_recent', { path }),
    takePendingOpen: (): Promise<string[]> => call('take_pending_open'),

    // Account and drive.
    restoreSession: (): Promise<AccountView | null> => call('restore_session'),
    signIn: (): Promise<AccountView> => call('sign_in'),
    signOut: (): Promise<null> => call('sign_out'),
    accountDelete: (): Promise<null> => call('account_delete'),
    accountConfig: (): Promise<AccountConfig> => call('account_config'),
    accountPassword: (signup: boolean, email: string, password: string, name?: string | null): Promise<AccountView> =>
      call('account_password', { signup, email, password, name: name ?? null }),
    accountForgot: (email: string): Promise<null> => call('account_forgot', { email }),
    windowReady: (): Promise<null> => call('window_ready'),
    driveList: (prefix: string): Promise<DriveListing> => call('drive_list', { prefix }),
    driveUsage: (): Promise<DriveUsage> => call('drive_usage'),
    driveGetText: (path: string): Promise<DriveText> => call('drive_get_text', { path }),
    drivePutText: (path: string, text: string, ifMatch: string | null): Promise<DriveWriteReply> =>
      call('drive_put_text', { path, text, ifMatch }),
    driveUpload: (transferId: string, path: string, src: string, ifMatch: string | null): Promise<unknown> =>
      call('drive_upload', { transferId, path, src, ifMatch }),
    driveDownloadMedia: (transferId: string, projectId: string, path: string): Promise<string> =>
      call('drive_download_media', { transferId, projectId, path }),

    // Media library, stock and fonts.
    librarySources: (): Promise<LibrarySource[]> => call('library_sources'),
    libraryAddFolder: (): Promise<LibrarySource | null> => call('library_add_folder'),
    libraryRemoveFolder: (id: string): Promise<null> => call('library_remove_folder', { id }),
    libraryQuery: (sourceId: string, query: LibraryQuery, thumbHeight: number): Promise<LibraryPage> =>
      call('library_query', { sourceId, query, thumbHeight }),
    libraryThumbnails: (sourceId: string, ids: readonly string[], height: number): Promise<(string | null)[]> =>
      call('library_thumbnails', { sourceId, ids, height }),
    libraryDetails: (sourceId: string, ids: readonly string[]): Promise<ItemDetails[]> =>
      call('library_details', { sourceId, ids }),
    libraryUse: (sourceId: string, ids: readonly string[], liveVideo: boolean): Promise<LibraryUseOutcome[]> =>
      call('library_use', { sourceId, ids, liveVideo }),
    photosAccess: (): Promise<PhotosAccess> => call('photos_access'),
    photosRequest: (): Promise<PhotosAccess> => call('photos_request'),
    photosAlbums: (): Promise<PhotoAlbum[]> => call('photos_albums'),
    httpGetJson: (url: string): Promise<HttpJsonReply> => call('http_get_json', { url }),
    siteUrl: (): Promise<string> => call('site_url'),
    stockDownload: (transferId: string, file: StockFile): Promise<string> =>
      call('stock_download', { transferId, file }),
    linkDownload: (transferId: string, url: string): Promise<string> => call('link_download', { transferId, url }),
    stockPreview: (url: string): Promise<string> => call('stock_preview', { url }),
    kvRead: (name: string): Promise<string | null> => call('kv_read', { name }),
    kvWrite: (name: string, text: string): Promise<null> => call('kv_write', { name, text }),
    fontsImported: (): Promise<ImportedFont[]> => call('fonts_imported'),
    fontsImport: (): Promise<FontImportOutcome[]> => call('fonts_import'),
    fontsImportFolder: (): Promise<FontImportOutcome[]> => call('fonts_import_folder'),
    fontsRemove: (id: string): Promise<ImportedFont[]> => call('fonts_remove', { id }),
    fontsSystem: (): Promise<string[]> => call('fonts_system'),
    fontsourceFetch: (url: string): Promise<string> => call('fontsource_fetch', { url }),
    pickAudio: (): Promise<string[]> => call('pick_audio'),
    musicMetadata: (paths: readonly string[]): Promise<MusicMetadata[]> => call('music_metadata', { paths }),

    // Settings.
    settingsGet: (): Promise<Settings> => call('settings_get'),
    /** Stores the notification choice; answers the settings now in force. */
    notificationsSet: (enabled: boolean): Promise<Settings> => call('notifications_set', { enabled }),

    // Conversion.
    mediaInfo: (path: string): Promise<MediaInfoReport> => call('media_info', { path }),
    mediaKeyframes: (path: string, from: number, to: number): Promise<number[]> =>
      call('media_keyframes', { path, from, to }),
    convertAdd: (jobs: readonly ConvertJobIn[]): Promise<ConvertJobView[]> => call('convert_add', { jobs }),
    convertList: (): Promise<ConvertJobView[]> => call('convert_list'),
    convertClear: (): Promise<ConvertJobView[]> => call('convert_clear'),
    convertPause: (id: string): Promise<null> => call('convert_pause', { id }),
    convertResume: (id: string): Promise<null> => call('convert_resume', { id }),
    convertCancel: (id: string): Promise<null> => call('convert_cancel', { id }),
    convertRemove: (id: string): Promise<null> => call('convert_remove', { id }),
    convertReveal: (id: string): Promise<null> => call('convert_reveal', { id }),
    convertOpen: (id: string): Promise<null> => call('convert_open', { id }),
    convertHold: (held: boolean): Promise<null> => call('convert_hold', { held }),
    convertSetConcurrency: (n: number): Promise<number> => call('convert_set_concurrency', { n }),
    convertPickFolder: (): Promise<string | null> => call('convert_pick_folder'),
    convertPickSubtitles: (): Promise<string | null> => call('convert_pick_subtitles'),

    // Menus and text files.
    menuSet: (menus: readonly MenuSpec[]): Promise<null> => call('menu_set', { menus }),
    menuUpdate: (items: readonly ItemUpdate[]): Promise<null> => call('menu_update', { items }),
    saveTextFile: (defaultName: string, extension: TextFileExtension, text: string): Promise<string | null> =>
      call('save_text_file', { defaultName, extension, text, directory: null }),
    pickTextFile: (extensions: readonly TextFileExtension[]): Promise<TextFile | null> =>
      call('pick_text_file', { extensions }),

    // Events.
    onControlCall: on<ControlCall>('control-call'),
    onLibraryProgress: on<LibraryProgress>('library-progress'),
    onLibraryChanged: on<Json>('library-changed'),
    onLibraryNotice: on<LibraryNotice>('library-notice'),
    onLibraryUseProgress: on<LibraryUseProgress>('library-use-progress'),
    onProxyProgress: on<ProxyProgress>('proxy-progress'),
    onExportProgress: on<ExportProgress>('export-progress'),
    onTransfer: on<TransferProgress>('transfer-progress'),
    onMediaDropped: on<MediaDrop>('media-dropped'),
    onMediaProbed: on<MediaProbed>('media-probed'),
    onMediaPoster: on<MediaPoster>('media-poster'),
    onOpenProject: on<string>('open-project'),
    onConvertProgress: on<ConvertJobView>('convert-progress'),
    onMenu: on<string>('menu'),
  };
}

export type Backend = ReturnType<typeof createBackend>;

/** Reads the media server's base address; any failure means there is none. */
export async function readMediaBase(transport: Transport): Promise<string | null> {
  try {
    const base = await transport.invoke('media_base', {});
    return typeof base === 'string' && base !== '' ? base : null;
  } catch {
    return null;
  }
}
