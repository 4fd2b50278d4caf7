// The description of a media file that the planner reads, as the media info sheet builds it
// from ffprobe's report. Only the members the planner relies on are required.

export type FieldOrder = 'progressive' | 'top first' | 'bottom first' | 'unknown';
export type HdrKind = 'hdr10' | 'hdr10+' | 'hlg' | 'dolby-vision';
export type MediaKind = 'image' | 'video' | 'audio';

export interface Rational {
  readonly num: number;
  readonly den: number;
}

export interface VideoStreamInfo {
  readonly index: number;
  readonly codec: string;
  readonly profile?: string;
  readonly width: number;
  readonly height: number;
  readonly displayWidth: number;
  readonly displayHeight: number;
  /** The pixel aspect, present only for a non-square pixel. */
  readonly sar?: Rational;
  readonly fps?: number;
  readonly variableFps?: boolean;
  readonly pixFmt: string;
  readonly bitDepth: number;
  readonly alpha?: boolean;
  readonly fieldOrder: FieldOrder;
  readonly rotation?: number;
  readonly bitrate?: number;
  readonly hdr?: HdrKind;
}

export interface AudioStreamInfo {
  readonly index: number;
  readonly codec: string;
  readonly sampleRate: number;
  readonly channels: number;
  readonly bitrate?: number;
}

export interface SubtitleStreamInfo {
  readonly index: number;
  readonly codec: string;
}

export interface MediaFileInfo {
  readonly path: string;
  readonly name: string;
  readonly size: number;
  /** Seconds; 0 when unknown and for a picture. */
  readonly duration: number;
  readonly kind: MediaKind;
  readonly format: string;
  readonly bitrate?: number;
  readonly video?: VideoStreamInfo;
  readonly audio?: AudioStreamInfo;
  readonly subtitles: readonly SubtitleStreamInfo[];
  /** Key-frame times, finite and sorted. */
  readonly keyframes: readonly number[];
  readonly keyframeInterval?: number;
}
