// An assistant drives the real program: a real MCP client (the SDK's own client over standard input
// and output) starts the assistant extension that the build ships in its resource folder, against
// the program running in its real web view. A new project is opened at the keyboard; AI access is
// refused until the user turns it on in Settings > Connections; then the extension lists its tools,
// imports a clip made by ffmpeg, puts it on the timeline (the window's project shows it), exports
// (ffprobe agrees with the timeline's length); with AI access turned off again every call is
// refused with the program's own sentence. Photographs go to <build folder>/mcp-NN-<step>.png.
//
//   node mcp_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { editorFacts, makeClip, newProject, openProgram, poll, probeMedia, startStory, viewerColour } from './harness.mjs';

const story = await startStory({ title: 'MCP story', tempPrefix: 'mirvane-mcp-story-', shotPrefix: 'mcp',
  tools: ['ffmpeg', 'ffprobe'], timeoutMs: 290000 });
const { binary, root, env, dataDir, check, page, user, shot, drv } = story;

const sourceDir = fileURLToPath(new URL('../..', import.meta.url));
// The SDK as the extension's own package resolves it.
const requireSdk = createRequire(join(sourceDir, 'web', 'mcp', 'package.json'));
const { Client } = requireSdk('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = requireSdk('@modelcontextprotocol/sdk/client/stdio.js');

const ACCESS_OFF = 'Turn on Settings > Connections > Let AI assistants use Mirvane.';
const TOOL_COUNT = 27;

const script = resolve(dirname(binary), 'resources', 'mcp', 'mirvane-mcp.mjs');
const media = join(root, 'media');
const out = join(root, 'out');
for (const d of [media, out]) mkdirSync(d);

// The extension as an assistant starts it: its own process, told nothing but where home is, so it
// finds the program only through the control.json in the program's data folder.
let client = null;
const extensionLog = [];
async function startExtension() {
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [script],
    env: { PATH: env.PATH ?? '', HOME: env.HOME, XDG_DATA_HOME: env.XDG_DATA_HOME },
    stderr: 'pipe',
  });
  transport.stderr?.on('data', (chunk) => extensionLog.push(String(chunk)));
  const c = new Client({ name: 'mirvane-story', version: '1.0.0' });
  await c.connect(transport);
  client = c;
  return c;
}

// One tool call: the answer's text (JSON read when it is a result) and whether it is an error.
async function tool(name, args = {}) {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 130000 });
  const text = r.content?.[0]?.text ?? '';
  if (r.isError) return { error: text };
  try {
    return { result: JSON.parse(text) };
  } catch {
    return { error: `not JSON: ${text}` };
  }
}

