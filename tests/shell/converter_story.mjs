// The converter as a user meets it in the program's real web view: from Home to the converter,
// three small files chosen through the real GTK file chooser (answered with xdotool), a recipe,
// the queue running with its progress, one job cancelled while it runs (its partial output gone),
// the other two finished and accepted by ffprobe, and "Show in folder" reaching the desktop's file
// manager (a stand-in that owns its D-Bus name on the private session bus). A photograph of each
// step is saved as <build folder>/converter-NN-<step>.png.
//
//   node converter_story.mjs <path of the test build's mirvane> <build folder> <file manager stand-in>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { answerFileDialog, displayShot, makeClip, openProgram, poll, probeMedia, startStory, withText } from './harness.mjs';

const story = await startStory({ title: 'converter story', tempPrefix: 'mirvane-convert-', shotPrefix: 'converter',
  tools: ['xdotool', 'ffmpeg', 'ffprobe'], timeoutMs: 290000 });
const { binary, root, env, check, page, user, shot, shotPath, drv } = story;
const [standInProgram] = story.extra;
const media = join(root, 'media');
mkdirSync(media);
let standIn;

// What each job row of the queue shows, in order.
const jobRows = async () => (await page(`() => Array.from(document.querySelectorAll('[data-job]')).map((row) => ({
    name: row.querySelector('.m-conv__name')?.textContent ?? '',
    meta: Array.from(row.querySelectorAll('.m-conv__meta')).map((m) => m.textContent).join(' '),
    percent: Number(row.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')),
    buttons: Array.from(row.querySelectorAll('button')).map((b) => b.textContent.trim()),
  }))`)).ok ?? [];
const errorNotices = async () => (await page(
  `() => Array.from(document.querySelectorAll('.m-notice--error .m-notice__text')).map((n) => n.textContent)`)).ok ?? [];

// A clip with a moving test picture and a tone.
const clip = (name, seconds) => makeClip(join(media, name), { rate: 25, seconds });

async function main() {
  const clips = [clip('long take.mp4', 20), clip('short one.mp4', 3), clip('short two.mp4', 3)];
  const inputs = new Set(readdirSync(media));

  // The stand-in file manager holds its name before the program can ask for it.
  standIn = spawn(standInProgram, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let shown = '';
  standIn.stdout.on('data', (b) => { shown += b; });
  check('the stand-in file manager is on the bus', await poll(() => shown.includes('ready\n')) === true);

  await openProgram(drv, binary);
  let r;

  // Home, fresh: nothing recent yet.
  r = await drv.until(`() => document.querySelector('.m-app h1')?.textContent`);
  check('the program opens on Home', r === 'What are you making?', r);
  await shot('home');

  check('Home leads to the converter', await user.click(withText('Convert')));
  r = await drv.until(`() => !!document.querySelector('.m-conv')`);
  check('the converter screen is drawn', r === true, r);
  await shot('converter');

  // Three files, each through the native chooser: "Choose files" the first time, "Add" after.
  for (const [i, path] of clips.entries()) {
    await user.click(withText(i === 0 ? 'Choose files' : 'Add'));
    const answered = await answerFileDialog(env, 'Add media', path, {
      beforeAnswer: i === 0 ? () => displayShot(env, shotPath('file-chooser')) : undefined,
    });
    check(`the native file chooser took ${path.slice(media.length + 1)}`, answered);
    r = await drv.until(`(n) => document.querySelectorAll('[data-item]').length === n`, {}, i + 1);
    check(`the list holds ${i + 1} file(s)`, r === true, r);
  }
  r = await poll(async () => {
    const rows = (await page(`() => Array.from(document.querySelectorAll('[data-item] .m-conv__meta')).map((m) => m.textContent)`)).ok ?? [];
    return rows.length >= 3 && rows.every((t) => t && t !== 'Reading…') ? rows : false;
  }, { timeoutMs: 60000 });
  check('each file was read (its facts are shown)', Array.isArray(r), r);
  r = (await page(`() => Array.from(document.querySelectorAll('[data-item] .m-conv__name')).map((n) => n.textContent.trim())`)).ok;
  check('the files are listed in the order chosen', JSON.stringify(r) === JSON.stringify(['long take.mp4', 'short one.mp4', 'short two.mp4']), r);
  await shot('three-files');

  // The recipe: a smaller HEVC copy of each.
  await user.click('//button[contains(@class,"m-conv__preset")][.//span[normalize-space(.)="Smaller file"]]');
  r = await drv.until(`() => document.querySelector('.m-conv__preset.m-selected .m-conv__name')?.textContent`);
  check('the recipe is chosen', r === 'Smaller file', r);
  await shot('recipe');

  check('the main button starts three conversions', await user.click(withText('Convert 3 files')));
  r = await poll(async () => {
    const rows = await jobRows();
    return rows.length === 3 && rows[0].buttons.includes('Cancel') && rows[0].percent > 0 && rows[0].percent < 100 ? rows : false;
  }, { timeoutMs: 120000, everyMs: 100 });
  check('the long job shows progress while it runs', Array.isArray(r), r ?? (await jobRows()));
  await shot('progress');
  const rowsRunning = await jobRows();
  const longOutput = rowsRunning[0]?.name ?? '';
  const longStem = longOutput.replace(/\.[^.]+$/, '');
  const partial = readdirSync(media).filter((f) => !inputs.has(f) && f.startsWith(longStem) && f !== longOutput);
  check('the running job writes a partial output', longStem.length > 0 && partial.length === 1, { longOutput, files: readdirSync(media) });

  await user.click(`(//div[@data-job])[1]//button[normalize-space(.)="Cancel"]`);
  r = await poll(async () => ((await jobRows())[0]?.meta.includes('Cancelled') ? true : false));
  check('the long job is cancelled', r === true, await jobRows());
  r = await poll(() => readdirSync(media).every((f) => inputs.has(f) || !f.startsWith(longStem)));
  check('the cancelled job leaves nothing behind', r === true, readdirSync(media));
  await shot('cancelled');

  r = await poll(async () => {
    const rows = await jobRows();
    return rows.length === 3 && rows.slice(1).every((row) => row.buttons.includes('Show in folder')) ? rows : false;
  }, { timeoutMs: 180000 });
  check('the other two finish', Array.isArray(r), await jobRows());
  const done = (r || []).slice(1).map((row) => row.name);
  for (const name of done) {
    const facts = probeMedia(join(media, name));
    check(`ffprobe accepts ${name}: HEVC, 3 s`, facts?.video === 'hevc' && Math.abs(facts.duration - 3) < 0.15, facts);
  }
  const left = readdirSync(media).filter((f) => !inputs.has(f)).sort();
  check('the folder holds the originals and the two new files only', JSON.stringify(left) === JSON.stringify([...done].sort()), readdirSync(media));
  r = (await page(`() => document.querySelector('[data-testid="queue-status"]')?.textContent`)).ok;
  check('the queue says how many are done', r === '2 of 3 done', r);
  await shot('finished');

  // "Show in folder" asks the desktop's file manager to show the new file.
  await user.click(`(//div[@data-job])[2]//button[normalize-space(.)="Show in folder"]`);
  const uri = `file://${join(media, done[0] ?? '').split('/').map(encodeURIComponent).join('/')}`;
  r = await poll(() => shown.includes(`${uri}\n`));
  check('the file manager was asked to show the new file', r === true, { shown, uri });
  check('no error notice was shown', (await errorNotices()).length === 0, await errorNotices());
  await shot('shown-in-folder');

  await drv.endSession();
}

await story.run(main, { finish: () => standIn?.kill('SIGTERM') });
