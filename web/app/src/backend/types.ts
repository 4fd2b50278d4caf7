// Records that cross the boundary with the back end, named as the back end names them. They are
// read-only views of JSON the back end wrote; the facade passes them through without checking.

export type Json = null | boolean | number | string | readonly Json[] | { readonly [key: string]: Json };

/** The back end's error record. */
export type ErrorRecord = { readonly code: string; readonly message: string };

export type Rational = { readonly num: number; readonly den: number };

export type MediaKind = 'video' | 'image' | 'audio';

export type MediaInfo = {
  readonly path: string;
  readonly name: string;
  readonly kind: MediaKind;
  readonly hash: string;
  readonly size: number;
  readonly duration: number;
  readonly width?: number;
  readonly height?: number;
  readonly fps?: Rational;
  readonly rotation?: 90 | 180 | 270;
  readonly hasAudio: boolean;
  readonly audioChannels?: number;
  readonly codec?: string;
};

export type MediaOutcome =
  | { readonly ok: MediaInfo }
  | { readonly path: string; readonly error: ErrorRecord };

export type McpSetup = { readonly script: string | null; readonly mcpb: string | null; readonly connector: string | null };
export type RelayCode = { readonly code: string };
export type ControlReply =
  | { readonly ok: true; readonly result: Json }
  | { readonly ok: false; readonly error: string };
export type ControlCall = { readonly id: string; readonly method: string; readonly params: Json };

export type TextFile = { readonly name: string; readonly text: string };
/** A chosen file that cannot be added: its name and the sentence that says why. */
export type RefusedFile = { readonly name: string; readonly why: string };
/** What "Add media" chose: the files that can be added, and each one that cannot. */
export type PickedMedia = { readonly paths: string[]; readonly refused: readonly RefusedFile[] };
export type TextFileExtension = 'srt' | 'vtt' | 'txt' | 'json' | 'csv' | 'edl' | 'xml';

export type CacheSizes = {
  readonly thumbnails: number;
  readonly waveforms: number;
  readonly proxies: number;
  readonly previews: number;
  readonly exports: number;
  readonly total: number;
};

export type JobFile = { readonly name: string; readonly text?: string; readonly copyFrom?: string };

export type FfmpegJob = {
  readonly args: readonly string[];
  readonly duration: number;
  readonly output: string;
  readonly filterScript?: string;
  readonly files?: readonly JobFile[];
  readonly sequence?: boolean;
};

export type OpenedProject = { readonly path: string; readonly json: string; readonly missing: readonly string[] };

export type RecentProject = {
  readonly path: string;
  readonly id: string;
  readonly name: string;
  readonly modified: number;
  readonly thumb?: string | null;
  readonly cloud: boolean;
};

export type AccountView = {
  readonly sub: string;
  readonly accountId: string;
  readonly email: string;
  readonly name: string;
  readonly picture: string;
};

/** The web site's account configuration, passed through; only `direct` is read. */
export type AccountConfig = { readonly direct?: boolean; readonly [key: string]: Json | undefined };

export type DriveFile = { readonly path: string; readonly modified: string; readonly [key: string]: Json | undefined };
export type DriveListing = { readonly files: readonly DriveFile[] };
export type DriveUsage = { readonly maxFile?: number; readonly [key: string]: Json | undefined };
export type DriveText = { readonly text: string; readonly etag: string };
export type DriveWriteReply = { readonly etag: string };

export type LibrarySource = {
  readonly id: string;
  readonly kind: string;
  readonly name: string;
  readonly path: string;
  readonly removable: boolean;
};

export type LibrarySort = 'name' | 'nameDesc' | 'newest' | 'oldest' | 'largest' | 'smallest' | 'longest';

export type LibraryQuery = {
  readonly search?: string;
  readonly cursor?: string;
  readonly folder?: string;
  readonly kinds?: readonly string[];
  readonly limit?: number;
  readonly album?: string;
  readonly recursive?: boolean;
  readonly sort?: LibrarySort;
};

