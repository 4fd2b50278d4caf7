import { describe, expect, it } from 'vitest';
import type { Platform, PostRequest } from '../backend/types';
import { blocks, checkPost, formatDuration, tagMeasure, weightedLength, type FileFacts } from './checks';

const NOW = 1_800_000_000;
const ctx = { now: NOW };

/** A file every platform takes as it is. */
const fits: FileFacts = { duration: 10, width: 1080, height: 1920, bytes: 1000, videoCodec: 'h264', container: 'mp4', fps: 30 };
/** The least each platform needs in the words. */
const base: Record<Platform, PostRequest> = {
  youtube: { title: 'Porto', privacy: 'public' },
  tiktok: { privacy: 'PUBLIC_TO_EVERYONE' },
  instagram: {},
  facebook: {},
  x: {},
  linkedin: { privacy: 'PUBLIC' },
};

const issuesOf = (p: Platform, facts: Partial<FileFacts> | null = {}, request: PostRequest = {}, c: typeof ctx & { accountMaxDuration?: number } = ctx) =>
  checkPost(p, facts ? { ...fits, ...facts } : null, { ...base[p], ...request }, c);
const blocking = (...args: Parameters<typeof issuesOf>) => issuesOf(...args).filter((i) => i.level === 'block').map((i) => i.text);

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;
// platform, name, shortest, longest, largest file, its words, caption max, caption word, title max, earliest, its words, latest, days
const limits: [Platform, string, number, number, number, string, number, string, number | null, number, string, number, string][] = [
  ['youtube', 'YouTube', 1, 43200, 256 * GiB, '256 GB', 5000, 'description', 100, 900, '15 minutes', 31536000, '15 minutes from now and 365 days'],
  ['tiktok', 'TikTok', 3, 600, 4 * GiB, '4 GB', 2200, 'caption', null, 60, 'a minute', 2592000, 'a minute from now and 30 days'],
  ['instagram', 'Instagram', 3, 900, 300 * MiB, '300 MB', 2200, 'caption', null, 60, 'a minute', 2592000, 'a minute from now and 30 days'],
  ['facebook', 'Facebook', 1, 14400, 10 * GiB, '10 GB', 63206, 'caption', 255, 600, '10 minutes', 2505600, '10 minutes from now and 29 days'],
  ['x', 'X', 0.5, 140, 512 * MiB, '512 MB', 280, 'post', null, 60, 'a minute', 2592000, 'a minute from now and 30 days'],
  ['linkedin', 'LinkedIn', 3, 1800, 5 * GiB, '5 GB', 3000, 'caption', 200, 60, 'a minute', 2592000, 'a minute from now and 30 days'],
];

