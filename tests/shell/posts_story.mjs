// The Posts screen as a user meets it in the program's real web view: two connected accounts and a
// posts cache placed in the data folder before the program starts, the screen opened, its totals,
// chart, best times, networks and table read back, a post's sheet opened, and a photograph of the
// screen, the chart and the table saved as <build folder>/posts-NN-<step>.png.
//
//   node posts_story.mjs <path of the test build's mirvane> <build folder>
//
// A build whose back end does not yet answer the posts cache commands (`social_posts`,
// `social_uploads`, `social_refresh`) has them answered inside the page from the same files, and
// the story says so; everything else goes to the program as usual.
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openProgram, startStory } from './harness.mjs';

const story = await startStory({ title: 'posts story', tempPrefix: 'mirvane-posts-', shotPrefix: 'posts', tools: ['ffmpeg'], timeoutMs: 290000 });
const { binary, root, dataDir, check, page, user, shotPath: shotName, drv } = story;
const social = join(dataDir, 'social');
mkdirSync(social, { recursive: true });

// The fixture: a YouTube channel with four videos and a TikTok profile with two, their numbers
// taken over the last weeks, both read a minute ago so that opening the screen asks for nothing.
const NOW = Math.floor(Date.now() / 1000);
const D = 86_400;
const H = 3600;
const accounts = [
  { key: 'youtube:UCstory', platform: 'youtube', remoteId: 'UCstory', name: 'Ada Travels', handle: '@adatravels', kind: 'channel', connectedAt: NOW - 60 * D, needsReconnect: false },
  { key: 'tiktok:ada', platform: 'tiktok', remoteId: 'ada', name: 'ada.moves', handle: '@ada.moves', kind: 'profile', connectedAt: NOW - 60 * D, needsReconnect: false },
];
// A history rising towards `total` views over `days` days after publishing, one snapshot a day.
function history(publishedAt, total, days, extra = () => ({})) {
  const out = [];
  for (let d = 1; d <= days && publishedAt + d * D < NOW; d++) {
    const views = Math.round(total * (1 - 0.7 ** d));
    out.push({ at: publishedAt + d * D, views, likes: Math.round(views * 0.06), comments: Math.round(views * 0.008), ...extra(views) });
  }
  return out;
}
const post = (platform, account, id, title, ago, total, more = {}) => {
  const publishedAt = NOW - Math.round(ago);
  return {
    key: `${platform}:${id}`, platform, account, remoteId: id, title, url: `https://example.com/${id}`, publishedAt,
    vertical: platform === 'tiktok', fromMirvane: more.fromMirvane ?? false,
    history: history(publishedAt, total, 40, platform === 'youtube' ? (v) => ({ watchMinutes: Math.round(v * 1.7) }) : (v) => ({ shares: Math.round(v * 0.02) })),
  };
};
const posts = [
  post('youtube', 'youtube:UCstory', 'v1', 'Porto in one day', 3 * D + 5 * H, 18_400, { fromMirvane: true }),
  post('youtube', 'youtube:UCstory', 'v2', 'Night train to Lisbon', 12 * D + 2 * H, 9_800),
  post('youtube', 'youtube:UCstory', 'v3', 'Packing light', 26 * D, 4_200),
  post('youtube', 'youtube:UCstory', 'v4', 'Sintra by bike', 45 * D, 7_100),
  post('tiktok', 'tiktok:ada', 't1', 'Sunset at the river', 6 * D + 8 * H, 32_000, { fromMirvane: true }),
  post('tiktok', 'tiktok:ada', 't2', '', 19 * D, 2_600),
];
const cache = { posts, refreshed: { 'youtube:UCstory': NOW - 60, 'tiktok:ada': NOW - 60 }, notes: {} };
writeFileSync(join(social, 'accounts.json'), JSON.stringify(accounts, null, 2));
writeFileSync(join(social, 'posts.json'), JSON.stringify(cache, null, 2));
writeFileSync(join(social, 'uploads.json'), '[]');

// Photographs one element, found by a CSS selector: the view is photographed with the element
// scrolled into sight and cut to its box with ffmpeg (the driver's own element photograph comes
// out black in this web view).
async function elementShot(selector, name) {
  const box = (await page(`(s) => {
      const el = document.querySelector(s);
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const r = el.getBoundingClientRect();
        const k = devicePixelRatio;
        done({ x: Math.max(0, Math.floor(r.left * k)), y: Math.max(0, Math.floor(r.top * k)), w: Math.floor(r.width * k), h: Math.floor(r.height * k) });
      })));
    }`, selector)).ok;
  if (!box || box.w < 2 || box.h < 2) return false;
  const whole = join(root, 'whole.png');
  await drv.screenshot(whole);
  const w = box.w - (box.w % 2);
  const h = box.h - (box.h % 2);
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', whole, '-vf', `crop=${w}:${h}:${box.x}:${box.y}`, '-frames:v', '1', '-y', shotName(name)], { timeout: 30000 });
  return r.status === 0;
}