export type LibraryItem = {
  readonly id: string;
  readonly source: string;
  readonly name: string;
  readonly kind: string;
  readonly size?: number;
  readonly duration?: number;
  readonly width?: number;
  readonly height?: number;
  readonly created?: number;
  readonly modified?: number;
  readonly thumbnail?: string;
  readonly location?: string;
  readonly folder: string;
  readonly cloudOnly: boolean;
  readonly live: boolean;
  readonly favourite: boolean;
};

export type LibraryPage = {
  readonly items: readonly LibraryItem[];
  readonly nextCursor: string | null;
  readonly total: number | null;
  readonly complete: boolean;
};

/** Details of one library item; which members are present depends on the item. */
export type ItemDetails = { readonly id: string; readonly [key: string]: Json | undefined };

export type LibraryUseOutcome =
  | { readonly id: string; readonly path: string }
  | { readonly id: string; readonly error: ErrorRecord };

export type LibraryProgress = { readonly sourceId: string; readonly found: number; readonly complete: boolean };
export type LibraryUseProgress = { readonly id: string; readonly fraction: number };
/** Told once when the file watcher ran out of watches: the limit's name and the sentence to show. */
export type LibraryNotice = { readonly sourceId: string; readonly limit: string; readonly message: string };

export type PhotosAccess = 'notDetermined' | 'authorized' | 'limited' | 'denied' | 'restricted' | 'unsupported';
export type PhotoAlbum = { readonly id: string; readonly title: string; readonly kind: string; readonly count: number };

export type HttpJsonReply = { readonly status: number; readonly body: Json };

export type StockFile = {
  readonly url: string;
  readonly provider: string;
  readonly itemId: string;
  readonly quality: string;
  readonly ext: string;
};

export type ImportedFont = {
  readonly id: string;
  readonly family: string;
  readonly file: string;
  readonly format: string;
  readonly weight: number;
  readonly italic: boolean;
  readonly originalName: string;
};

export type FontImportOutcome =
  | { readonly font: ImportedFont }
  | { readonly name: string; readonly error: ErrorRecord };

export type MusicMetadata = {
  readonly path: string;
  readonly title?: string;
  readonly artist?: string;
  readonly album?: string;
  readonly genre?: string;
  readonly year?: number;
  readonly track?: number;
  readonly duration: number;
  readonly sampleRate?: number;
  readonly channels?: number;
  readonly artwork?: string;
};

export type Settings = { readonly notifications: boolean };

export type MediaInfoReport = { readonly probe: Json; readonly keyframes: readonly number[]; readonly size: number };

export type StepIn = {
  readonly label: string;
  readonly args: readonly string[];
  readonly duration: number;
  readonly weight: number;
  readonly measure?: string;
};

export type ConvertJobIn = {
  readonly id: string;
  readonly name: string;
  readonly steps: readonly StepIn[];
  readonly fallback?: readonly StepIn[];
  readonly files: readonly JobFile[];
  readonly extension: string;
  readonly sequence: boolean;
  readonly folder?: string;
  readonly stem: string;
};

export type ConvertState = 'queued' | 'running' | 'paused' | 'done' | 'failed' | 'cancelled';

export type ConvertJobView = {
  readonly id: string;
  readonly name: string;
  readonly state: ConvertState;
  readonly fraction: number;
  readonly eta?: number | null;
  readonly speed: number;
  /** What the job is doing, in words: "Waiting", "Starting" or the label of the step under way. */
  readonly step: string;
  readonly output: string;
  readonly sequence: boolean;
  readonly fellBack: boolean;
  readonly error?: string | null;
  readonly bytes?: number | null;
};

export type ItemSpec =
  | { readonly type: 'item'; readonly id: string; readonly label: string; readonly enabled: boolean; readonly accelerator?: string }
  | {
      readonly type: 'check';
      readonly id: string;
      readonly label: string;
      readonly enabled: boolean;
      readonly checked: boolean;
      readonly accelerator?: string;
    }
  | { readonly type: 'separator' }
  | { readonly type: 'predefined'; readonly role: string; readonly label?: string }
  | { readonly type: 'submenu'; readonly label: string; readonly items: readonly ItemSpec[] };

export type MenuSpec = { readonly label: string; readonly items: readonly ItemSpec[] };
export type ItemUpdate = { readonly id: string; readonly label?: string; readonly enabled?: boolean; readonly checked?: boolean };

