import { describe, expect, it } from 'vitest';
import { buildRequest, parseHashtags, type SharedWords } from './request';

const words = (over: Partial<SharedWords> = {}): SharedWords => ({ title: '  Porto  ', caption: ' Sunset ', hashtags: '', publishAt: null, ...over });
const cover = { index: 1, duration: 20 };

describe('the request each platform receives', () => {
  it('puts typed hashtags after a blank line on TikTok and as tags without "#" on YouTube', () => {
    const typed = words({ hashtags: '#travel, porto' });
    expect(buildRequest('tiktok', typed, {}, cover)).toMatchObject({ caption: 'Sunset\n\n#travel #porto', tags: [] });
    expect(buildRequest('youtube', typed, {}, cover)).toMatchObject({ caption: 'Sunset', tags: ['travel', 'porto'] });
    expect(buildRequest('x', words({ caption: ' ', hashtags: 'a' }), {}, cover).caption).toBe('#a');
  });

  it('fills every field the back end reads, with the defaults where nothing was chosen', () => {
    expect(buildRequest('youtube', words(), {}, cover)).toEqual({
      title: 'Porto',
      caption: 'Sunset',
      tags: [],
      privacy: 'public',
      coverMs: 3000,
      categoryId: '22',
      madeForKids: false,
      draft: false,
      disableComment: false,
      disableDuet: false,
      disableStitch: false,
      brandContent: false,
      brandOrganic: false,
      shareToFeed: true,
      asReel: false,
    });
  });

  it.each([
    ['youtube', 'public'],
    ['linkedin', 'PUBLIC'],
    ['tiktok', ''],
    ['x', ''],
  ] as const)('%s without a chosen privacy sends "%s"', (platform, privacy) => {
    expect(buildRequest(platform, words(), {}, cover).privacy).toBe(privacy);
  });

  it('carries the schedule, the playlist, the own caption, the account’s stitch setting and YouTube’s thumbnail only', () => {
    const r = buildRequest('youtube', words({ publishAt: 1_800_000_000 }), { ownCaption: ' Mine ', playlistId: 'PL1' }, { ...cover, thumbnail: '/c/t.jpg' });
    expect(r).toMatchObject({ publishAt: 1_800_000_000, caption: 'Mine', playlistId: 'PL1', thumbnail: '/c/t.jpg' });
    expect(buildRequest('tiktok', words(), {}, { ...cover, thumbnail: '/c/t.jpg' }, true)).not.toHaveProperty('thumbnail');
    expect(buildRequest('tiktok', words(), {}, cover, true).disableStitch).toBe(true);
    expect(buildRequest('tiktok', words(), { disableStitch: false }, cover, true).disableStitch).toBe(false);
  });

  it('splits hashtags at spaces and commas and drops empty ones', () => {
    expect(parseHashtags(' #a,,b  #  c#d ')).toEqual(['a', 'b', 'c#d']);
  });
});
