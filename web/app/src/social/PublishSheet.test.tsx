// @vitest-environment happy-dom
import { createProject, type Project } from '@mirvane/engine';
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { createBackend } from '../backend/facade';
import { createSocial } from '../backend/social';
import type { Call } from '../backend/testing';
import type { JobView, MediaInfo, Platform, SocialAccount, Target } from '../backend/types';
import type { ExportProgressCallback } from '../export/driver';
import { PublishSheet, type FitDeps } from './PublishSheet';
import { accountOn as account, click, flush, job, later, socialTransport, useDomRoot } from './social.test-helper';
import { createSocialStore } from './store';

const dom = useDomRoot();

const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('button')];
const button = (label: string) => buttons().find((b) => b.textContent === label) ?? null;
const mainButton = () => document.querySelector<HTMLButtonElement>('.m-sheet__foot .m-btn--primary')!;
function setValue(el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) {
  act(() => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}
const field = (label: string) => document.querySelector<HTMLInputElement>(`[aria-label="${label}"]`)!;
const panel = () => document.querySelector<HTMLElement>('[role="tabpanel"]')!;
const tab = (name: string) => [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent!.startsWith(name)) ?? null;
const openTab = (name: string) => click(tab(name));
const switchNamed = (label: string) =>
  [...document.querySelectorAll<HTMLInputElement>('input[role="switch"]')].find((s) => s.closest('label')!.textContent!.startsWith(label)) ?? null;
const targets = () => [...document.querySelectorAll<HTMLInputElement>('fieldset[aria-label="Post to"] input[type="checkbox"]')];

const media = (path: string, over: Partial<MediaInfo> = {}): MediaInfo => ({
  path, name: path, kind: 'video', hash: 'h', size: 1000, duration: 20, hasAudio: true,
  width: 1080, height: 1920, fps: { num: 30, den: 1 }, codec: 'h264', ...over,
});
const NOW_MS = 1_800_000_000_000;

type Mount = {
  accounts: SocialAccount[];
  platforms?: Platform[];
  answers?: Record<string, (call: Call) => unknown>;
  probe?: Partial<MediaInfo> | 'fails';
  fit?: FitDeps;
};

async function mount({ accounts, platforms = ['youtube', 'tiktok'], answers = {}, probe = {}, fit }: Mount) {
  const fake = socialTransport({ accounts }, {
    social_options: () => ({}),
    probe_media: (call) => {
      const paths = (call.args as { paths: string[] }).paths;
      return probe === 'fails' ? Promise.reject({ code: 'ffprobe', message: 'No.' }) : [{ ok: media(paths[0]!, probe) }];
    },
    filmstrip: (call) => Array.from({ length: 10 }, (_, i) => `/cache/strip-${(call.args as { height: number }).height}-${i}.jpg`),
    ...answers,
  });
  const social = createSocialStore(createSocial(fake.transport));
  const backend = { ...createBackend(fake.transport, { mediaBase: null }), ...createSocial(fake.transport) };
  const closed: number[] = [];
  const posts: number[] = [];
  dom.render(
    <PublishSheet
      deps={{ social, backend, now: () => NOW_MS, fit, showPosts: () => posts.push(1) }}
      file="/v/Trip.mp4"
      platforms={platforms}
      onClose={() => closed.push(1)}
    />,
  );
  await flush();
  const sent = () => fake.calls.filter((c) => c.command === 'social_publish').map((c) => c.args as { file: string; targets: Target[] });
  return { fake, sent, closed, posts };
}

const publishedJob = (id: string, over: Partial<JobView> = {}): JobView =>
  job({ id, account: 'x:1', platform: 'x', title: '', size: 10, ...over });

describe('the publish sheet', () => {
  it('holds the button until every platform is ready, then sends exactly the checked requests', async () => {
    const { sent } = await mount({
      accounts: [account('youtube', 'Ann'), account('tiktok', 'Ann T'), account('x', 'Ann X')],
      answers: { social_publish: () => [publishedJob('u1'), publishedJob('u2')] },
    });
    // X was not chosen in the export dialog, so its account starts unselected.
    expect(mainButton().textContent).toBe('Publish to 2 accounts');
    expect(mainButton().disabled).toBe(true);
    expect(tab('YouTube')!.textContent).toContain('Needs a change');
    expect(panel().textContent).toContain('YouTube needs a title.');
    await openTab('TikTok');
    expect(panel().textContent).toContain('Choose who can watch it on TikTok.');

    setValue(field('Title'), ' Porto ');
    setValue(field('Caption'), 'Sunset');
    setValue(field('Hashtags'), '#travel, porto');
    setValue(field('Who can watch') as unknown as HTMLSelectElement, 'SELF_ONLY');
    expect(panel().textContent).toContain('Ready for TikTok.');
    expect(tab('YouTube')!.textContent).toContain('Ready');
    expect(mainButton().disabled).toBe(false);

    // The fourth frame as the cover: its time and, for YouTube, its large picture as the thumbnail.
    await click(document.querySelector('[aria-label="Frame 4"]'));
    await click(mainButton());
    await flush();
    expect(sent()).toHaveLength(1);
    expect(sent()[0]).toMatchObject({
      file: '/v/Trip.mp4',
      targets: [
        {
          account: 'youtube:1',
          request: { title: 'Porto', caption: 'Sunset', tags: ['travel', 'porto'], privacy: 'public', coverMs: 7000, thumbnail: '/cache/strip-720-3.jpg' },
        },
        { account: 'tiktok:1', request: { title: 'Porto', caption: 'Sunset\n\n#travel #porto', tags: [], privacy: 'SELF_ONLY', coverMs: 7000 } },
      ],
    });
    expect(sent()[0]!.targets[1]!.request.thumbnail).toBeUndefined();
    expect(sent()[0]!.targets.some((t) => 'file' in t)).toBe(false);
  });

  it('names the one account, and cannot choose one that needs reconnecting', async () => {
    await mount({ accounts: [account('x', 'Ann X'), account('youtube', 'Ann', { needsReconnect: true })] });
    expect(mainButton().textContent).toBe('Choose where to post');
    expect(mainButton().disabled).toBe(true);
    const boxes = targets();
    expect(boxes[1]!.disabled).toBe(true);
    expect(boxes[1]!.closest('label')!.title).toBe('Connect this account again in Accounts');
    await click(boxes[0]!);
    expect(mainButton().textContent).toBe('Publish to Ann X');
  });

  it('keeps the sheet and shows the message when publishing fails', async () => {
    const { sent } = await mount({
      accounts: [account('x', 'Ann X')],
      platforms: ['x'],
      answers: { social_publish: () => Promise.reject({ code: 'not_found', message: 'That file is missing.' }) },
    });
    await click(mainButton());
    await flush();
    expect(sent()).toHaveLength(1);
    expect(document.querySelector('.m-sheet__foot [role="alert"]')!.textContent).toBe('That file is missing.');
    expect(document.querySelector('[aria-label="Publish"]')).not.toBeNull();
    expect(mainButton().disabled).toBe(false);
  });

  type FieldCase = {
    name: string;
    platform: Platform;
    options?: unknown;
    act: () => void | Promise<void>;
    request: Record<string, unknown>;
    absent?: string[];
  };
  const select = (label: string, value: string) => () => setValue(field(label) as unknown as HTMLSelectElement, value);
  const flip = (label: string) => () => click(switchNamed(label));
  it.each<FieldCase>([
    {
      name: 'YouTube privacy, category, playlist, children and no thumbnail',
      platform: 'youtube',
      options: { categories: [{ id: '10', name: 'Music' }, { id: '22', name: 'People and blogs' }], playlists: [{ id: 'PL1', name: 'Trips' }] },
      act: async () => {
        setValue(field('Title'), 'Trip');
        select('Who can watch', 'unlisted')();
        select('Category', '10')();
        select('Playlist', 'PL1')();
        await click(button('Yes'));
        await flip('Use the cover as the thumbnail')();
      },
      request: { privacy: 'unlisted', categoryId: '10', playlistId: 'PL1', madeForKids: true },
      absent: ['thumbnail'],
    },
    {
      name: 'a TikTok draft, with what the account switched off',
      platform: 'tiktok',
      options: { nickname: 'annt', privacyOptions: ['SELF_ONLY'], commentDisabled: true, duetDisabled: false, stitchDisabled: false, maxDuration: 600 },
      act: async () => {
        expect(panel().textContent).toContain('Posting as annt');
        expect(panel().textContent).toContain('Until TikTok approves Mirvane, posts are visible only to you.');
        expect(switchNamed('Comments')!.disabled).toBe(true);
        expect(switchNamed('Comments')!.checked).toBe(false);
        await flip('Duet')();
        await flip('Send to my TikTok inbox as a draft')();
        expect(field('Who can watch')).toBeNull();
      },
      request: { draft: true, disableComment: true, disableDuet: true, disableStitch: false, privacy: '' },
    },
    {
      name: 'TikTok branded content',
      platform: 'tiktok',
      act: async () => {
        select('Who can watch', 'PUBLIC_TO_EVERYONE')();
        await flip('It promotes a brand, product or service')();
        expect(panel().textContent).toContain('Choose your brand, branded content or both.');
        await flip('Branded content')();
        expect(panel().textContent).toContain("TikTok's Music Usage Confirmation and Branded Content Policy.");
      },
      request: { brandContent: true, brandOrganic: false, privacy: 'PUBLIC_TO_EVERYONE' },
    },
    {
      name: 'Instagram out of the feed, counting its hashtags as Instagram does',
      platform: 'instagram',
      act: async () => {
        setValue(field('Caption'), 'Porto##');
        setValue(field('Hashtags'), 'a b');
        expect(panel().querySelector('.m-publish__counter')!.textContent).toBe('14 / 2,200 · 4 hashtags');
        await flip('Also show it in the feed')();
      },
      request: { shareToFeed: false, privacy: '', caption: 'Porto##\n\n#a #b' },
    },
    { name: 'a Facebook Reel', platform: 'facebook', act: flip('Post as a Reel'), request: { asReel: true } },
    { name: 'LinkedIn for connections', platform: 'linkedin', act: select('Who can see it', 'CONNECTIONS'), request: { privacy: 'CONNECTIONS' } },
    {
      name: 'an own caption for X, started from the shared one',
      platform: 'x',
      act: async () => {
        setValue(field('Caption'), 'Shared');
        await flip('Own caption for X')();
        expect((field('Caption for X') as unknown as HTMLTextAreaElement).value).toBe('Shared');
        setValue(field('Caption for X') as unknown as HTMLTextAreaElement, 'Only on X https://example.com/a-very-long-address');
        expect(panel().textContent).toContain('33 / 280');
      },
      request: { caption: 'Only on X https://example.com/a-very-long-address' },
    },
  ])('sends $name', async ({ platform, options, act: change, request, absent = [] }) => {
    const { sent } = await mount({
      accounts: [account(platform, 'Ann')],
      platforms: [platform],
      answers: { social_options: () => options ?? {}, social_publish: () => [] },
    });
    await change();
    expect(mainButton().disabled).toBe(false);
    await click(mainButton());
    await flush();
    const got = sent()[0]!.targets[0]!.request;
    expect(got).toMatchObject(request);
    for (const key of absent) expect(got).not.toHaveProperty(key);
  });

  it('offers to connect the set-up platforms without an account, and names the ones not set up', async () => {
    let answer!: (accounts: SocialAccount[]) => void;
    const { fake } = await mount({
      accounts: [account('x', 'Ann X')],
      platforms: ['x'],
      answers: {
        social_providers: () => [
          { platform: 'x', name: 'X', configured: true },
          { platform: 'tiktok', name: 'TikTok', configured: true },
          { platform: 'youtube', name: 'YouTube', configured: false },
        ],
        social_connect: () => new Promise((resolve) => (answer = resolve)),
      },
    });
    const targetsText = document.querySelector('fieldset[aria-label="Post to"]')!.textContent!;
    expect(targetsText).toContain('YouTube, Instagram, Facebook, LinkedIn: not set up yet');
    expect(button('Connect X')).toBeNull();
    await click(button('Connect TikTok'));
    expect(fake.calls.filter((c) => c.command === 'social_connect').map((c) => c.args)).toEqual([{ platform: 'tiktok' }]);
    expect(button('Waiting for the browser')!.disabled).toBe(true);
    await act(async () => answer([]));
    await flush();
    expect(button('Connect TikTok')).not.toBeNull();
  });

  it('falls back to its own choices when the platform’s options are not what it expects', async () => {
    const { sent } = await mount({
      accounts: [account('youtube', 'Ann'), account('tiktok', 'Ann T')],
      answers: { social_options: () => ({ categories: 'many', privacyOptions: [1, 2], maxDuration: '10' }), social_publish: () => [] },
    });
    expect([...(field('Category') as unknown as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(['People and blogs']);
    setValue(field('Title'), 'Trip');
    await openTab('TikTok');
    expect([...(field('Who can watch') as unknown as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(['Choose', 'Everyone', 'Friends', 'Followers', 'Only me']);
    select('Who can watch', 'FOLLOWER_OF_CREATOR')();
    await click(mainButton());
    await flush();
    expect(sent()[0]!.targets.map((t) => [t.request.categoryId, t.request.privacy])).toEqual([
      ['22', 'public'],
      ['22', 'FOLLOWER_OF_CREATOR'],
    ]);
  });

  it('asks for each chosen YouTube or TikTok account’s options once', async () => {
    const { fake } = await mount({ accounts: [account('youtube', 'Ann'), account('tiktok', 'Ann T'), account('x', 'Ann X')] });
    await click(targets()[0]!);
    await click(targets()[0]!);
    await click(targets()[2]!);
    await flush();
    expect(fake.calls.filter((c) => c.command === 'social_options').map((c) => c.args)).toEqual([{ key: 'youtube:1' }, { key: 'tiktok:1' }]);
  });

  it('schedules from an hour after the quarter, and blocks YouTube less than fifteen minutes ahead', async () => {
    const { sent } = await mount({ accounts: [account('youtube', 'Ann'), account('tiktok', 'Ann T')], platforms: ['youtube'], answers: { social_publish: () => [] } });
    setValue(field('Title'), 'Trip');
    await click(button('Schedule'));
    const when = field('When to post');
    const d = new Date(NOW_MS);
    d.setSeconds(0, 0);
    d.setMinutes(d.getMinutes() - (d.getMinutes() % 15) + 60);
    expect(new Date(when.value).getTime()).toBe(d.getTime());
    expect(mainButton().textContent).toBe('Schedule to Ann');

    const inTen = new Date(NOW_MS + 10 * 60_000);
    const pad = (n: number) => String(n).padStart(2, '0');
    setValue(when, `${inTen.getFullYear()}-${pad(inTen.getMonth() + 1)}-${pad(inTen.getDate())}T${pad(inTen.getHours())}:${pad(inTen.getMinutes())}`);
    expect(panel().textContent).toMatch(/15 minutes/);
    expect(mainButton().disabled).toBe(true);

    setValue(when, '');
    expect(mainButton().disabled).toBe(true);

    setValue(when, `${inTen.getFullYear()}-${pad(inTen.getMonth() + 1)}-${pad(inTen.getDate())}T${pad(inTen.getHours() + 2)}:${pad(inTen.getMinutes())}`);
    await click(targets()[1]!);
    await openTab('TikTok');
    expect(panel().textContent).toContain('Mirvane posts it at that time, so leave Mirvane open.');
    select('Who can watch', 'SELF_ONLY')();
    expect(mainButton().textContent).toBe('Schedule to 2 accounts');
    await click(mainButton());
    await flush();
    const at = sent()[0]!.targets.map((t) => t.request.publishAt);
    expect(at[0]).toBeGreaterThan(NOW_MS / 1000 + 2 * 3600);
    expect(at[1]).toBe(at[0]);
  });

  it('shows a failed load of the accounts with a way to try again', async () => {
    let attempt = 0;
    const { fake } = await mount({
      accounts: [account('x', 'Ann X')],
      platforms: ['x'],
      answers: { social_accounts: () => (++attempt === 1 ? Promise.reject({ code: 'io', message: 'Mirvane couldn\'t read or write a file: denied' }) : [account('x', 'Ann X')]) },
    });
    const targetsBox = () => document.querySelector('fieldset[aria-label="Post to"]')!;
    expect(targetsBox().querySelector('[role="alert"]')!.textContent).toContain("Mirvane couldn't read or write a file: denied");
    expect(targets()).toEqual([]);
    await click(button('Try again'));
    await flush();
    expect(fake.calls.filter((c) => c.command === 'social_accounts')).toHaveLength(2);
    expect(targetsBox().querySelector('[role="alert"]')).toBeNull();
    expect(targets().map((t) => t.checked)).toEqual([true]);
    expect(mainButton().textContent).toBe('Publish to Ann X');
  });

  it('shows what the probe found, and runs no file checks when it failed', async () => {
    await mount({ accounts: [account('tiktok', 'Ann T')], platforms: ['tiktok'], probe: { duration: 2 } });
    expect(document.querySelector('.m-publish__facts')!.textContent).toMatch(/^1080 × 1920 · 2 seconds · \S/);
    expect(panel().textContent).toContain('TikTok needs at least 3 seconds.');
    dom.unmount();
    await mount({ accounts: [account('tiktok', 'Ann T')], platforms: ['tiktok'], probe: 'fails' });
    expect(document.querySelector('.m-publish__facts')).toBeNull();
    expect(panel().textContent).not.toContain('needs at least');
  });
});

describe('making a file fit', () => {
  const project = createProject('Trip');
  function fitDeps(projectNow: Project | null = project) {
    type Run = { settings: { presetId: string }; output: string; jobId: string; progress: ExportProgressCallback; signal: AbortSignal; finish: (v: string | Error) => void };
    const runs: Run[] = [];
    const deps: FitDeps = {
      project: () => projectNow,
      run: (_p, settings, output, jobId, progress, signal) =>
        new Promise<string>((resolve, reject) =>
          runs.push({ settings, output, jobId, progress, signal, finish: (v) => (typeof v === 'string' ? resolve(v) : reject(v)) }),
        ),
    };
    return { deps, runs };
  }

  it('re-exports with the platform’s preset beside the file, follows its progress, then checks and sends the new version', async () => {
    const { deps, runs } = fitDeps();
    const { fake, sent } = await mount({
      accounts: [account('x', 'Ann X')],
      platforms: ['x'],
      probe: { fps: { num: 120, den: 1 } },
      fit: deps,
      answers: {
        social_sibling_path: () => '/v/Trip X.mp4',
        probe_media: (call) => {
          const path = (call.args as { paths: string[] }).paths[0]!;
          return [{ ok: media(path, path === '/v/Trip.mp4' ? { fps: { num: 120, den: 1 } } : {}) }];
        },
        social_publish: () => [],
      },
    });
    expect(panel().textContent).toContain('X takes up to 60 frames a second.');
    await click(button('Make it fit'));
    expect(fake.calls.find((c) => c.command === 'social_sibling_path')!.args).toEqual({ path: '/v/Trip.mp4', suffix: 'X', extension: 'mp4' });
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({ output: '/v/Trip X.mp4', jobId: `fit-x-${NOW_MS}`, settings: { presetId: 'x' } });

    act(() => runs[0]!.progress('encode', 0.5));
    expect(panel().textContent).toContain('Making a X version, 54%');
    expect(button('Make it fit')).toBeNull();
    expect(mainButton().disabled).toBe(true);

    await act(async () => runs[0]!.finish('/v/Trip X.mp4'));
    await flush();
    expect(panel().textContent).toContain('Using a version made for X: Trip X.mp4');
    expect(panel().textContent).not.toContain('frames a second');
    expect(mainButton().disabled).toBe(false);
    await click(mainButton());
    await flush();
    expect(sent()[0]!.targets[0]).toMatchObject({ account: 'x:1', file: '/v/Trip X.mp4' });
  });

  it('shows a failed re-export and does not offer it again', async () => {
    const { deps, runs } = fitDeps();
    await mount({ accounts: [account('x', 'Ann X')], platforms: ['x'], probe: { codec: 'hevc' }, fit: deps, answers: { social_sibling_path: () => '/v/Trip X.mp4' } });
    await click(button('Make it fit'));
    await act(async () => runs[0]!.finish(Object.assign(new Error(), { code: 'ffmpeg', message: 'The encoder stopped.' }) as never));
    await flush();
    expect(panel().querySelector('[role="alert"]')!.textContent).toBe('The encoder stopped.');
    expect(button('Make it fit')).toBeNull();
  });

  it('stops a re-export still running when the sheet closes, and keeps one that finished', async () => {
    const { deps, runs } = fitDeps();
    await mount({
      accounts: [account('tiktok', 'Ann T'), account('x', 'Ann X')],
      platforms: ['tiktok', 'x'],
      probe: { width: 1920, height: 600 },
      fit: deps,
      answers: { social_sibling_path: (call) => `/v/Trip ${(call.args as { suffix: string }).suffix}.mp4` },
    });
    await click(button('Make it fit'));
    await act(async () => runs[0]!.finish('/v/Trip TikTok.mp4'));
    await flush();
    expect(panel().textContent).toContain('Using a version made for TikTok');
    await openTab('X');
    await click(button('Make it fit'));
    expect(runs.map((r) => r.jobId)).toEqual([`fit-tiktok-${NOW_MS}`, `fit-x-${NOW_MS}`]);
    expect(runs[1]!.signal.aborted).toBe(false);

    await click(button('Cancel'));
    dom.unmount();
    expect(runs.map((r) => r.signal.aborted)).toEqual([false, true]);
  });

  it('starts no re-export when the sheet closes while the version’s name is found', async () => {
    const { deps, runs } = fitDeps();
    const named = later<string>();
    await mount({ accounts: [account('x', 'Ann X')], platforms: ['x'], probe: { codec: 'hevc' }, fit: deps, answers: { social_sibling_path: () => named.promise } });
    await click(button('Make it fit'));
    dom.unmount();
    await act(async () => named.resolve('/v/Trip X.mp4'));
    await flush();
    expect(runs).toEqual([]);
  });

  it.each<[string, Platform, Partial<MediaInfo>, Project | null, boolean]>([
    ['a fixable shape with a project open', 'tiktok', { width: 1920, height: 600 }, createProject('Trip'), true],
    ['only a warning that can be fixed', 'tiktok', { width: 1080, height: 1080 }, createProject('Trip'), true],
    ['a length no re-export can fix', 'tiktok', { duration: 700, codec: 'hevc' }, createProject('Trip'), false],
    ['no project open', 'x', { codec: 'hevc' }, null, false],
    ['nothing to fix', 'x', {}, createProject('Trip'), false],
  ])('offers "Make it fit" or not with %s (%s)', async (_name, platform, probe, open, offered) => {
    const { deps } = fitDeps(open);
    await mount({ accounts: [account(platform, 'Ann')], platforms: [platform], probe, fit: deps });
    expect(button('Make it fit') !== null).toBe(offered);
  });
});

describe('the publishing view', () => {
  it('follows the started jobs until every one is done', async () => {
    const { fake, closed, posts } = await mount({
      accounts: [account('x', 'Ann X')],
      platforms: ['x'],
      answers: { social_publish: () => [publishedJob('u1')] },
    });
    await click(mainButton());
    await flush();
    const title = () => document.querySelector('.m-sheet__title')!.textContent;
    expect(title()).toBe('Publishing');
    expect(document.body.textContent).toContain('It carries on if you close this, and picks up where it left off if Mirvane quits.');
    expect(document.querySelector('li[data-job="u1"]')!.textContent).toContain('Waiting to start');

    act(() => fake.emit('social-upload', publishedJob('u1', { state: 'uploading', sent: 5 })));
    expect(document.querySelector('li[data-job="u1"]')!.textContent).toContain('Uploading 50%');
    act(() => fake.emit('social-upload', publishedJob('u1', { state: 'done', sent: 10 })));
    expect(title()).toBe('Published');

    await click(button('See posts and insights'));
    expect(closed).toEqual([1]);
    expect(posts).toEqual([1]);
  });
});