export type ProxyProgress = { readonly assetId: string; readonly fraction: number };
export type ExportProgress = {
  readonly jobId: string;
  readonly fraction: number;
  readonly outTime: number;
  readonly speed: number;
  readonly eta: number | null;
};
export type TransferProgress = { readonly id: string; readonly done: number; readonly total: number };
export type MediaDrop = { readonly paths: readonly string[]; readonly x: number; readonly y: number };
export type MediaProbed = { readonly batch: string; readonly index: number; readonly item: MediaOutcome };
export type MediaPoster = { readonly batch: string; readonly index: number; readonly hash: string; readonly path: string };

// Social records.
export type Platform = 'youtube' | 'tiktok' | 'instagram' | 'facebook' | 'x' | 'linkedin';
export type ProviderInfo = { readonly platform: Platform; readonly name: string; readonly configured: boolean };
export type SocialAccount = {
  readonly key: string;
  readonly platform: Platform;
  readonly remoteId: string;
  readonly name: string;
  readonly handle: string;
  readonly avatar: string;
  readonly kind: string;
  readonly connectedAt: number;
  readonly needsReconnect: boolean;
  readonly login: string;
};
export type NamedChoice = { readonly id: string; readonly name: string };
export type YouTubeOptions = { readonly categories: readonly NamedChoice[]; readonly playlists: readonly NamedChoice[] };
export type TikTokOptions = {
  readonly nickname: string;
  readonly privacyOptions: readonly string[];
  readonly commentDisabled: boolean;
  readonly duetDisabled: boolean;
  readonly stitchDisabled: boolean;
  /** Seconds. */
  readonly maxDuration: number;
};
/** An account's publishing options as its platform reports them; other platforms answer none of these. */
export type SocialOptions = YouTubeOptions | TikTokOptions | { readonly [key: string]: Json };
export type PostRequest = {
  readonly title?: string;
  readonly caption?: string;
  readonly tags?: readonly string[];
  readonly privacy?: string;
  readonly publishAt?: number;
  readonly coverMs?: number;
  readonly thumbnail?: string;
  readonly categoryId?: string;
  readonly playlistId?: string;
  readonly madeForKids?: boolean;
  readonly draft?: boolean;
  readonly disableComment?: boolean;
  readonly disableDuet?: boolean;
  readonly disableStitch?: boolean;
  readonly brandContent?: boolean;
  readonly brandOrganic?: boolean;
  readonly shareToFeed?: boolean;
  readonly asReel?: boolean;
};
export type Target = { readonly account: string; readonly request: PostRequest; readonly file?: string };
export type UploadState = 'queued' | 'waiting' | 'uploading' | 'processing' | 'paused' | 'done' | 'failed' | 'cancelled';
export type JobView = {
  readonly id: string;
  readonly account: string;
  readonly platform: Platform;
  readonly file: string;
  readonly title: string;
  readonly size: number;
  readonly sent: number;
  readonly state: UploadState;
  readonly publishAt: number | null;
  readonly result: { readonly url?: string };
  readonly error: string | null;
  readonly notes: Json;
  readonly created: number;
  readonly updated: number;
};
export type UploadAction = 'pause' | 'resume' | 'cancel' | 'forget';
/** Told once when the kept upload list could not be read and was set aside. */
export type UploadNotice = { readonly message: string };
export type Snapshot = {
  readonly at: number;
  readonly views?: number;
  readonly likes?: number;
  readonly comments?: number;
  readonly shares?: number;
  readonly saves?: number;
  readonly reach?: number;
  readonly watchMinutes?: number;
  readonly subscribers?: number;
};
export type Post = {
  readonly key: string;
  readonly platform: Platform;
  readonly account: string;
  readonly remoteId: string;
  readonly title: string;
  readonly url: string;
  readonly thumb: string | null;
  readonly thumbUrl: string | null;
  readonly publishedAt: number;
  readonly duration: number | null;
  readonly vertical: boolean;
  readonly fromMirvane: boolean;
  readonly history: readonly Snapshot[];
};
export type PostCache = {
  readonly posts: readonly Post[];
  readonly refreshed: { readonly [account: string]: number };
  readonly notes: { readonly [account: string]: string };
};