describe('each platform’s limits, on both sides of every bound', () => {
  it.each(limits.map((row) => [row[0], row] as const))('%s', (p, row) => {
    const [, name, shortest, longest, largest, largestWords, captionMax, captionWord, titleMax, earliest, earliestWords, latest, window] = row;
    expect(blocking(p)).toEqual([]);

    expect(blocking(p, { duration: shortest })).toEqual([]);
    expect(blocking(p, { duration: shortest - 0.01 })).toEqual([`${name} needs at least ${formatDuration(shortest)}.`]);
    // Facebook's Reel rule is off here, and nothing else minds a long file.
    expect(blocking(p, { duration: longest })).toEqual([]);
    expect(blocking(p, { duration: longest + 0.01 })).toEqual([`${name} takes up to ${formatDuration(longest)}. Trim it to fit.`]);

    expect(blocking(p, { bytes: largest })).toEqual([]);
    expect(blocking(p, { bytes: largest + 1 })).toEqual([`${name} takes files up to ${largestWords}.`]);

    expect(blocking(p, null, { caption: 'a'.repeat(captionMax) })).toEqual([]);
    expect(blocking(p, null, { caption: 'a'.repeat(captionMax + 1) })).toEqual([`The ${captionWord} is 1 characters too long for ${name}.`]);
    expect(blocking(p, null, { caption: 'a'.repeat(captionMax + 20) })).toEqual([`The ${captionWord} is 20 characters too long for ${name}.`]);
    // Characters are code points: an emoji outside the first plane counts one.
    expect(blocking(p, null, { caption: '🎬'.repeat(captionMax) })).toEqual([]);

    if (titleMax !== null) {
      expect(blocking(p, null, { title: 'a'.repeat(titleMax) })).toEqual([]);
      expect(blocking(p, null, { title: 'a'.repeat(titleMax + 20) })).toEqual([`The title is 20 characters too long for ${name}.`]);
    } else {
      // X posts the title only when there is no caption.
      expect(blocking(p, null, { title: 'a'.repeat(1000), caption: 'a' })).toEqual([]);
    }

    expect(blocking(p, null, { publishAt: NOW + earliest })).toEqual([]);
    expect(blocking(p, null, { publishAt: NOW + earliest - 1 })).toEqual([`Pick a time at least ${earliestWords} from now.`]);
    expect(blocking(p, null, { publishAt: NOW + latest })).toEqual([]);
    // Too far ahead the back end's own sentence stands.
    expect(blocking(p, null, { publishAt: NOW + latest + 1 })).toEqual([`Pick a time for ${name} between ${window} ahead.`]);
  });

  // platform, width, height, taken
  const shapes: [Platform, number, number, boolean][] = [
    ['youtube', 4000, 100, true],
    ['youtube', 100, 4000, true],
    ['tiktok', 720, 1440, true],
    ['tiktok', 719, 1440, false],
    ['tiktok', 1440, 720, true],
    ['tiktok', 1441, 720, false],
    ['instagram', 10, 1000, true],
    ['instagram', 9, 1000, false],
    ['instagram', 1900, 190, true],
    ['instagram', 1900, 189, false],
    ['facebook', 720, 1440, true],
    ['facebook', 719, 1440, false],
    ['facebook', 1440, 720, true],
    ['facebook', 1441, 720, false],
    ['x', 600, 1800, true],
    ['x', 599, 1800, false],
    ['x', 1800, 600, true],
    ['x', 1801, 600, false],
    ['linkedin', 600, 1440, true],
    ['linkedin', 599, 1440, false],
    ['linkedin', 1440, 600, true],
    ['linkedin', 1441, 600, false],
  ];
  it.each(shapes)('%s at %d x %d is taken: %s', (p, width, height, taken) => {
    const found = blocking(p, { width, height }).filter((t) => t.endsWith("doesn't take this shape."));
    expect(found.length === 0).toBe(taken);
  });

  // platform, codec, container, taken
  const formats: [Platform, string, string, string | null][] = [
    ...(['h264', 'hevc', 'vp9', 'av1', 'prores', 'mpeg4'].map((c) => ['youtube', c, 'mkv', null]) as [Platform, string, string, null][]),
    ['youtube', 'vp8', 'mp4', "YouTube doesn't take VP8 video."],
    ['youtube', 'h264', 'avi', "YouTube doesn't take .avi files."],
    ['tiktok', 'vp8', 'webm', null],
    ['tiktok', 'av1', 'mp4', "TikTok doesn't take AV1 video."],
    ['tiktok', 'h264', 'mkv', "TikTok doesn't take .mkv files."],
    ['instagram', 'hevc', 'mov', null],
    ['instagram', 'vp9', 'mp4', "Instagram doesn't take VP9 video."],
    ['instagram', 'h264', 'webm', "Instagram doesn't take .webm files."],
    ['facebook', 'mpeg4', 'webm', null],
    ['facebook', 'av1', 'mp4', "Facebook doesn't take AV1 video."],
    ['x', 'h264', 'mov', null],
    ['x', 'hevc', 'mp4', "X doesn't take HEVC video."],
    ['x', 'h264', 'webm', "X doesn't take .webm files."],
    ['linkedin', 'vp9', 'mp4', null],
    ['linkedin', 'av1', 'mp4', "LinkedIn doesn't take AV1 video."],
    ['linkedin', 'h264', 'mov', "LinkedIn doesn't take .mov files."],
  ];
  it.each(formats)('%s with %s in .%s', (p, videoCodec, container, refusal) => {
    expect(blocking(p, { videoCodec, container })).toEqual(refusal ? [refusal] : []);
  });

  it.each(['tiktok', 'instagram', 'x', 'linkedin'] as Platform[])('%s takes up to 60 frames a second, with half a frame to spare', (p) => {
    expect(blocking(p, { fps: 60.5 })).toEqual([]);
    const [refusal, ...more] = blocking(p, { fps: 60.51 });
    expect(more).toEqual([]);
    expect(refusal).toMatch(/^\w+ takes up to 60 frames a second\.$/);
  });

  it.each(['youtube', 'facebook'] as Platform[])('%s takes any frame rate', (p) => {
    expect(blocking(p, { fps: 120 })).toEqual([]);
  });

  it('Instagram refuses a picture wider than 1920 pixels and X scales it down', () => {
    expect(blocking('instagram', { width: 1920, height: 1920 })).toEqual([]);
    expect(blocking('instagram', { width: 1921, height: 1920 })).toEqual(['Instagram takes up to 1920 pixels wide.']);
    expect(blocking('x', { width: 1921, height: 1920 })).toEqual([]);
    expect(issuesOf('x', { width: 1921, height: 1920 })).toContainEqual({ level: 'warn', text: 'X will scale it down.', media: true, fixable: true });
  });

  it('TikTok needs 360 pixels on the short side', () => {
    expect(blocking('tiktok', { width: 360, height: 640 })).toEqual([]);
    expect(blocking('tiktok', { width: 359, height: 640 })).toEqual(['TikTok needs at least 360 pixels on the short side.']);
  });
});

