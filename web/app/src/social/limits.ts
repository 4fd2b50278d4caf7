// What each platform takes, as one fixed table; the numbers match the back end's own so that a
// post the page calls ready is not refused once sent.
import type { Platform } from '../backend/types';
import type { AnyIconName } from '../kit/icons';

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

export type PlatformLimits = {
  readonly name: string;
  readonly posts: string;
  /** Seconds. */
  readonly minDuration: number;
  readonly maxDuration: number;
  readonly maxBytes: number;
  /** Width over height; null takes any shape. */
  readonly aspect: readonly [number, number] | null;
  readonly codecs: readonly string[];
  readonly containers: readonly string[];
  readonly maxFps: number | null;
  readonly maxWidth: number | null;
  readonly minShortSide: number | null;
  readonly maxHashtags: number | null;
  readonly maxMentions: number | null;
  readonly captionMax: number;
  /** How messages call the caption. */
  readonly captionName: 'description' | 'caption';
  readonly titleRequired: boolean;
  readonly titleMax: number | null;
  /** The platform holds a scheduled post itself; otherwise Mirvane posts it when the time comes. */
  readonly schedulesItself: boolean;
  /** Seconds from now, both ends allowed. */
  readonly earliest: number;
  readonly latest: number;
  /** The earliest time and the window's days as messages write them. */
  readonly earliestWords: string;
  readonly latestDays: number;
};

export const PLATFORMS = ['youtube', 'tiktok', 'instagram', 'facebook', 'x', 'linkedin'] as const satisfies readonly Platform[];

export const LIMITS = {
  youtube: {
    name: 'YouTube',
    posts: 'Videos and Shorts to your channel',
    minDuration: 1,
    maxDuration: 43200,
    maxBytes: 256 * GiB,
    aspect: null,
    codecs: ['h264', 'hevc', 'vp9', 'av1', 'prores', 'mpeg4'],
    containers: ['mp4', 'mov', 'webm', 'mkv'],
    maxFps: null,
    maxWidth: null,
    minShortSide: null,
    maxHashtags: 60,
    maxMentions: null,
    captionMax: 5000,
    captionName: 'description',
    titleRequired: true,
    titleMax: 100,
    schedulesItself: true,
    earliest: 900,
    latest: 31536000,
    earliestWords: '15 minutes',
    latestDays: 365,
  },
  tiktok: {
    name: 'TikTok',
    posts: 'Posts, or drafts to your TikTok inbox',
    minDuration: 3,
    maxDuration: 600,
    maxBytes: 4 * GiB,
    aspect: [0.5, 2],
    codecs: ['h264', 'hevc', 'vp8', 'vp9'],
    containers: ['mp4', 'mov', 'webm'],
    maxFps: 60,
    maxWidth: null,
    minShortSide: 360,
    maxHashtags: null,
    maxMentions: null,
    captionMax: 2200,
    captionName: 'caption',
    titleRequired: false,
    titleMax: null,
    schedulesItself: false,
    earliest: 60,
    latest: 2592000,
    earliestWords: 'a minute',
    latestDays: 30,
  },
  instagram: {
    name: 'Instagram',
    posts: 'Reels to business and creator accounts',
    minDuration: 3,
    maxDuration: 900,
    maxBytes: 300 * MiB,
    aspect: [0.01, 10],
    codecs: ['h264', 'hevc'],
    containers: ['mp4', 'mov'],
    maxFps: 60,
    maxWidth: 1920,
    minShortSide: null,
    maxHashtags: 30,
    maxMentions: 20,
    captionMax: 2200,
    captionName: 'caption',
    titleRequired: false,
    titleMax: null,
    schedulesItself: false,
    earliest: 60,
    latest: 2592000,
    earliestWords: 'a minute',
    latestDays: 30,
  },
  facebook: {
    name: 'Facebook',
    posts: 'Videos and Reels to Pages you manage',
    minDuration: 1,
    maxDuration: 14400,
    maxBytes: 10 * GiB,
    aspect: [0.5, 2],
    codecs: ['h264', 'hevc', 'vp9', 'mpeg4'],
    containers: ['mp4', 'mov', 'webm'],
    maxFps: null,
    maxWidth: null,
    minShortSide: null,
    maxHashtags: null,
    maxMentions: null,
    captionMax: 63206,
    captionName: 'caption',
    titleRequired: false,
    titleMax: 255,
    schedulesItself: true,
    earliest: 600,
    latest: 2505600,
    earliestWords: '10 minutes',
    latestDays: 29,
  },
  x: {
    name: 'X',
    posts: 'Posts with video',
    minDuration: 0.5,
    maxDuration: 140,
    maxBytes: 512 * MiB,
    aspect: [1 / 3, 3],
    codecs: ['h264'],
    containers: ['mp4', 'mov'],
    maxFps: 60,
    maxWidth: 1920,
    minShortSide: null,
    maxHashtags: null,
    maxMentions: null,
    captionMax: 280,
    captionName: 'caption',
    titleRequired: false,
    titleMax: null,
    schedulesItself: false,
    earliest: 60,
    latest: 2592000,
    earliestWords: 'a minute',
    latestDays: 30,
  },
  linkedin: {
    name: 'LinkedIn',
    posts: 'Posts with video, for you or your company page',
    minDuration: 3,
    maxDuration: 1800,
    maxBytes: 5 * GiB,
    aspect: [1 / 2.4, 2.4],
    codecs: ['h264', 'hevc', 'mpeg4', 'vp9'],
    containers: ['mp4'],
    maxFps: 60,
    maxWidth: null,
    minShortSide: null,
    maxHashtags: null,
    maxMentions: null,
    captionMax: 3000,
    captionName: 'caption',
    titleRequired: false,
    titleMax: 200,
    schedulesItself: false,
    earliest: 60,
    latest: 2592000,
    earliestWords: 'a minute',
    latestDays: 30,
  },
} as const satisfies Record<Platform, PlatformLimits>;

/** The privacy values each platform's back end accepts; an empty list means the field is free. */
export const PRIVACY = {
  youtube: ['public', 'unlisted', 'private'],
  tiktok: ['PUBLIC_TO_EVERYONE', 'MUTUAL_FOLLOW_FRIENDS', 'FOLLOWER_OF_CREATOR', 'SELF_ONLY'],
  instagram: [],
  facebook: [],
  x: [],
  linkedin: ['PUBLIC', 'CONNECTIONS', ''],
} as const satisfies Record<Platform, readonly string[]>;

/** Each platform's sign. */
export const PLATFORM_ICONS = {
  youtube: 'play-box',
  tiktok: 'short-video',
  instagram: 'camera',
  facebook: 'heart',
  x: 'share',
  linkedin: 'user',
} as const satisfies Record<Platform, AnyIconName>;
