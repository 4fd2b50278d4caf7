// The checks that stop a post a platform would refuse before anything is sent. Pure: nothing in
// this file may read the store, the clock or the back end; the caller hands in what it knows.
//
// Where the back end checks the same rule again on publishing, the limit here is its own, so the
// page never calls "ready" what the back end then refuses; the sentences are the sheet's own,
// which say by how much a text is over rather than only its limit.
import type { Platform, PostRequest } from '../backend/types';
import { LIMITS, PRIVACY } from './limits';

/** What the checks look at in the file that will be posted; a member is absent when unknown. */
export type FileFacts = {
  readonly duration?: number;
  /** Width and height as shown, already swapped for a video turned by 90 or 270 degrees. */
  readonly width?: number;
  readonly height?: number;
  readonly bytes?: number;
  readonly videoCodec?: string;
  /** The file name's extension in lower case. */
  readonly container?: string;
  readonly fps?: number;
};

export type IssueLevel = 'block' | 'warn' | 'info';
export type Issue = {
  readonly level: IssueLevel;
  readonly text: string;
  /** About the file rather than the words: a re-export may change it. */
  readonly media: boolean;
  readonly fixable: boolean;
};

export type CheckContext = {
  /** Unix seconds. */
  readonly now: number;
  /** The longest video the TikTok account takes, in seconds, when it said. */
  readonly accountMaxDuration?: number;
};

/** Characters as the platforms count them: code points, not UTF-16 units. */
export const length = (text: string): number => [...text].length;

const LINK = /https?:\/\/\S+/g;
/** X counts every link as 23 characters whatever its length. */
export const weightedLength = (text: string): number => length(text.replace(LINK, 'x'.repeat(23)));