describe('the words each platform takes', () => {
  it('counts hashtags and mentions as the back end does for Instagram, and written hashtags for YouTube', () => {
    expect(blocking('instagram', null, { caption: '#'.repeat(30) + '@'.repeat(20) })).toEqual([]);
    expect(blocking('instagram', null, { caption: '#'.repeat(31) + '@'.repeat(21) })).toEqual(['Instagram allows 30 hashtags at most.']);
    expect(blocking('instagram', null, { caption: '#'.repeat(30) + ' a@b'.repeat(21) })).toEqual(['Instagram allows 20 mentions at most.']);
    const tags = (n: number) => Array.from({ length: n }, (_, i) => `#t${i}`).join(' ');
    expect(blocking('youtube', null, { caption: tags(60) })).toEqual([]);
    expect(blocking('youtube', null, { caption: tags(61) })).toEqual(['YouTube allows 60 hashtags at most.']);
    // A number sign inside a word is no hashtag on YouTube.
    expect(blocking('youtube', null, { caption: tags(60) + ' a#b' })).toEqual([]);
  });

  // platform, request, refusal
  const words: [string, Platform, PostRequest, string | null][] = [
    ['a YouTube title of spaces only', 'youtube', { title: '   ' }, 'YouTube needs a title.'],
    ['a YouTube title with spaces around 100 characters', 'youtube', { title: `  ${'a'.repeat(100)}  ` }, null],
    ['a YouTube title of 120 characters', 'youtube', { title: 'a'.repeat(120) }, 'The title is 20 characters too long for YouTube.'],
    ['a YouTube title with <', 'youtube', { title: 'a <b>' }, "YouTube doesn't allow < or > in titles and descriptions."],
    ['a YouTube description with >', 'youtube', { caption: 'a > b' }, "YouTube doesn't allow < or > in titles and descriptions."],
    ['YouTube tags measuring 500', 'youtube', { tags: ['a'.repeat(248), 'b c'.repeat(83)] }, null],
    ['YouTube tags measuring 501', 'youtube', { tags: ['a'.repeat(249), 'b c'.repeat(83)] }, 'The tags add up to more than 500 characters.'],
    ['YouTube without privacy', 'youtube', { privacy: '' }, 'Choose who can watch it on YouTube.'],
    ['YouTube with a privacy in the wrong case', 'youtube', { privacy: 'Public' }, 'Choose who can watch it on YouTube.'],
    ['YouTube unlisted', 'youtube', { privacy: 'unlisted' }, null],
    ['a TikTok draft without privacy', 'tiktok', { privacy: '', draft: true }, null],
    ['a TikTok post without privacy', 'tiktok', { privacy: '' }, 'Choose who can watch it on TikTok.'],
    ['private branded content on TikTok', 'tiktok', { privacy: 'SELF_ONLY', brandContent: true }, "Branded content can't be private on TikTok."],
    ['a private branded TikTok draft', 'tiktok', { privacy: 'SELF_ONLY', brandContent: true, draft: true }, null],
    ['LinkedIn without privacy', 'linkedin', { privacy: '' }, null],
    ['LinkedIn with connections', 'linkedin', { privacy: 'CONNECTIONS' }, null],
    ['LinkedIn with a lower-case privacy', 'linkedin', { privacy: 'public' }, 'Choose who can see it on LinkedIn.'],
  ];
  it.each(words)('%s', (_name, p, request, refusal) => {
    expect(blocking(p, null, request)).toEqual(refusal ? [refusal] : []);
  });

  it('measures YouTube tags as joined by commas with quoted tags that hold a space', () => {
    expect(tagMeasure(['a b', 'c'])).toBe(7);
    expect(tagMeasure([])).toBe(0);
  });

  it('counts an X link as 23 characters, and the title when there is no caption', () => {
    const link = 'https://example.com/' + 'p'.repeat(40);
    expect(link).toHaveLength(60);
    expect(weightedLength('a'.repeat(210) + link)).toBe(233);
    // 300 code points weigh less than 280, but the back end counts code points.
    expect(blocking('x', null, { caption: 'a'.repeat(240) + link })).toEqual(['The post is 20 characters too long for X.']);
    expect(blocking('x', null, { title: 'a'.repeat(281) })).toEqual(['The post is 1 characters too long for X.']);
  });

  it('asks a branded TikTok post to say what it promotes', () => {
    const promoted = (r: PostRequest) => checkPost('tiktok', null, { ...base.tiktok, ...r }, ctx, true).map((i) => i.text);
    expect(promoted({})).toEqual(['Choose your brand, branded content or both.']);
    expect(promoted({ brandOrganic: true })).toEqual([]);
    expect(promoted({ draft: true })).toEqual([]);
  });

  it('tells the user to keep Mirvane open where it posts at the time itself', () => {
    const info = (p: Platform) => issuesOf(p, null, { publishAt: NOW + 3600 }).filter((i) => i.level === 'info').map((i) => i.text);
    expect(info('tiktok')).toEqual(['Mirvane posts it at that time, so leave Mirvane open.']);
    expect(info('youtube')).toEqual([]);
    expect(info('facebook')).toEqual([]);
    expect(blocking('youtube', null, { publishAt: NOW + 600 })).toEqual(['Pick a time at least 15 minutes from now.']);
  });
});

