// Builds the post request one platform receives from the shared words and that platform's own
// choices. The publish sheet checks exactly this value and then sends it, so the two cannot differ.
import type { Platform, PostRequest } from '../backend/types';

export type SharedWords = {
  readonly title: string;
  readonly caption: string;
  /** The hashtag field as typed: words split at spaces and commas, with or without "#". */
  readonly hashtags: string;
  /** Unix seconds, or null to post now. */
  readonly publishAt: number | null;
};

/** What the platform's tab chose; anything left out takes its default. */
export type PlatformChoices = {
  /** The platform's own caption when its switch is on, else null. */
  readonly ownCaption?: string | null;
  readonly privacy?: string;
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

export type CoverChoice = {
  /** Which of the ten filmstrip frames, from 0. */
  readonly index: number;
  /** Seconds. */
  readonly duration: number;
  /** YouTube's thumbnail picture, when it was taken and "Use the cover as the thumbnail" is on. */
  readonly thumbnail?: string | null;
};

export const parseHashtags = (field: string): string[] =>
  field
    .split(/[\s,]+/)
    .map((w) => w.replace(/^#/, ''))
    .filter((w) => w !== '');

const DEFAULT_PRIVACY: Partial<Record<Platform, string>> = { youtube: 'public', linkedin: 'PUBLIC' };

export function buildRequest(
  platform: Platform,
  words: SharedWords,
  choices: PlatformChoices,
  cover: CoverChoice,
  accountStitchDisabled = false,
): PostRequest {
  const tags = parseHashtags(words.hashtags);
  let caption = (choices.ownCaption ?? words.caption).trim();
  if (platform !== 'youtube' && tags.length > 0) {
    caption = `${caption}${caption === '' ? '' : '\n\n'}${tags.map((t) => `#${t}`).join(' ')}`;
  }
  const request: PostRequest = {
    title: words.title.trim(),
    caption,
    tags: platform === 'youtube' ? tags : [],
    privacy: choices.privacy || DEFAULT_PRIVACY[platform] || '',
    ...(words.publishAt === null ? {} : { publishAt: words.publishAt }),
    coverMs: Math.round(((cover.index + 0.5) * cover.duration * 1000) / 10),
    categoryId: choices.categoryId || '22',
    ...(choices.playlistId ? { playlistId: choices.playlistId } : {}),
    madeForKids: choices.madeForKids ?? false,
    draft: choices.draft ?? false,
    disableComment: choices.disableComment ?? false,
    disableDuet: choices.disableDuet ?? false,
    disableStitch: choices.disableStitch ?? accountStitchDisabled,
    brandContent: choices.brandContent ?? false,
    brandOrganic: choices.brandOrganic ?? false,
    shareToFeed: choices.shareToFeed ?? true,
    asReel: choices.asReel ?? false,
  };
  return platform === 'youtube' && cover.thumbnail ? { ...request, thumbnail: cover.thumbnail } : request;
}
