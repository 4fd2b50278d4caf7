// The pictures of projects on Home, as a user makes them in the program's real web view: a project
// file with a green clip opened and saved at once, and a new project given a red clip and closed
// soon after. Each project's thumbnail on Home must show its clip's colour,
// never black. A photograph of each step is saved as <build folder>/thumbnail-NN-<step>.png.
//
//   node thumbnail_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { editorFacts, makeClip, newProject, openProgram, placeClip, poll, startStory } from './harness.mjs';

const story = await startStory({ title: 'thumbnail story', tempPrefix: 'mirvane-thumbnail-', shotPrefix: 'thumbnail',
  tools: ['xdotool', 'ffmpeg'], timeoutMs: 290000 });
const { binary, root, env, check, page, shot, drv } = story;
const media = join(root, 'media');
mkdirSync(media);

// The average colour of the middle of a picture file (where a clip fitted into the frame shows),
// read by ffmpeg; null when it cannot be read.
function averageColour(path) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', path, '-vf', 'crop=iw/4:ih/4,scale=1:1:flags=area', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { timeout: 30000 });
  return r.status === 0 && r.stdout.length === 3 ? [...r.stdout] : null;
}

// Home's recent list as the back end answers it: {name, path, thumb}.
const recent = () => page(`() => window.__mirvaneTest.backend.recentProjects()`).then((r) => r.ok ?? []);

// The average colour of a project's thumbnail once Home has one: 'none' when it has none.
async function thumbColour(name) {
  const found = await poll(async () => {
    const p = (await recent()).find((x) => x.name === name);
    return p?.thumb ? p.thumb : false;
  }, { timeoutMs: 20000 });
  return typeof found === 'string' ? averageColour(found) : 'none';
}

const reddish = (c) => Array.isArray(c) && c[0] > 120 && c[1] < 90 && c[2] < 90;
const greenish = (c) => Array.isArray(c) && c[1] > 90 && c[0] < 90 && c[2] < 90;

async function main() {
  const red = makeClip(join(media, 'red.mp4'), { source: 'color=c=red', seconds: 4 });
  const green = makeClip(join(media, 'green.mp4'), { source: 'color=c=0x00a000', seconds: 4 });
  await openProgram(drv, binary);

  // A project file with a green clip, opened and saved at once, before its clip had time to be read.
  // Written where the program keeps projects, as it would be after an earlier run.
  const greenPath = (await page(`() => window.__mirvaneTest.backend.newProjectPath('Green')`)).ok;
  writeFileSync(greenPath, JSON.stringify({
    version: 2, id: 'project_green0000001', name: 'Green', settings: { width: 1920, height: 1080, fps: { num: 30, den: 1 } },
    assets: [{ id: 'asset_green0000001', kind: 'video', name: 'green.mp4', path: green, hash: '', size: 1, duration: 4, hasAudio: true, width: 640, height: 360 }],
    tracks: [{ id: 'track_main00000001', kind: 'video', main: true, name: 'Main',
      clips: [{ id: 'clip_green00000001', start: 0, duration: 4, in: 0, out: 4, assetId: 'asset_green0000001' }] }],
  }));
  let r = await page(`async (path) => {
      const { files, viewer } = window.__mirvaneTest.app;
      if (!(await files.open(path))) return false;
      // Saved the moment the viewer is there, as a quick Ctrl+S would.
      for (let i = 0; i < 2000 && viewer.current === null; i++) await new Promise((r) => setTimeout(r, 5));
      return files.save();
    }`, greenPath);
  check('the green project opens and saves', r.ok === true, r);
  await shot('green-saved-at-once');
  await poll(async () => (await page(`() => !window.__mirvaneTest.app.files.saveState.get().saving`)).ok, { timeoutMs: 30000 });
  // The thumbnail follows once the clip's picture is drawn, after the save; the recent list names
  // it from the project's next save or open.
  const stored = join(env.XDG_CACHE_HOME, 'com.quordevelopers.mirvane', 'thumbs', 'project_green0000001.jpg');
  await poll(() => existsSync(stored), { timeoutMs: 20000 });
  let colour = existsSync(stored) ? averageColour(stored) : 'none';
  check('the project saved as it opened gets a thumbnail of its green clip', greenish(colour), colour);
  await page(`() => window.__mirvaneTest.app.files.close()`);
  await drv.until(`() => document.querySelector('.m-app h1')?.textContent === 'What are you making?'`);
  r = await page(`async (path) => (await window.__mirvaneTest.app.files.open(path)) && (await window.__mirvaneTest.app.files.close(), true)`, greenPath);
  check('the green project opens again and closes', r.ok === true, r);
  await drv.until(`() => document.querySelector('.m-app h1')?.textContent === 'What are you making?'`);
  colour = await thumbColour('Green');
  check('Home shows the green project by its green clip', greenish(colour), colour);
  await shot('home-green');

  // A new project, a clip placed, saved on its own a few seconds later, then closed to Home.
  check('a new project opens', await newProject(drv));
  const placed = await placeClip(drv, red);
  check('the red clip is on the timeline', placed.answered && placed.placed, placed);
  r = await poll(async () => (await page(`() => { const s = window.__mirvaneTest.app.editor.get(); return s.rev === s.savedRev; }`)).ok, { timeoutMs: 30000 });
  check('the project saves on its own', r === true);
  const name = (await editorFacts(drv)).name;
  await shot('red-project');
  await page(`() => window.__mirvaneTest.app.files.close()`);
  r = await drv.until(`() => document.querySelector('.m-app h1')?.textContent`);
  check('closing shows Home', r === 'What are you making?', r);
  colour = await thumbColour(name);
  check('the new project\'s thumbnail shows its red clip', reddish(colour), colour);
  await drv.until(`() => [...document.querySelectorAll('.m-home__thumb img')].every((i) => i.complete && i.naturalWidth > 0)`);
  // The new project is 9:16: its tall picture must fill its tile, not sit below what shows.
  r = (await page(`() => [...document.querySelectorAll('.m-home__thumb')].map((t) => {
      const box = t.getBoundingClientRect();
      const img = t.querySelector('img')?.getBoundingClientRect();
      return img !== undefined && Math.abs(img.top - box.top) < 1 && Math.abs(img.bottom - box.bottom) < 1;
    })`)).ok;
  check('each thumbnail fills its tile on Home', Array.isArray(r) && r.length === 2 && r.every(Boolean), r);
  await shot('home-both');
}

await story.run(main);