describe('file advice', () => {
  it('a 2-second clip is too short for TikTok, a 700-second one too long and not fixable', () => {
    expect(issuesOf('tiktok', { duration: 2 })).toEqual([{ level: 'block', text: 'TikTok needs at least 3 seconds.', media: true, fixable: false }]);
    expect(issuesOf('tiktok', { duration: 700 })).toEqual([{ level: 'block', text: 'TikTok takes up to 10 minutes. Trim it to fit.', media: true, fixable: false }]);
  });

  it('holds TikTok to the account’s own longest duration when it is shorter', () => {
    const c = { now: NOW, accountMaxDuration: 180 };
    expect(blocking('tiktok', { duration: 180 }, {}, c)).toEqual([]);
    expect(blocking('tiktok', { duration: 181 }, {}, c)).toEqual(['TikTok takes up to 3 minutes. Trim it to fit.']);
    expect(blocking('tiktok', { duration: 600 }, {}, { now: NOW, accountMaxDuration: 900 })).toEqual([]);
  });

  it('a square video on TikTok and Instagram only warns', () => {
    for (const p of ['tiktok', 'instagram'] as const) {
      expect(issuesOf(p, { width: 1080, height: 1080 })).toEqual([{ level: 'warn', text: `${p === 'tiktok' ? 'TikTok' : 'Instagram'} looks best vertical (9:16).`, media: true, fixable: true }]);
    }
  });

  it('YouTube tells of Shorts and of long videos', () => {
    const notes = (f: Partial<FileFacts>) => issuesOf('youtube', f).map((i) => [i.level, i.text]);
    expect(notes({ duration: 180 })).toEqual([['info', 'Vertical and under three minutes: YouTube will show it as a Short.']]);
    expect(notes({ duration: 181 })).toEqual([]);
    expect(notes({ width: 1920, height: 1080, duration: 60 })).toEqual([]);
    expect(notes({ duration: 901 })).toEqual([['warn', 'Videos over 15 minutes need a verified YouTube account.']]);
  });

  // facts, fixable, or null when it is a Reel
  const reels: [string, Partial<FileFacts>, boolean | null][] = [
    ['a vertical 1080 x 1920 of 90 s', { duration: 90 }, null],
    ['exactly 540 x 960 for 3 s', { width: 540, height: 960, duration: 3 }, null],
    ['539 pixels wide', { width: 539, height: 960 }, true],
    ['landscape', { width: 1920, height: 1080 }, true],
    ['91 seconds long', { duration: 91 }, false],
    ['of unknown length', { duration: undefined }, false],
  ];
  it.each(reels)('a Facebook Reel %s', (_name, facts, fixable) => {
    const issues = issuesOf('facebook', facts, { asReel: true }).filter((i) => i.text.startsWith('Facebook Reels'));
    expect(issues).toEqual(fixable === null ? [] : [{ level: 'block', text: 'Facebook Reels must be vertical and 3 to 90 seconds long.', media: true, fixable }]);
  });

  it('checks only the words when the file could not be probed', () => {
    expect(checkPost('tiktok', null, { privacy: '' }, ctx)).toEqual([{ level: 'block', text: 'Choose who can watch it on TikTok.', media: false, fixable: false }]);
    expect(blocks(checkPost('x', null, {}, ctx))).toBe(false);
  });
});

describe('formatDuration', () => {
  it.each([
    [0.5, '0.5 seconds'],
    [1, '1 second'],
    [59, '59 seconds'],
    [60, '1 minute'],
    [140, '2 minutes 20 seconds'],
    [600, '10 minutes'],
    [3600, '1 hour'],
    [3661, '1 hour 1 minute'],
    [43200, '12 hours'],
  ])('%d seconds read "%s"', (seconds, words) => {
    expect(formatDuration(seconds)).toBe(words);
  });
});