// The control server's own answers, asked directly with what control.json publishes.
function control() {
  try {
    return JSON.parse(readFileSync(join(dataDir, 'control.json'), 'utf8'));
  } catch {
    return null;
  }
}
async function controlRequest(method, path, body) {
  const c = control();
  const res = await fetch(`http://127.0.0.1:${c.port}${path}`, {
    method,
    headers: { authorization: `Bearer ${c.token}`, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(30000),
  });
  return { status: res.status, text: await res.text() };
}

// The average colour of the middle of the viewer as it is painted now.
const viewerMiddle = (name) => viewerColour(drv, join(root, `viewer-${name}.png`), { x: 0.35, y: 0.45, w: 0.3, h: 0.1 });
// The web view's own video element can take its time on a busy machine (and when it gives up the
// program makes an optimised copy first), so this only waits for the picture, for the photographs'
// sake; what the project holds is checked through the page.
const showsPicture = async (name) => poll(async () => {
  const c = await viewerMiddle(name);
  return c !== null && Math.max(...c) > 40 ? c : false;
}, { everyMs: 500 });

// The Connections section's switch, as the user works it: the Settings button, the section, the
// switch, and Back to where the user was.
const switchRow = '//div[contains(@class,"m-settings__row")][.//span[normalize-space(.)="Let AI assistants use Mirvane"]]';
async function setAccessInSettings(on, photo) {
  const ok = await user.click('//button[@aria-label="Settings"]') &&
    await user.click('//nav[@aria-label="Settings sections"]//button[normalize-space(.)="Connections"]') &&
    await poll(() => user.find(`${switchRow}//label[contains(@class,"m-switch")]`));
  if (!ok) return { ok: false, why: 'the Connections section never showed its switch' };
  const checked = async () => (await page(`(xpath) => document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
      .singleNodeValue?.checked ?? null`, `${switchRow}//input[@role="switch"]`)).ok;
  if ((await checked()) !== on) await user.click(`${switchRow}//label[contains(@class,"m-switch")]`);
  const now = await poll(async () => ((await checked()) === on ? true : false));
  await shot(photo);
  await user.click('//header//button[contains(normalize-space(.),"Back")]');
  const back = await poll(async () => (await page(`() => document.querySelector('.m-app')?.dataset.screen`)).ok === 'editor');
  return { ok: now === true && back === true, switchOn: await checked().catch(() => null) };
}

async function main() {
  check('the build ships the extension script in its resource folder', existsSync(script), script);
  const clip = makeClip(join(media, 'pattern.mp4'), { seconds: 2, gop: 15 });

  await openProgram(drv, binary);
  check('a new project opens in the editor', await newProject(drv), await editorFacts(drv));
  let r = (await page(`() => window.__mirvaneTest.backend.mcpSetup()`)).ok;
  check('the program names the script it ships for assistants', r?.script === script, r);
  r = await poll(() => control() ?? false);
  check('control.json tells where the program listens', r && Number.isInteger(r.port) && /^[0-9a-f]{64}$/.test(r.token ?? ''), r);
  await shot('new-project');

  // The extension starts; while the user has not allowed assistants, it is turned away.
  await startExtension();
  const { tools } = await client.listTools();
  check(`the extension lists ${TOOL_COUNT} tools`, tools.length === TOOL_COUNT, tools.map((t) => t.name));
  check('timeline_add and export_start are among them',
    tools.some((t) => t.name === 'timeline_add') && tools.some((t) => t.name === 'export_start'), tools.map((t) => t.name));
  r = await tool('project_summary');
  check('before AI access is turned on a call is refused with the sentence that says where to turn it on', r.error === ACCESS_OFF, r);
  await shot('tools-listed-access-refused');

  r = await setAccessInSettings(true, 'access-on');
  check('the user turns on "Let AI assistants use Mirvane" in Settings > Connections and goes back to the editor', r.ok, r);
  r = await poll(async () => {
    const s = await controlRequest('GET', '/v1/status');
    return s.status === 200 && JSON.parse(s.text).result?.enabled === true ? s : false;
  });
  check('the control server now says AI access is on', r !== false, r);

  // Through the extension: the clip into the project, then onto the timeline.
  r = await tool('media_import', { paths: [clip] });
  const asset = Array.isArray(r.result) ? r.result[0] : undefined;
  check('media_import brings the lavfi clip into the project', r.result?.length === 1 && typeof asset?.id === 'string' &&
    Math.abs(asset.duration - 2) < 0.1, r);
  await shot('imported');
  r = await tool('timeline_add', { assetId: asset?.id, mode: 'append' });
  const added = Array.isArray(r.result) ? r.result[0] : undefined;
  check('timeline_add answers the new clip', r.result?.length === 1 && added?.assetId === asset?.id && added?.start === 0 &&
    Math.abs(added.duration - 2) < 0.1, r);
  r = await poll(async () => {
    const s = await editorFacts(drv);
    return s.assets === 1 && s.video === 1 ? s : false;
  });
  check('the project in the window has the clip on its timeline', r !== false && Math.abs(r.length - 2) < 0.1, await editorFacts(drv));
  r = (await page(`(id) => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips).some((c) => c.id === id)`, added?.id)).ok;
  check('the clip in the window is the one the assistant was told about', r === true, r);
  r = (await page(`() => window.__mirvaneTest.app.editor.get().undoLabel`)).ok;
  check('the user can undo it as "Add to the timeline"', r === 'Add to the timeline', r);
  await showsPicture('added');
  await shot('clip-added');

  // The export, followed to its end through export_status.
  const summary = (await tool('project_summary')).result;
  const output = join(out, 'assistant.mp4');
  r = await tool('export_start', { preset: 'youtube-1080', output });
  const job = r.result;
  check('export_start starts an export into the named file', typeof job?.jobId === 'string' && job?.output === output, r);
  let status = null;
  r = await poll(async () => {
    status = await tool('export_status', { jobId: job?.jobId });
    const state = status.result?.state;
    return state && state !== 'running' ? state : false;
  }, { timeoutMs: 180000, everyMs: 500 });
  check('export_status follows it to done', r === 'done' && status.result?.fraction === 1, status);
  await shot('exported');
  const facts = existsSync(output) ? probeMedia(output) : null;
  check('the exported file exists, ffprobe accepts it and it lasts as long as the timeline',
    facts !== null && facts.streams === 'audio,video' && Math.abs(facts.duration - summary?.duration) < 0.1, { facts, duration: summary?.duration });

  // The user turns AI access off again: every call is refused, by the extension and by the program.
  r = await setAccessInSettings(false, 'access-off');
  check('the user turns AI access off again in Settings > Connections', r.ok, r);
  for (const [name, args] of [['project_summary', {}], ['timeline_add', { assetId: asset?.id }], ['export_start', { output: join(out, 'again.mp4') }]]) {
    r = await tool(name, args);
    check(`with AI access off ${name} is refused with "${ACCESS_OFF}"`, r.error === ACCESS_OFF, r);
  }
  r = await controlRequest('POST', '/v1/call', { method: 'project.summary' });
  check('the control server itself answers 403 with the same sentence',
    r.status === 403 && r.text === JSON.stringify({ error: ACCESS_OFF, ok: false }), r);
  await showsPicture('after-settings');
  r = await editorFacts(drv);
  check('nothing reached the project while access was off', r.video === 1 && !existsSync(join(out, 'again.mp4')), r);
  await shot('refused');

  await client.close();
  client = null;
  await drv.endSession();
}

await story.run(main, {
  finish: async (status) => {
    if (status !== 0 && extensionLog.length) console.error(`extension's error output: ${extensionLog.join('')}`);
    if (client) await client.close().catch(() => undefined);
  },
});
