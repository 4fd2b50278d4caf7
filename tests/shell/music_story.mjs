// Free music found by its mood in the program's real web view: a new project in the simpler
// workspace, the Music drawer, "calm" typed into its search, the service's own calm tracks listed
// with their mood, tempo, author and library; one previewed (the program fetches its preview sound
// into its cache and plays it) and stopped, then added: downloaded, put under the clips at the start
// with its credit, and said so. The downloaded file is real audio of the track's length.
// Photographs go to <build folder>/music-NN-<step>.png.
//
// The service runs as scripts/run.sh runs it: on the plain http loopback address the build is
// configured with, naming its music files on that same origin, which the program trusts as its own
// site and no other plain http address.
//
//   node music_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { spawnSync } from 'node:child_process';
import { newProject, openProgram, poll, RECORD_SHOWN, startStory } from './harness.mjs';

const [binary] = process.argv.slice(2);
const story = await startStory({ title: 'music story', tempPrefix: 'mirvane-music-', shotPrefix: 'music',
  tools: ['ffprobe'], timeoutMs: 290000 });
const { check, page, user, shot, drv } = story;
// A question to the page: its answer, or null when it failed or the busy driver gave up waiting.
const ask = (fnSource, ...args) => page(fnSource, ...args).then((v) => v.ok ?? null, () => null);

const SEARCH = '//input[@placeholder="Mood, genre or title"]';
const row = (title) => `//*[@role="option"][.//span[contains(@class,"m-lib-row__title") and normalize-space(.)="${title}"]]`;
const rowAction = (title, label) => `${row(title)}//span[@data-action="${label}"]`;

async function main() {
  const opened = await openProgram(drv, binary);
  check('the program opens past the gate', opened.screen === 'home', opened);
  check('a new project opens the editor', await newProject(drv));
  // Every message the program shows from here on, as it shows it.
  await page(RECORD_SHOWN);

  check('the tool dock offers Music', await user.click('//div[contains(@class,"m-editor__tools")]//button[@data-tool="music"]'));
  check('the Music drawer has its search field', await user.keysTo(SEARCH, 'calm'));
  const titles = () => ask(`() => Array.from(document.querySelectorAll('[role="option"] .m-lib-row__title')).map((e) => e.textContent)`);
  const found = await poll(async () => {
    const t = await titles();
    return t && t.includes('Morning Haze') && t.includes('Slow Tide') ? t : null;
  }, { timeoutMs: 90000 });
  check('searching “calm” finds the service’s calm tracks', !!found, { titles: await titles() });
  const line = await ask(`(xpath) => document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
      .singleNodeValue?.querySelector('.m-lib-row__line')?.textContent ?? null`, row('Morning Haze'));
  check('its row shows mood, tempo, author and library', line === 'Calm, Ambient · 72 BPM · Mirvane · Mirvane', line);
  await shot('found');
  // As in scripts/run.sh: the site is plain http on the loopback address, and its music files and
  // previews lie on that same origin.
  const named = await ask(`async () => {
      const b = window.__mirvaneTest.backend;
      const site = await b.siteUrl();
      const r = await b.httpGetJson(site + '/api/stock/mirvane/search?q=calm&kind=audio&page=1&perPage=24');
      const items = Array.isArray(r.body?.items) ? r.body.items : [];
      return { site, urls: items.flatMap((i) => [i.previewSound, ...(i.downloads ?? []).map((d) => d.url)]) };
    }`);
  check('the service names its music on its own plain http loopback origin', !!named && /^http:\/\/127\.0\.0\.1:\d+$/.test(named.site)
    && named.urls.length > 0 && named.urls.every((u) => typeof u === 'string' && u.startsWith(`${named.site}/api/stock/mirvane/files/`)), named);

  // The preview: the program fetches the track's preview sound and plays it; the row then offers
  // to stop it.
  check('the row offers its preview', await user.click(rowAction('Morning Haze', 'Play Morning Haze')));
  // Playing: the web view's element has started the sound (its row shows the playing bars), not
  // only asked for it.
  const playing = await poll(async () => (await ask(`(xpath) => !!document.evaluate(xpath, document, null,
      XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.querySelector('.m-lib-row__bars')`, row('Morning Haze'))) || null,
  { timeoutMs: 60000 });
  check('the preview plays', playing === true, { shown: await ask('() => window.__shown') });
  check('the row offers to stop it', (await ask(`(xpath) => !!document.evaluate(xpath, document, null,
      XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue`, rowAction('Morning Haze', 'Stop Morning Haze'))) === true);
  await shot('previewing');
  check('the preview stops on a second press', await user.click(rowAction('Morning Haze', 'Stop Morning Haze')));
  const stopped = await poll(async () => (await ask(`(xpath) => !!document.evaluate(xpath, document, null,
      XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue`, rowAction('Morning Haze', 'Play Morning Haze'))) || null);
  check('the row offers to play again', stopped === true);

  // The add button: downloaded, put under the clips at the start, with its credit.
  check('the row offers to add it', await user.click(rowAction('Morning Haze', 'Add under your clips')));
  const said = await poll(async () => (await ask(`() => window.__shown.some((t) => t.includes('Morning Haze added under your clips.'))`)) || null,
    { timeoutMs: 90000 });
  check('the program says the track is under the clips', said === true, { shown: await ask('() => window.__shown') });
  const placed = await poll(() => ask(`() => {
      const p = window.__mirvaneTest.app.editor.get().project;
      const a = p.assets.find((x) => x.name === 'Morning Haze' && x.kind === 'audio' && !x.placeholder);
      const clip = a && p.tracks.filter((t) => t.kind === 'audio').flatMap((t) => t.clips).find((c) => c.assetId === a.id);
      return clip && a.credit ? { path: a.path, start: clip.start, credit: a.credit } : null;
    }`), { timeoutMs: 60000 });
  check('the track is a sound clip at the start with its credit', placed?.start === 0 && placed?.credit?.provider === 'mirvane'
    && placed?.credit?.attribution === 'Morning Haze by Mirvane', placed);
  const probe = placed ? spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name:format=duration', '-of', 'csv=p=0', placed.path],
    { encoding: 'utf8', timeout: 30000 }) : null;
  check('the downloaded file is the track’s audio', probe?.status === 0 && /pcm_s16le/.test(probe.stdout) && /^6\.0+$/m.test(probe.stdout),
    probe?.stdout ?? probe?.stderr);
  await shot('added');
}

await story.run(main);
