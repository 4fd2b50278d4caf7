// The editor as a user meets it in the program's real web view, at the keyboard wherever the
// program allows: Home, a new project, two clips imported through the real GTK file chooser
// (answered with xdotool), their posters in the bin, one dragged onto the timeline, played, split
// at the playhead, a part deleted and the deletion undone, a cross-dissolve, the look tiles'
// pictures, a title added and its words typed in this simpler workspace, captions from an .srt,
// saved (the file read back through the engine's own reader), exported with a preset and the
// captions burnt in (ffprobe agrees with the timeline's length; the caption's letters are in the
// frames); then the program killed mid-edit and started again, where the recovery copy is offered,
// holds the last edits, a clip imported after the last save among them, and shows all its media
// again. A photograph of each step is saved as
// <build folder>/editor-NN-<step>.png.
//
//   node editor_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import {
  answerFileDialog, CONTROL, displayShot, editorFacts, KEY, makeClip, openProgram, poll, probeMedia, SHIFT, startStory, viewerColour, withText,
} from './harness.mjs';

const story = await startStory({ title: 'editor story', tempPrefix: 'mirvane-editor-', shotPrefix: 'editor',
  tools: ['xdotool', 'ffmpeg', 'ffprobe'], timeoutMs: 470000 });
const { binary, buildDir, root, env, dataDir, check, page, user, shot, shotPath, drv } = story;
const sourceDir = fileURLToPath(new URL('../..', import.meta.url));
const media = join(root, 'media');
const saved = join(root, 'saved');
for (const d of [media, saved]) mkdirSync(d);

// The engine's own project reader, bundled for node from its TypeScript sources.
async function engineReader() {
  const require = createRequire(join(sourceDir, 'web', 'package.json'));
  const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);
  const bundle = await rolldown({ input: join(sourceDir, 'web', 'engine', 'src', 'project', 'read.ts'), logLevel: 'silent' });
  const file = join(root, 'read.mjs');
  await bundle.write({ file, format: 'esm' });
  await bundle.close();
  return (await import(pathToFileURL(file).href)).readProject;
}

const editorState = () => editorFacts(drv);
const videoClipsIn = (project) => project.tracks.filter((t) => t.kind === 'video').reduce((n, t) => n + t.clips.length, 0);

const openSession = () => openProgram(drv, binary);

// The program that the driver started for this session (the driver's only child of that name).
function programPid() {
  const r = spawnSync('ps', ['-o', 'pid=', '--ppid', String(drv.process.pid)], { encoding: 'utf8' });
  for (const pid of r.stdout.split('\n').map((s) => s.trim()).filter(Boolean)) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === realpathSync(binary)) return Number(pid);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

const viewerCentre = (name) => viewerColour(drv, join(buildDir, `editor-viewer-${name}.png`));
const notBlack = (c) => c !== null && Math.max(...c) > 40;
const near = (a, b) => a !== null && b !== null && a.every((v, i) => Math.abs(v - b[i]) <= 12);

const clip = (name, source) => makeClip(join(media, name), { source, seconds: 4, frequency: 330, gop: 15 });

// The brightest grey level (0..255) in a box of one frame of a video, read by ffmpeg.
function brightestIn(path, seconds, { x, y, w, h }) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-ss', String(seconds), '-i', path, '-frames:v', '1',
    '-vf', `crop=${w}:${h}:${x}:${y},format=gray`, '-f', 'rawvideo', 'pipe:1'], { timeout: 60000, maxBuffer: 1 << 24 });
  return r.status === 0 && r.stdout.length === w * h ? Math.max(...r.stdout) : null;
}
const projectNow = (script) => page(`() => { const p = window.__mirvaneTest.app.editor.get().project; return (${script})(p); }`).then((r) => r.ok);

