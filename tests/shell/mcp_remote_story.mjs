// A web assistant drives the real program through the web site: the SDK's own MCP client speaks the
// streamable HTTP transport to the account service's /mcp, and the service relays its calls to the
// program running in its real web view. The assistant gets its token the standard way, with the
// SDK's own OAuth client: from /mcp's 401 through discovery, registration, the site's approval page
// (posted as the page posts it), the code exchange and a refresh. The user signs in,
// turns on AI access and gets a code in Settings > Connections; the assistant links with that code,
// lists the extension's tools, looks at the project, imports a clip made by ffmpeg and puts it on
// the timeline (the window's project shows it); with AI access off again its call is refused.
// Photographs go to <build folder>/mcp-remote-NN-<step>.png.
//
//   node mcp_remote_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { STORY_ACCOUNT, editorFacts, makeClip, newProject, openProgram, poll, startStory } from './harness.mjs';
import { AssistantProvider } from '../support/assistant_provider.mjs';

const story = await startStory({ title: 'remote MCP story', tempPrefix: 'mirvane-mcp-remote-story-', shotPrefix: 'mcp-remote',
  tools: ['ffmpeg', 'ffprobe'], timeoutMs: 350000 });
const { binary, root, check, page, user, shot, drv } = story;

const sourceDir = fileURLToPath(new URL('../..', import.meta.url));
// The SDK as the extension's own package resolves it.
const requireSdk = createRequire(join(sourceDir, 'web', 'mcp', 'package.json'));
const { Client } = requireSdk('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = requireSdk('@modelcontextprotocol/sdk/client/streamableHttp.js');
const { auth } = requireSdk('@modelcontextprotocol/sdk/client/auth.js');

const ACCESS_OFF = 'Turn on Settings > Connections > Let AI assistants use Mirvane.';
const NOT_ANSWERING = "Mirvane isn't answering on the linked computer. Open Mirvane there and turn on Settings > Connections > Let AI assistants use Mirvane.";
// The extension's own tools, as the site embeds them.
const EXTENSION_TOOLS = JSON.parse(readFileSync(join(sourceDir, 'web', 'mcp', 'tools.json'), 'utf8')).tools.map((t) => t.name);

// The web site this build talks to, as it was configured.
function builtSiteUrl() {
  const cache = readFileSync(join(dirname(dirname(binary)), 'CMakeCache.txt'), 'utf8');
  const m = cache.match(/^MIRVANE_SITE_URL:[A-Z]+=(.*)$/m);
  return (m ? m[1].trim() : 'http://127.0.0.1:8740').replace(/\/+$/, '');
}

const media = join(root, 'media');
mkdirSync(media);

// The approval page as a browser would answer it: open it, then post its form with the password.
async function approve(url, site) {
  let res = await fetch(url, { redirect: 'manual', signal: AbortSignal.timeout(20000) });
  const html = await res.text();
  const field = (name) => html.match(new RegExp(`name="${name}" value="([^"]*)"`))?.[1] ?? '';
  const cookie = (res.headers.get('set-cookie') ?? '').split(';')[0];
  const pageNames = { client: html.includes('Remote story assistant'), right: html.includes('Use Mirvane on your linked computer') };
  const body = new URLSearchParams({ request: field('request'), csrf: field('csrf'), email: STORY_ACCOUNT.email,
    password: STORY_ACCOUNT.password, action: 'allow' });
  res = await fetch(`${site}/oauth/consent`, { method: 'POST', redirect: 'manual', body, signal: AbortSignal.timeout(20000),
    headers: { 'content-type': 'application/x-www-form-urlencoded', cookie, origin: site } });
  const location = new URL(res.headers.get('location') ?? 'about:blank');
  return { pageNames, status: res.status, code: location.searchParams.get('code'), state: location.searchParams.get('state') };
}

let client = null;
async function connect(connector, provider) {
  const transport = new StreamableHTTPClientTransport(new URL(connector), { authProvider: provider });
  const c = new Client({ name: 'mirvane-remote-story', version: '1.0.0' });
  await c.connect(transport);
  client = c;
  return c;
}

// One tool call: the answer's text (JSON read when it is a result) and whether it is an error.
async function tool(name, args = {}) {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 140000 });
  const text = r.content?.[0]?.text ?? '';
  if (r.isError) return { error: text };
  try {
    return { result: JSON.parse(text) };
  } catch {
    return { text };
  }
}