/** "#" followed by a letter, digit or "_", at the start or after white space. */
export const hashtagCount = (text: string): number => text.match(/(?<=^|\s)#[\p{L}\p{N}_]/gu)?.length ?? 0;
export const mentionCount = (text: string): number => text.match(/(?<=^|\s)@[\p{L}\p{N}_]/gu)?.length ?? 0;
const signCount = (text: string, sign: string): number => text.split(sign).length - 1;

/** Hashtags as the platform counts them: Instagram counts every number sign; YouTube's own limit is on written hashtags. */
export const platformHashtags = (platform: Platform, caption: string): number =>
  platform === 'instagram' ? signCount(caption, '#') : hashtagCount(caption);

/** The tags' length once joined by commas, a tag holding a space wrapped in double quotes. */
export function tagMeasure(tags: readonly string[]): number {
  const own = tags.reduce((sum, tag) => sum + length(tag) + (tag.includes(' ') ? 2 : 0), 0);
  return own + Math.max(0, tags.length - 1);
}

const unit = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** "2 hours 5 minutes", "10 minutes", "2 minutes 20 seconds", "0.5 seconds". */
export function formatDuration(seconds: number): string {
  const whole = Math.floor(seconds);
  const parts: [number, string][] =
    whole >= 3600
      ? [[Math.floor(whole / 3600), 'hour'], [Math.floor((whole % 3600) / 60), 'minute']]
      : whole >= 60
        ? [[Math.floor(whole / 60), 'minute'], [whole % 60, 'second']]
        : [[seconds, 'second']];
  return parts
    .filter(([n], i) => i === 0 || n !== 0)
    .map(([n, word]) => unit(n, word))
    .join(' ');
}

/** The caption as the platform will count it: for X a captionless post carries its title. */
export function captionLength(platform: Platform, request: PostRequest): number {
  const caption = request.caption ?? '';
  if (platform === 'x') return weightedLength(caption === '' ? (request.title ?? '') : caption);
  return length(caption);
}

const block = (text: string, media = false, fixable = false): Issue => ({ level: 'block', text, media, fixable });
const mediaIssue = (level: IssueLevel, text: string, fixable: boolean): Issue => ({ level, text, media: true, fixable });
const tooLong = (what: string, excess: number, name: string) => `The ${what} is ${excess} characters too long for ${name}.`;
const plural = (n: number, word: string) => `${word}${n === 1 ? '' : 's'}`;

const MiB = 1024 ** 2;
const GiB = 1024 ** 3;
/** Whole GB (of 1024^3 bytes) from 1 GB up, else whole MB (of 1024^2 bytes). */
export const sizeWords = (bytes: number): string =>
  bytes >= GiB ? `${Math.floor(bytes / GiB)} GB` : `${Math.floor(bytes / MiB)} MB`;

/** What the caption is called in its sentences: YouTube's description, X's post. */
const captionWord = (platform: Platform): string =>
  platform === 'youtube' ? 'description' : platform === 'x' ? 'post' : 'caption';

/** A Reel is taller than wide, 3 to 90 seconds long and at least 540 by 960 pixels. */
function reelLength(duration: number | undefined): boolean {
  return duration !== undefined && duration >= 3 && duration <= 90;
}
export function isReel(f: FileFacts): boolean {
  const { width: w, height: h } = f;
  return reelLength(f.duration) && w !== undefined && h !== undefined && h > w && w >= 540 && h >= 960;
}

function fileIssues(platform: Platform, facts: FileFacts, request: PostRequest, context: CheckContext): Issue[] {
  const l = LIMITS[platform];
  const name = l.name;
  const out: Issue[] = [];
  const { duration, width, height, bytes, videoCodec, container, fps } = facts;
  const both = width !== undefined && height !== undefined;

  if (duration !== undefined) {
    const max =
      platform === 'tiktok' && context.accountMaxDuration !== undefined && context.accountMaxDuration > 0
        ? Math.min(l.maxDuration, context.accountMaxDuration)
        : l.maxDuration;
    if (duration < l.minDuration) out.push(mediaIssue('block', `${name} needs at least ${formatDuration(l.minDuration)}.`, false));
    if (duration > max) out.push(mediaIssue('block', `${name} takes up to ${formatDuration(max)}. Trim it to fit.`, false));
  }
  if (platform === 'facebook' && request.asReel && !isReel(facts)) {
    out.push(mediaIssue('block', 'Facebook Reels must be vertical and 3 to 90 seconds long.', reelLength(duration)));
  }
  if (bytes !== undefined && bytes > l.maxBytes) out.push(mediaIssue('block', `${name} takes files up to ${sizeWords(l.maxBytes)}.`, true));
  if (both && l.aspect) {
    const ratio = width / Math.max(1, height);
    if (ratio < l.aspect[0] || ratio > l.aspect[1]) out.push(mediaIssue('block', `${name} doesn't take this shape.`, true));
  }
  if (videoCodec !== undefined && !(l.codecs as readonly string[]).includes(videoCodec)) {
    out.push(mediaIssue('block', `${name} doesn't take ${videoCodec.toUpperCase()} video.`, true));
  }
  if (container !== undefined && !(l.containers as readonly string[]).includes(container)) {
    out.push(mediaIssue('block', `${name} doesn't take .${container} files.`, true));
  }
  if (fps !== undefined && l.maxFps !== null && fps > l.maxFps + 0.5) {
    out.push(mediaIssue('block', `${name} takes up to ${l.maxFps} frames a second.`, true));
  }
  if (width !== undefined && l.maxWidth !== null && width > l.maxWidth) {
    out.push(
      platform === 'x'
        ? mediaIssue('warn', `${name} will scale it down.`, true)
        : mediaIssue('block', `${name} takes up to ${l.maxWidth} pixels wide.`, true),
    );
  }
  if (both && l.minShortSide !== null && Math.min(width, height) < l.minShortSide) {
    out.push(mediaIssue('block', `${name} needs at least ${l.minShortSide} pixels on the short side.`, true));
  }
  if ((platform === 'tiktok' || platform === 'instagram') && width !== undefined && !(height !== undefined && height > width)) {
    out.push(mediaIssue('warn', `${name} looks best vertical (9:16).`, true));
  }
  if (platform === 'youtube') {
    if (both && height >= width && duration !== undefined && duration <= 180) {
      out.push(mediaIssue('info', 'Vertical and under three minutes: YouTube will show it as a Short.', false));
    }
    if (duration !== undefined && duration > 900) {
      out.push(mediaIssue('warn', 'Videos over 15 minutes need a verified YouTube account.', false));
    }
  }
  return out;
}

function wordIssues(platform: Platform, request: PostRequest, context: CheckContext): Issue[] {
  const l = LIMITS[platform];
  const name = l.name;
  const out: Issue[] = [];
  const caption = request.caption ?? '';
  const title = request.title ?? '';
  const privacy = request.privacy ?? '';

  // The back end counts code points; X itself counts links as 23. Either refusing is a refusal.
  const captionSize = Math.max(length(caption), captionLength(platform, request));
  if (captionSize > l.captionMax) out.push(block(tooLong(captionWord(platform), captionSize - l.captionMax, name)));

  if (platform === 'youtube') {
    const trimmed = title.trim();
    const titleMax = LIMITS.youtube.titleMax;
    if (trimmed === '') out.push(block(`${name} needs a title.`));
    else if (length(trimmed) > titleMax) out.push(block(tooLong('title', length(trimmed) - titleMax, name)));
    if (/[<>]/.test(trimmed) || /[<>]/.test(caption)) out.push(block("YouTube doesn't allow < or > in titles and descriptions."));
    if (tagMeasure(request.tags ?? []) > 500) out.push(block('The tags add up to more than 500 characters.'));
  } else if (l.titleMax !== null && length(title) > l.titleMax) {
    out.push(block(tooLong('title', length(title) - l.titleMax, name)));
  }

  const hashtags = platformHashtags(platform, caption);
  const mentions = platform === 'instagram' ? signCount(caption, '@') : mentionCount(caption);
  if (l.maxHashtags !== null && hashtags > l.maxHashtags) {
    out.push(block(`${name} allows ${l.maxHashtags} ${plural(l.maxHashtags, 'hashtag')} at most.`));
  } else if (l.maxMentions !== null && mentions > l.maxMentions) {
    out.push(block(`${name} allows ${l.maxMentions} ${plural(l.maxMentions, 'mention')} at most.`));
  }

  const allowed: readonly string[] = PRIVACY[platform];
  switch (platform) {
    case 'youtube':
      if (!allowed.includes(privacy)) out.push(block('Choose who can watch it on YouTube.'));
      break;
    case 'tiktok':
      if (!request.draft) {
        if (!allowed.includes(privacy)) out.push(block('Choose who can watch it on TikTok.'));
        else if (privacy === 'SELF_ONLY' && request.brandContent) out.push(block("Branded content can't be private on TikTok."));
      }
      break;
    case 'linkedin':
      if (!allowed.includes(privacy)) out.push(block('Choose who can see it on LinkedIn.'));
      break;
    case 'instagram':
    case 'facebook':
    case 'x':
      break;
    default: {
      const never: never = platform;
      return never;
    }
  }

  if (request.publishAt !== undefined) {
    const ahead = request.publishAt - context.now;
    if (ahead < l.earliest) {
      out.push(block(`Pick a time at least ${l.earliestWords} from now.`));
    } else if (ahead > l.latest) {
      // Too far ahead has no sentence of the sheet's own: the back end's refusal is the one.
      out.push(block(`Pick a time for ${name} between ${l.earliestWords} from now and ${l.latestDays} days ahead.`));
    }
    if (!l.schedulesItself) out.push({ level: 'info', text: 'Mirvane posts it at that time, so leave Mirvane open.', media: false, fixable: false });
  }

  return out;
}

/**
 * Every issue of one platform's post, file issues first. `facts` is null when the file could not
 * be probed: then only the words are checked. `promotes` is TikTok's "it promotes a brand" switch,
 * which the request itself does not carry.
 */
export function checkPost(
  platform: Platform,
  facts: FileFacts | null,
  request: PostRequest,
  context: CheckContext,
  promotes = false,
): Issue[] {
  const out = [...(facts ? fileIssues(platform, facts, request, context) : []), ...wordIssues(platform, request, context)];
  if (platform === 'tiktok' && promotes && !request.draft && !request.brandContent && !request.brandOrganic) {
    out.push(block('Choose your brand, branded content or both.'));
  }
  return out;
}

export const blocks = (issues: readonly Issue[]): boolean => issues.some((i) => i.level === 'block');