async function main() {
  await openProgram(drv, binary);

  // The posts cache is the program's own, read from the fixture's posts.json.
  check('the program reads the fixture cache', (await page(`() => window.__MIRVANE__.invoke('social_posts', {}).then((c) => c.posts.length)`)).ok === 6);
  check('the program keeps the two connected accounts', (await page(`() => window.__MIRVANE__.invoke('social_accounts', {}).then((a) => a.map((x) => x.key))`)).ok?.length === 2);

  // The File menu's "Posts and insights" goes to the screen the same way.
  await page(`() => { window.__mirvaneTest.app.nav.go('posts'); return true; }`);
  // The screen's code loads on first use: wait for the table to fill.
  let r = await drv.until(`() => document.querySelectorAll('.m-posts-table tbody tr').length || null`, { timeoutMs: 60000 });
  check('the Posts screen lists the six posts', r === 6, r);

  const facts = (await page(`() => ({
    title: document.querySelector('.m-posts__title')?.textContent,
    fresh: document.querySelector('.m-posts__fresh')?.textContent,
    tiles: Array.from(document.querySelectorAll('.m-posts__body .m-posts-tile')).map((t) => t.querySelector('.m-posts-tile__label').textContent),
    views: document.querySelector('.m-posts-tile[data-metric="views"] .m-posts-tile__value')?.textContent,
    chart: document.querySelector('.m-posts-chart svg')?.getAttribute('aria-label'),
    chartWidth: document.querySelector('.m-posts-chart svg')?.getBoundingClientRect().width,
    line: document.querySelector('.m-posts-chart__line')?.getAttribute('d')?.length ?? 0,
    best: Array.from(document.querySelectorAll('.m-posts-best li')).map((li) => li.textContent),
    networks: Array.from(document.querySelectorAll('.m-posts-networks li')).map((li) => li.dataset.platform),
    rows: Array.from(document.querySelectorAll('.m-posts-table tbody tr')).map((tr) => tr.dataset.post),
    mirvane: document.querySelectorAll('.m-posts-tag').length,
    trends: document.querySelectorAll('.m-posts-trend polyline').length,
  })`)).ok;
  check('the top bar names the screen and how fresh the numbers are', facts?.title === 'Posts and insights' && /^Updated (just now|\d+ min ago)$/.test(facts?.fresh ?? ''), facts);
  check('there is a tile for each metric, watch time included', JSON.stringify(facts?.tiles) === JSON.stringify(['Views', 'Watch time', 'Likes', 'Comments', 'Shares']), facts?.tiles);
  check('the views tile shows a total in the short number form', /^\d+(\.\d)?K$/.test(facts?.views ?? ''), facts?.views);
  check('the chart covers the last 30 days at the width of its column', facts?.chart === 'Views each day for the last 30 days' && facts.chartWidth >= 200 && facts.line > 0, facts);
  check('three best times are named', facts?.best.length === 3, facts?.best);
  check('both networks have a bar', facts?.networks.length === 2, facts?.networks);
  check('the table lists the newest post first', JSON.stringify(facts?.rows) === JSON.stringify(['youtube:v1', 'tiktok:t1', 'youtube:v2', 'tiktok:t2', 'youtube:v3', 'youtube:v4']), facts?.rows);
  check('posts made in Mirvane are tagged and every post has a trend line', facts?.mirvane === 2 && facts?.trends === 6, facts);

  await drv.screenshot(shotName('screen'));
  check('the chart is photographed', await elementShot('section[aria-label="Views each day"]', 'chart'));
  check('the table is photographed', await elementShot('.m-posts-table', 'table'));

  check('a row opens its post sheet', await user.click('//tr[@data-post="youtube:v2"]//span[contains(@class,"m-posts-table__title")]'));
  r = await drv.until(`() => document.querySelector('[role="dialog"]')?.getAttribute('aria-label')`);
  check('the sheet is titled by the post', r === 'Night train to Lisbon', r);
  r = (await page(`() => document.querySelector('.m-posts-sheet__compare')?.textContent ?? null`)).ok;
  check('the sheet compares the post with the channel\'s usual', typeof r === 'string' && r.endsWith('at this age'), r);
  await drv.screenshot(shotName('post-sheet'));

  await drv.endSession();
}

await story.run(main);