const inSection = async () => user.click('//button[@aria-label="Settings"]') &&
  await user.click('//nav[@aria-label="Settings sections"]//button[normalize-space(.)="Connections"]');
const backToEditor = async () => {
  await user.click('//header//button[contains(normalize-space(.),"Back")]');
  return poll(async () => (await page(`() => document.querySelector('.m-app')?.dataset.screen`)).ok === 'editor');
};
const switchRow = '//div[contains(@class,"m-settings__row")][.//span[normalize-space(.)="Let AI assistants use Mirvane"]]';
const webRow = '//div[contains(@class,"m-settings__row")][.//span[normalize-space(.)="ChatGPT and Claude on the web"]]';
const switchOn = async () => (await page(`(xpath) => document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
    .singleNodeValue?.checked ?? null`, `${switchRow}//input[@role="switch"]`)).ok;
async function setAccess(on) {
  if ((await switchOn()) !== on) await user.click(`${switchRow}//label[contains(@class,"m-switch")]`);
  return poll(async () => ((await switchOn()) === on ? true : false));
}
const webHint = async () => (await page(`(xpath) => document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
    .singleNodeValue?.querySelector('.m-settings__hint')?.textContent ?? null`, webRow)).ok;
const shownCode = async () => (await page(`(xpath) => Array.from(document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)
    .singleNodeValue?.querySelectorAll('button') ?? []).map((b) => b.textContent.trim()).find((t) => /^[A-Z2-9]{4}-[A-Z2-9]{4}$/.test(t)) ?? null`, webRow)).ok;