async function main() {
  const clips = [clip('bars.mp4', 'smptehdbars'), clip('pattern.mp4', 'testsrc2')];
  const late = clip('late.mp4', 'rgbtestsrc');
  const readProject = await engineReader();

  await openSession();
  let r = await drv.until(`() => document.querySelector('.m-app h1')?.textContent`);
  check('the program opens on Home', r === 'What are you making?', r);
  r = (await page(`() => document.querySelector('.m-home__recovery') === null`)).ok;
  check('with empty folders nothing is offered for recovery', r === true, r);
  await shot('home');

  // A new project, by the keyboard: Enter on the focused button.
  await user.keysTo(withText('New project'), KEY.enter);
  r = await poll(async () => ((await editorState()).open ? true : false), { timeoutMs: 60000 });
  check('a new project opens in the editor', r === true);
  // It gets its file in the projects folder at once, so autosave covers it from the start.
  r = await poll(async () => {
    const p = (await editorState()).path;
    return typeof p === 'string' && p.endsWith('/Mirvane/Untitled.mirvane') && existsSync(p) ? p : false;
  });
  check('the new project is saved at once in the projects folder', typeof r === 'string', await editorState());
  await drv.until(`() => !!document.querySelector('.m-tl-lanes') && !!document.querySelector('.m-bin__import')`, { timeoutMs: 60000 });
  await shot('new-project');

  // Two clips through Ctrl+I and the native chooser.
  for (const [i, path] of clips.entries()) {
    await user.press([CONTROL], 'i');
    const answered = await answerFileDialog(env, 'Add media', path, {
      beforeAnswer: i === 0 ? () => displayShot(env, shotPath('file-chooser')) : undefined,
    });
    check(`the native file chooser took ${path.slice(media.length + 1)}`, answered);
    r = await poll(async () => (await editorState()).assets === i + 1);
    check(`the project holds ${i + 1} clip(s) of media`, r === true, await editorState());
  }
  r = await poll(async () => (await page(`() => {
      const tiles = Array.from(document.querySelectorAll('[data-asset]'));
      const posters = tiles.map((t) => t.querySelector('.m-bin__thumb img')).filter((img) => img && img.complete && img.naturalWidth > 0);
      return tiles.length === 2 && posters.length === 2;
    }`)).ok, { timeoutMs: 60000 });
  check('both clips are in the bin with their posters', r === true,
    (await page(`() => Array.from(document.querySelectorAll('[data-asset]')).map((t) => t.outerHTML.slice(0, 300))`)).ok);
  await shot('bin-with-posters');

  // Onto the timeline by a drag with the mouse (a tile focused with Tab and the key E would place it too).
  await user.drag('(//div[@data-asset])[1]', '(//div[contains(concat(" ", @class, " "), " m-tl-lane ")])[1]', { dx: -200 });
  r = await poll(async () => (await editorState()).video === 1);
  check('the dragged clip lands on the timeline', r === true, await editorState());
  let s = await editorState();
  check('the timeline is as long as the clip', Math.abs(s.length - 4) < 0.05, s);
  await shot('on-timeline');

  // Play: the playhead moves; pause: it stops.
  await user.press([], KEY.home);
  await user.press([], KEY.space);
  r = await poll(async () => ((await editorState()).playhead > 0.3 ? true : false));
  check('playing moves the playhead', r === true, await editorState());
  await shot('playing');
  await user.press([], KEY.space);
  r = await poll(async () => (await editorState()).playing === false);
  check('space pauses', r === true, await editorState());

  // One second in (thirty frames: three steps of ten), then split there.
  await user.press([], KEY.home);
  for (let i = 0; i < 3; i++) await user.press([KEY.shift], KEY.right);
  r = await poll(async () => (Math.abs((await editorState()).playhead - 1) < 0.02 ? true : false));
  check('the keyboard moves the playhead to 1 s', r === true, await editorState());
  const beforeSplit = await poll(() => viewerCentre('before-split').then((c) => (notBlack(c) ? c : false)), { everyMs: 500 });
  check('the viewer shows the clip at 1 s', Array.isArray(beforeSplit), beforeSplit);
  await user.press([CONTROL], 'b');
  r = await poll(async () => (await editorState()).video === 2);
  check('Ctrl+B splits the clip at the playhead', r === true, await editorState());
  // The part after the cut starts under the playhead with an element of its own: the paused viewer
  // still shows the same picture there.
  r = await poll(() => viewerCentre('after-split').then((c) => (near(c, beforeSplit) ? c : false)), { everyMs: 500 });
  check('after the split the viewer shows the same frame at 1 s', Array.isArray(r), { before: beforeSplit, after: r });
  await shot('split');

  // The part after the cut is picked with the mouse (Tab to it and Enter would pick it too).
  const after = (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks
      .flatMap((t) => t.clips).find((c) => Math.abs(c.start - 1) < 0.02)?.id`)).ok;
  await user.click(`//*[@data-clip="${after}"]`);
  r = await poll(async () => JSON.stringify((await editorState()).selection) === JSON.stringify([after]));
  check('a click picks the part after the cut', r === true, await editorState());
  await user.press([], KEY.del);
  r = await poll(async () => (await editorState()).video === 1);
  check('Delete removes a part', r === true, await editorState());
  await shot('part-deleted');
  await user.press([CONTROL], 'z');
  r = await poll(async () => (await editorState()).video === 2);
  s = await editorState();
  check('Ctrl+Z brings the part back', r === true && Math.abs(s.length - 4) < 0.05, s);
  await shot('undone');

  // A cross-dissolve with the second part picked goes on its cut before it, where the parts meet.
  const second = (await page(`() => window.__mirvaneTest.app.editor.get().project.tracks.find((t) => t.main).clips[1].id`)).ok;
  await user.click(`//*[@data-clip="${second}"]`);
  await user.press([CONTROL], 't');
  r = await poll(() => projectNow(`(p) => p.tracks.find((t) => t.main).clips.filter((c) => c.transitionIn?.kind === 'cross-dissolve').length`)
    .then((n) => (n === 1 ? true : false)));
  check('Ctrl+T with the second part picked puts a dissolve on its cut', r === true, await editorState());
  await shot('transition');

  // The looks, each a small picture of the picked clip in that look. A computer that draws them
  // slowly (this one, under the test run's load) gets the frame itself as a stand-in after the first
  // few, so the check is that pictures were drawn and are the footage, not black.
  await user.click('//*[@data-tool="filters"]');
  r = await poll(async () => (await page(`async () => {
      const imgs = Array.from(document.querySelectorAll('[aria-label="Filters"] [data-preview] img'));
      const drawn = imgs.filter((i) => i.src.startsWith('data:image/') && i.complete && i.naturalWidth > 0);
      if (imgs.length < 11 || drawn.length === 0) return false;
      const c = document.createElement('canvas');
      c.width = drawn[0].naturalWidth;
      c.height = drawn[0].naturalHeight;
      const ctx = c.getContext('2d');
      ctx.drawImage(drawn[0], 0, 0);
      const px = ctx.getImageData(0, 0, c.width, c.height).data;
      let brightest = 0;
      for (let i = 0; i < px.length; i += 4) brightest = Math.max(brightest, px[i], px[i + 1], px[i + 2]);
      return brightest > 100 ? { drawn: drawn.length, brightest } : false;
    }`)).ok, { timeoutMs: 60000, everyMs: 500 });
  check('the look tiles show the footage, not black', typeof r === 'object' && r !== null, r);
  await shot('look-previews');

  // A title from the Text drawer, its words changed right there.
  await user.click('//*[@data-tool="text"]');
  await user.click('//*[@data-title-style="Title"]');
  r = await poll(() => projectNow(`(p) => p.tracks.flatMap((t) => t.clips).filter((c) => c.text).length`).then((n) => (n === 1 ? true : false)));
  check('a title is added from the Text drawer', r === true);
  check('the title\'s words can be typed in the simpler workspace', await user.keysTo('//textarea[@aria-label="Text"]', ' from the story'));
  r = await poll(() => projectNow(`(p) => p.tracks.flatMap((t) => t.clips).find((c) => c.text)?.text.text`)
    .then((t) => (typeof t === 'string' && t.endsWith(' from the story') ? t : false)));
  check('the title holds the typed words', typeof r === 'string', r);
  await page(`() => document.activeElement?.blur()`);
  await shot('title-edited');

  // Captions from an .srt, through the Captions drawer and the native chooser.
  const srt = join(media, 'words.srt');
  writeFileSync(srt, '1\n00:00:00,500 --> 00:00:03,000\nCaptions burnt into the picture for everyone to read\n');
  await user.click('//*[@data-tool="captions"]');
  await user.click(withText('Add captions from a file'));
  check('the native chooser took the subtitle file', await answerFileDialog(env, 'Add captions', srt));
  r = await poll(() => projectNow(`(p) => p.captions.reduce((n, t) => n + t.captions.length, 0)`).then((n) => (n === 1 ? true : false)));
  check('the project holds the caption', r === true);
  await shot('captions');

  // Ctrl+Shift+S asks where and writes it there.
  const projectFile = join(saved, 'Story.mirvane');
  await user.press([CONTROL, SHIFT], 's');
  check('the save dialog took the path', await answerFileDialog(env, 'Save project', projectFile));
  r = await poll(async () => (await editorState()).path === projectFile);
  check('the project now has its file', r === true, await editorState());
  const back = existsSync(projectFile) ? readProject(readFileSync(projectFile, 'utf8')) : null;
  check('the saved file reads back through the engine: two media, two video clips',
    back !== null && !(back instanceof Error) && back.assets?.length === 2 && videoClipsIn(back) === 2, back?.message ?? back);
  await shot('saved');

  // Export with a preset: Ctrl+E, the preset card, Export, and where to write it.
  const timelineLength = (await editorState()).length;
  await user.press([CONTROL], 'e');
  await user.keysTo('//button[contains(@class,"m-export__card")][.//span[normalize-space(.)="YouTube 1080p"]]', KEY.enter);
  r = await drv.until(`() => document.querySelector('.m-export__card.m-selected .m-export__card-name')?.textContent`);
  check('the preset is chosen', r === 'YouTube 1080p', r);
  // Before anything else the dialog says the captions would be left out; the switch burns them in.
  r = await drv.until(`() => document.querySelector('.m-export__captions')?.textContent`);
  check('the export dialog says first that the captions are left out', typeof r === 'string' && r.includes('They are left out of this video.'), r);
  await shot('export-dialog');
  await user.click('//*[contains(@class,"m-export__captions")]//label');
  r = await drv.until(`() => document.querySelector('.m-export__captions')?.textContent?.includes('One caption is drawn into the picture.')`);
  check('Burn in captions says the caption is drawn into the picture', r === true, r);
  const exported = join(saved, 'Story.mp4');
  await user.keysTo('//*[contains(@class,"m-export")]//button[normalize-space(.)="Export"]', KEY.enter);
  check('the export dialog took the path', await answerFileDialog(env, 'Export', exported));
  r = await poll(async () => (await page(`() => Array.from(document.querySelectorAll('button')).some((b) => b.textContent.trim() === 'Done')`)).ok,
    { timeoutMs: 300000, everyMs: 500 });
  check('the export finishes', r === true, (await page(`() => document.querySelector('.m-export')?.textContent`)).ok);
  await shot('exported');
  const facts = probeMedia(exported);
  check('ffprobe accepts the export and its length is the timeline\'s',
    facts !== null && facts.streams === 'audio,video' && Math.abs(facts.duration - timelineLength) < 0.1, { facts, timelineLength });
  // The tall project sits in the middle of the wide export with dark bars either side; the
  // caption's line is wider than the picture, so while it shows the left bar has its white letters.
  // Both moments come before the title, which starts at 1 s.
  const bar = { x: 120, y: 840, w: 420, h: 160 };
  const during = brightestIn(exported, 0.8, bar);
  const ahead = brightestIn(exported, 0.3, bar);
  check('the export has the caption burnt in while it shows, and not before', during !== null && during > 150 && ahead !== null && ahead < 60, { during, ahead });
  await user.keysTo(withText('Done'), KEY.enter);

  // Mid-edit: one more split, not saved; once the recovery copy holds it, the program is killed.
  // The project would save itself a few seconds after the edit and clear the copy, so this user
  // has chosen to save every five minutes and not when the window goes to the background.
  r = await page(`() => { const { prefs } = window.__mirvaneTest.app;
      prefs.set('autosaveSeconds', 300); prefs.set('saveOnBlur', false); return prefs.get().autosaveSeconds; }`);
  check('the project saves itself only every five minutes now', r.ok === 300, r);
  await user.press([], KEY.escape);
  await user.press([], KEY.home);
  for (let i = 0; i < 6; i++) await user.press([KEY.shift], KEY.right);
  const before = (await editorState()).video;
  await user.press([CONTROL], 'b');
  r = await poll(async () => (await editorState()).video === before + 1);
  check('an unsaved split at 2 s', r === true, await editorState());
  // A third clip imported after the last save and put on the timeline: only the copy knows it.
  await user.press([CONTROL], 'i');
  check('the native file chooser took late.mp4', await answerFileDialog(env, 'Add media', late));
  r = await poll(async () => (await editorState()).assets === 3);
  check('the project holds the late clip', r === true, await editorState());
  const lateAsset = (await page(`() => window.__mirvaneTest.app.editor.get().project.assets.find((a) => a.name.startsWith('late'))?.id`)).ok;
  // The bin shows in the Media drawer, which another drawer may have taken the place of by now.
  if (!(await page(`() => !!document.querySelector('[data-asset="${lateAsset}"]')`)).ok) await user.click('//*[@data-tool="media"]');
  await drv.until(`() => !!document.querySelector('[data-asset="${lateAsset}"]')`);
  await user.keysTo(`//div[@data-asset="${lateAsset}"]`, 'e');
  r = await poll(async () => (await editorState()).video === before + 2);
  check('E puts the late clip on the timeline', r === true, await editorState());
  const recoveryFile = join(dataDir, 'kv', 'recovery.json');
  r = await poll(() => {
    try {
      const copy = JSON.parse(readFileSync(recoveryFile, 'utf8'));
      const project = readProject(copy.json);
      // The late clip's import done too (a placeholder has no file hash yet): the story is about
      // media imported after the save, not about a kill in the middle of an import.
      return !(project instanceof Error) && videoClipsIn(project) === before + 2 && project.assets.every((a) => a.hash !== '');
    } catch {
      return false;
    }
  });
  check('the recovery copy holds the last edits within seconds', r === true);
  await shot('before-kill');
  const pid = programPid();
  check('the program is found to be killed', pid !== null);
  if (pid !== null) process.kill(pid, 'SIGKILL');
  await poll(() => pid === null || !existsSync(`/proc/${pid}`));
  await drv.endSession().catch(() => undefined);
  // The copy is made to hold the late clip as it stands while its file is still being read (no
  // hash, no size, a 5 s clip), as a kill in the middle of an import leaves it: the restore must
  // read that file again rather than keep a blank clip for good.
  r = (() => {
    try {
      const copy = JSON.parse(readFileSync(recoveryFile, 'utf8'));
      const project = JSON.parse(copy.json);
      const at = project.assets.findIndex((a) => a.id === lateAsset);
      const { id, kind, name, path, binId } = project.assets[at];
      project.assets[at] = { id, kind, name, path, hash: '', size: 0, duration: 5, hasAudio: false, ...(binId ? { binId } : {}) };
      // A placeholder has no sound yet, so its clip has no sound clip beside it.
      for (const t of project.tracks) if (t.kind === 'audio') t.clips = t.clips.filter((c) => c.assetId !== lateAsset);
      const track = project.tracks.find((t) => t.clips.some((c) => c.assetId === lateAsset));
      const clip = track.clips.find((c) => c.assetId === lateAsset);
      delete clip.linkedTo;
      const grow = 5 - clip.duration * (clip.speed ?? 1);
      for (const c of track.clips) if (c.start > clip.start) c.start += grow;
      clip.duration = 5 / (clip.speed ?? 1);
      copy.json = JSON.stringify(project);
      if (readProject(copy.json) instanceof Error) return 'unreadable';
      writeFileSync(recoveryFile, JSON.stringify(copy));
      return clip.id;
    } catch (e) {
      return String(e);
    }
  })();
  check('the recovery copy is made to hold the late clip unread', typeof r === 'string' && r.startsWith('clip'), r);
  const lateClip = r;

  // Started again: Home offers the copy, and restoring it gives back the split.
  await openSession();
  r = await drv.until(`() => document.querySelector('.m-home__recovery')?.textContent`);
  check('Home offers the recovery copy', typeof r === 'string' && r.includes('Mirvane closed before your changes to'), r);
  await shot('recovery-offered');
  await user.keysTo(withText('Restore changes'), KEY.enter);
  r = await poll(async () => ((await editorState()).video === before + 2 ? true : false));
  s = await editorState();
  check('the restored project holds the last edits', r === true && s.path === projectFile, s);
  r = await poll(() => projectNow(`(p) => { const a = p.assets.find((x) => x.id === '${lateAsset}');
      const c = p.tracks.flatMap((t) => t.clips).find((x) => x.id === '${lateClip}');
      return !!(a && c && a.hash !== '' && a.size > 0 && Math.abs(c.duration - 4) < 0.05); }`), { timeoutMs: 120000 });
  check('the late clip unread at the kill is read again: its file known and its clip 4 s long', r === true,
    await projectNow(`(p) => [p.assets.find((x) => x.id === '${lateAsset}'), p.tracks.flatMap((t) => t.clips).find((x) => x.id === '${lateClip}')?.duration]`));
  // Its media is readable again, the clip imported after the save too: every poster and every
  // filmstrip tile loads, nothing is called missing, and the viewer shows the frame.
  r = await poll(async () => (await page(`() => {
      const loaded = (img) => img.complete && img.naturalWidth > 0;
      const posters = Array.from(document.querySelectorAll('[data-asset] .m-bin__thumb img'));
      const tiles = Array.from(document.querySelectorAll('.m-tl-tile'));
      return posters.length === 3 && posters.every(loaded) && tiles.length > 0 && tiles.every(loaded)
        && window.__mirvaneTest.app.editor.get().missing.length === 0;
    }`)).ok, { timeoutMs: 180000 });
  check('after the restore every poster and filmstrip tile loads, the late clip\'s too', r === true,
    (await page(`() => ({ missing: window.__mirvaneTest.app.editor.get().missing,
      posters: Array.from(document.querySelectorAll('[data-asset] .m-bin__thumb')).map((t) => t.querySelector('img')
        ? [t.querySelector('img').getAttribute('src'), t.querySelector('img').complete, t.querySelector('img').naturalWidth] : t.innerHTML.slice(0, 80)),
      tiles: Array.from(document.querySelectorAll('.m-tl-tile')).map((i) => [i.complete, i.naturalWidth]) })`)).ok);
  r = await poll(() => viewerCentre('restored').then((c) => (notBlack(c) ? c : false)), { everyMs: 500 });
  check('after the restore the viewer shows the restored frame', Array.isArray(r), r);
  r = (await page(`() => document.querySelector('.m-notices')?.textContent ?? ''`)).ok;
  check('the restore shows no file error', typeof r === 'string' && !r.includes("can't open that file"), r);
  await shot('restored');

  await drv.endSession();
}

await story.run(main);