async function main() {
  const clip = makeClip(join(media, 'pattern.mp4'), { seconds: 2, gop: 15 });
  const site = builtSiteUrl();
  const connector = `${site}/mcp`;

  await openProgram(drv, binary);
  check('a new project opens in the editor', await newProject(drv), await editorFacts(drv));
  let r = (await page(`() => window.__mirvaneTest.backend.mcpSetup()`)).ok;
  check("the program names its web site's /mcp as the connector", r?.connector === connector, { r, connector });

  // The site turns away anyone without the user's token, and says where to sign in.
  let res = await fetch(connector, { method: 'POST', headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {} }), signal: AbortSignal.timeout(20000) });
  check('without a token /mcp answers 401 and names its protected-resource document',
    res.status === 401 && (res.headers.get('www-authenticate') ?? '').includes(`resource_metadata="${site}/.well-known/oauth-protected-resource"`),
    { status: res.status, challenge: res.headers.get('www-authenticate') });

  // The SDK's OAuth client: discovery and registration end at the approval page. Its redirect is
  // never served: the story reads the code from the approval's redirect itself.
  const provider = new AssistantProvider('Remote story assistant', 'http://127.0.0.1:9/callback');
  const resourceMetadataUrl = new URL((res.headers.get('www-authenticate') ?? '').match(/resource_metadata="([^"]+)"/)?.[1] ?? `${site}/.well-known/oauth-protected-resource`);
  r = await auth(provider, { serverUrl: connector, resourceMetadataUrl });
  check('the SDK discovers the site, registers and asks for approval', r === 'REDIRECT' && !!provider.authorizationUrl &&
    provider.authorizationUrl.href.startsWith(`${site}/oauth/authorize?`) && typeof provider.saved.client?.client_id === 'string',
    { r, url: provider.authorizationUrl?.href, client: provider.saved.client });
  check('the approval asks for /mcp with S256', provider.authorizationUrl?.searchParams.get('resource') === connector &&
    provider.authorizationUrl?.searchParams.get('code_challenge_method') === 'S256', provider.authorizationUrl?.href);
  const approval = await approve(provider.authorizationUrl, site);
  check('the approval page names the assistant and what it may do, and the user allows it',
    approval.pageNames.client && approval.pageNames.right && approval.status === 303 && !!approval.code && approval.state === 'story-state', approval);
  r = await auth(provider, { serverUrl: connector, authorizationCode: approval.code });
  const firstToken = provider.saved.tokens?.access_token;
  const firstRefresh = provider.saved.tokens?.refresh_token;
  check('the SDK trades the code for tokens', r === 'AUTHORIZED' && typeof firstToken === 'string' && !!provider.saved.tokens?.refresh_token,
    { r, tokens: Object.keys(provider.saved.tokens ?? {}) });
  r = await auth(provider, { serverUrl: connector });
  check('the SDK refreshes them, and the refresh token rotates', r === 'AUTHORIZED' && provider.saved.tokens?.access_token !== firstToken &&
    typeof provider.saved.tokens?.refresh_token === 'string' && provider.saved.tokens.refresh_token !== firstRefresh, { r });
  await connect(connector, provider);
  let tools = (await client.listTools()).tools;
  check('before linking the site offers one tool, the one that takes the code', tools.length === 1 && tools[0].name === 'link_mirvane', tools);

  // Settings > Connections: AI access on, a code, and the address to add.
  r = await inSection() && await poll(() => user.find(`${switchRow}//label[contains(@class,"m-switch")]`));
  check('Settings > Connections shows the AI access switch', !!r, r);
  check('the user turns on "Let AI assistants use Mirvane"', (await setAccess(true)) === true, await switchOn());
  check('the row for web assistants names the connector address', (await webHint()) === `Add the connector ${connector} and connect it with a code from here`, await webHint());
  await user.click(`${webRow}//button[normalize-space(.)="Get a code"]`);
  const code = await poll(shownCode);
  check('"Get a code" shows a code', typeof code === 'string', code);
  check('the hint says where to type it', (await webHint())?.startsWith(`Add the connector ${connector}, then type this code when asked`), await webHint());
  await shot('code');
  check('the user goes back to the editor', await backToEditor(), null);

  // The assistant links with the code, once.
  r = await tool('link_mirvane', { code });
  check('link_mirvane takes the code', r.text === 'Mirvane is linked. List the tools again to see what it can do.', r);
  r = await tool('link_mirvane', { code });
  check('the same code does not work twice', r.error === "That code didn't work. Ask Mirvane for a new one.", r);
  tools = (await client.listTools()).tools;
  check(`linked, the site lists the extension's ${EXTENSION_TOOLS.length} tools`,
    JSON.stringify(tools.map((t) => t.name)) === JSON.stringify(EXTENSION_TOOLS), tools.map((t) => t.name));

  // Through the site: the project, the clip into it, then onto the timeline.
  r = await tool('project_summary');
  check('project_summary answers the open project', r.result && Array.isArray(r.result.tracks), r);
  r = await tool('media_import', { paths: [clip] });
  const asset = Array.isArray(r.result) ? r.result[0] : undefined;
  check('media_import brings the lavfi clip into the project', r.result?.length === 1 && typeof asset?.id === 'string' &&
    Math.abs(asset.duration - 2) < 0.1, r);
  r = await tool('timeline_add', { assetId: asset?.id, mode: 'append' });
  const added = Array.isArray(r.result) ? r.result[0] : undefined;
  check('timeline_add answers the new clip', r.result?.length === 1 && added?.assetId === asset?.id, r);
  r = await poll(async () => {
    const s = await editorFacts(drv);
    return s.assets === 1 && s.video === 1 ? s : false;
  });
  check('the project in the window has the clip on its timeline', r !== false && Math.abs(r.length - 2) < 0.1, await editorFacts(drv));
  r = (await page(`(id) => window.__mirvaneTest.app.editor.get().project.tracks.flatMap((t) => t.clips).some((c) => c.id === id)`, added?.id)).ok;
  check('the clip in the window is the one the assistant was told about', r === true, r);
  await shot('clip-added');

  // AI access off: the call is refused. The program refuses it with its own sentence when its last
  // poll is still open; once it has stopped asking, the site says nobody answers.
  r = await inSection() && await setAccess(false);
  check('the user turns AI access off again', r === true, await switchOn());
  check('and goes back to the editor', await backToEditor(), null);
  r = await tool('timeline_add', { assetId: asset?.id, mode: 'append' });
  check('with AI access off the call is refused', r.error === ACCESS_OFF || r.error === NOT_ANSWERING, r);
  r = await editorFacts(drv);
  check('nothing reached the project while access was off', r.video === 1, r);
  await shot('refused');

  await client.close();
  client = null;
  await drv.endSession();
}

await story.run(main, {
  finish: async () => {
    if (client) await client.close().catch(() => undefined);
  },
});
