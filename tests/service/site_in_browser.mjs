// The account site's pages in a real browser, headless Chromium, as a person and a web assistant
// walk through them against the real mirvane-service. The assistant, the MCP SDK's own client with
// its OAuth provider, finds the service from /mcp's 401, registers itself and sends the person to
// the approval page; the person signs in there and allows it; the SDK trades the code and the
// assistant lists the tools of /mcp. In a
// browser of their own the person then signs in on /account (a wrong password first, which the
// page tells them), sees the assistant, removes it (its token is refused from then on) and signs
// out. The program's own sign-in page gives the program a code. A sign-in form posted from another
// site's page is refused, and the refusal is shown.
//
//   node site_in_browser.mjs <path of mirvane-service>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when Chromium or the web
// folder's packages are missing.
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { AssistantProvider } from '../support/assistant_provider.mjs';

const CHROMIUM = '/usr/bin/chromium';
const ASSISTANT_NAME = 'Browser story assistant';
// A guard against a hang, never a speed goal: a busy two-core machine can take seconds a step.
const STEP_MS = 90_000;

const serviceBinary = process.argv[2];
if (!serviceBinary || !existsSync(serviceBinary)) {
  console.error('usage: node site_in_browser.mjs <path of mirvane-service>');
  process.exit(1);
}
const webDir = fileURLToPath(new URL('../../web/', import.meta.url));
if (!existsSync(CHROMIUM) || !existsSync(join(webDir, 'node_modules', 'playwright-core')) ||
    !existsSync(join(webDir, 'node_modules', '@modelcontextprotocol', 'sdk'))) {
  console.log(`skipped: needs ${CHROMIUM}, and playwright-core and the MCP SDK in web/node_modules (npm ci in web/)`);
  process.exit(77);
}
const requireWeb = createRequire(join(webDir, 'package.json'));
const { chromium } = requireWeb('playwright-core');
// The SDK as the assistant extension's own package resolves it.
const requireSdk = createRequire(join(webDir, 'mcp', 'package.json'));
const { Client } = requireSdk('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = requireSdk('@modelcontextprotocol/sdk/client/streamableHttp.js');
const { UnauthorizedError } = requireSdk('@modelcontextprotocol/sdk/client/auth.js');

const failures = [];
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok' : 'FAILED'} - ${what}${ok || !detail ? '' : `: ${detail}`}`);
  if (!ok) failures.push(what);
  return ok;
}

const root = mkdtempSync(join(tmpdir(), 'mirvane-site-browser-'));
const cleanups = [];
async function cleanUp() {
  for (let step = cleanups.pop(); step; step = cleanups.pop()) await step().catch(() => undefined);
  rmSync(root, { recursive: true, force: true });
}

// The real service on a port of its own, with a fresh data folder; its address once it listens.
async function startService() {
  const child = spawn(serviceBinary, ['--listen', '127.0.0.1:0', '--data', join(root, 'data')], {
    stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
  });
  const log = [];
  child.stderr.setEncoding('utf8').on('data', (text) => log.push(text));
  cleanups.push(async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await gone;
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      out += text;
      const m = out.match(/mirvane-service listening on (\S+)/);
      if (m) resolve(m[1].replace(/\/+$/, ''));
    });
    child.once('exit', (code) => reject(new Error(`mirvane-service ended (${code}): ${log.join('')}`)));
    setTimeout(() => reject(new Error(`mirvane-service did not start: ${log.join('')}`)), STEP_MS);
  });
  return url;
}

// A small web server of the assistant's (its redirect) and of another site (a forged form), on
// another origin than the service.
async function startOtherSite(serviceUrl) {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname === '/callback') {
      res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>Assistant</title><p>Connected.</p>');
      return;
    }
    if (url.pathname === '/forged-sign-in') {
      // A page of another site that signs the visitor in to an account of its own choosing.
      res.writeHead(200, { 'content-type': 'text/html' }).end(
        `<!doctype html><title>Prize</title><form method="post" action="${serviceUrl}/account/sign-in">` +
          `<input name="email" value="${INTRUDER.email}"><input name="password" value="${INTRUDER.password}">` +
          '<button type="submit">Claim your prize</button></form>');
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  const { port } = server.address();
  // "localhost" is another site than "127.0.0.1" to the browser: the forged form's origin differs.
  return { base: `http://127.0.0.1:${port}`, otherSite: `http://localhost:${port}` };
}

async function json(response) {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    return { unreadable: text };
  }
}

const post = (url, body, headers = {}) =>
  fetch(url, { method: 'POST', body, headers, redirect: 'manual', signal: AbortSignal.timeout(STEP_MS) });

const mcpCall = (url, token, method, id) =>
  post(`${url}/mcp`, JSON.stringify({ jsonrpc: '2.0', id, method, params: {} }), {
    'content-type': 'application/json', accept: 'application/json, text/event-stream',
    ...(token ? { authorization: `Bearer ${token}` } : {}),
  });

// The value of one parameter of a WWW-Authenticate challenge.
function challengeParam(challenge, name) {
  const m = challenge.match(new RegExp(`${name}="([^"]*)"`));
  return m ? m[1] : '';
}

const PERSON = { email: 'ada.browser@example.com', password: 'a long browser password', name: 'Ada' };
const INTRUDER = { email: 'mallory.browser@example.com', password: 'a long intruder password', name: 'Mallory' };

async function story() {
  const site = await startService();
  const other = await startOtherSite(site);
  for (const [n, who] of [PERSON, INTRUDER].entries()) {
    const signup = await post(`${site}/api/account/signup`, JSON.stringify({
      device: 'Story box', deviceId: `urn:uuid:00000000-0000-4000-8000-00000000000${n}`, ...who,
    }), { 'content-type': 'application/json' });
    if (!check(signup.status === 200, `${who.name} has an account`, `status ${signup.status}: ${await signup.text()}`)) return;
  }

  // What the assistant is told by /mcp: where to look, and which scope to ask for.
  const refused = await mcpCall(site, '', 'initialize', 1);
  const challenge = refused.headers.get('www-authenticate') ?? '';
  check(refused.status === 401, '/mcp refuses a call without a token', `status ${refused.status}`);
  check(challengeParam(challenge, 'scope') === 'mcp', "/mcp's challenge names the scope to ask for", challenge);
  const atRoot = await json(await fetch(challengeParam(challenge, 'resource_metadata')));
  const atPath = await json(await fetch(`${site}/.well-known/oauth-protected-resource/mcp`));
  check(atRoot.resource === `${site}/mcp` && atPath.resource === `${site}/mcp`,
    'the resource document is served at the root and under the resource path', JSON.stringify([atRoot, atPath]));

  // The SDK's own client and OAuth provider: from the 401 through discovery and registration to
  // the approval page, where it sends the person.
  const provider = new AssistantProvider(ASSISTANT_NAME, `${other.base}/callback`);
  const connector = new URL(`${site}/mcp`);
  const firstTry = new StreamableHTTPClientTransport(connector, { authProvider: provider });
  const stopped = await new Client({ name: 'site-story', version: '1.0.0' }).connect(firstTry).then(() => null, (e) => e);
  const authorizeUrl = provider.authorizationUrl;
  if (!check(stopped instanceof UnauthorizedError && authorizeUrl?.href.startsWith(`${site}/oauth/authorize?`) &&
    typeof provider.saved.client?.client_id === 'string', 'the SDK finds the service, registers and asks for approval',
  `${stopped}; ${authorizeUrl?.href}`)) return;
  check(authorizeUrl.searchParams.get('scope') === 'mcp' && authorizeUrl.searchParams.get('resource') === connector.href,
    'it asks for the scope and the resource it was told', authorizeUrl.href);

  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'] });
  cleanups.push(() => browser.close());

  // The person approves it in their browser, signing in on the page.
  const approving = await browser.newContext();
  const page = await approving.newPage();
  page.setDefaultTimeout(STEP_MS);
  await page.goto(authorizeUrl.href);
  check((await page.textContent('main')).includes(ASSISTANT_NAME), 'the approval page names the assistant');
  await page.fill('#email', PERSON.email);
  await page.fill('#password', PERSON.password);
  await Promise.all([page.waitForNavigation(), page.click('button[value="allow"]')]);
  const landed = new URL(page.url());
  const code = landed.searchParams.get('code') ?? '';
  if (!check(landed.href.startsWith(`${provider.redirectUrl}?`) && code !== '' &&
    landed.searchParams.get('state') === provider.state() && landed.searchParams.get('iss') === site,
  'approving in the browser sends the person back to the assistant with a code',
  `at ${landed.origin}${landed.pathname}; the page said: ${await page.textContent('body').catch(() => '')}`)) return;

  // The SDK trades the code and the assistant uses /mcp.
  await firstTry.finishAuth(code);
  const tokens = provider.saved.tokens ?? {};
  if (!check(typeof tokens.access_token === 'string' && typeof tokens.refresh_token === 'string',
    'the SDK trades the code for tokens', JSON.stringify(Object.keys(tokens)))) return;
  const assistant = new Client({ name: 'site-story', version: '1.0.0' });
  await assistant.connect(new StreamableHTTPClientTransport(connector, { authProvider: provider }));
  cleanups.push(() => assistant.close());
  const tools = (await assistant.listTools()).tools.map((t) => t.name);
  check(tools.length === 1 && tools[0] === 'link_mirvane', 'the assistant lists the tools of /mcp', JSON.stringify(tools));
  const client = provider.saved.client;
  const server = { token_endpoint: `${site}/oauth/token` };

  // The program's own sign-in page, opened in the browser as the program opens it, gives its
  // loopback address a code that trades for an ID token.
  const config = await json(await fetch(`${site}/api/account/config`));
  const programId = config.dorvenix?.clientIds?.[0] ?? '';
  const programVerifier = randomBytes(32).toString('base64url');
  const signInUrl = new URL(`${site}/oauth/authorize`);
  for (const [name, value] of Object.entries({
    response_type: 'code', client_id: programId, redirect_uri: `${other.base}/callback`, scope: 'openid email offline_access',
    state: 'program-state', nonce: 'program-nonce', code_challenge_method: 'S256',
    code_challenge: createHash('sha256').update(programVerifier).digest('base64url'),
  })) signInUrl.searchParams.set(name, value);
  const programBrowser = await browser.newContext();
  const programPage = await programBrowser.newPage();
  programPage.setDefaultTimeout(STEP_MS);
  await programPage.goto(signInUrl.href);
  await programPage.fill('#email', PERSON.email);
  await programPage.fill('#password', PERSON.password);
  await Promise.all([programPage.waitForNavigation(), programPage.click('button[value="sign-in"]')]);
  const back = new URL(programPage.url());
  const programCode = back.searchParams.get('code') ?? '';
  check(back.href.startsWith(`${other.base}/callback?`) && programCode !== '' && back.searchParams.get('state') === 'program-state',
    "the program's sign-in page sends the browser back to the program with a code",
    `at ${back.origin}${back.pathname}; the page said: ${await programPage.textContent('body').catch(() => '')}`);
  const programTokens = await post(`${site}/oauth/token`, new URLSearchParams({
    grant_type: 'authorization_code', client_id: programId, code: programCode, code_verifier: programVerifier,
    redirect_uri: `${other.base}/callback`,
  }), { 'content-type': 'application/x-www-form-urlencoded' });
  const programAnswer = await json(programTokens);
  check(programTokens.status === 200 && typeof programAnswer.id_token === 'string', "the program's code trades for an ID token",
    `status ${programTokens.status}`);

  // Another site's page cannot sign the person in to an account of its choosing.
  const forged = await browser.newContext();
  const forgedPage = await forged.newPage();
  forgedPage.setDefaultTimeout(STEP_MS);
  await forgedPage.goto(`${other.otherSite}/forged-sign-in`);
  const [forgedAnswer] = await Promise.all([
    forgedPage.waitForResponse((r) => r.url() === `${site}/account/sign-in`),
    forgedPage.click('button'),
  ]);
  await forgedPage.waitForLoadState('load');
  check(forgedAnswer.status() === 403, 'a sign-in form posted from another site is refused', `status ${forgedAnswer.status()}`);
  check((await forgedPage.textContent('body')).includes("This page can't be used from here."),
    'the refusal is shown on the page', await forgedPage.textContent('body'));
  check((await forged.cookies(site)).every((c) => c.name !== 'mv_site'), 'the forged post starts no session');

  // In a browser of their own, the person signs in on the account page.
  const account = await browser.newContext();
  const accountPage = await account.newPage();
  accountPage.setDefaultTimeout(STEP_MS);
  await accountPage.goto(`${site}/account`);
  await accountPage.fill('#email', PERSON.email);
  await accountPage.fill('#password', 'not the password');
  await Promise.all([accountPage.waitForNavigation(), accountPage.click('button[type="submit"]')]);
  const wrong = (await accountPage.textContent('[role="alert"]').catch(() => '')) ?? '';
  check(wrong.trim() !== '', 'a wrong password is told on the page', await accountPage.textContent('body'));
  await accountPage.fill('#password', PERSON.password);
  await Promise.all([accountPage.waitForNavigation(), accountPage.click('button[type="submit"]')]);
  const signedIn = await accountPage.textContent('main');
  check(accountPage.url() === `${site}/account` && signedIn.includes(`Signed in as ${PERSON.email}`),
    'signing in on the account page opens the account', `${accountPage.url()}: ${signedIn}`);
  check(signedIn.includes(ASSISTANT_NAME), 'the account page lists the approved assistant', signedIn);

  // Removing the assistant ends its token.
  await Promise.all([accountPage.waitForNavigation(), accountPage.click(`button[aria-label="Remove ${ASSISTANT_NAME}"]`)]);
  const afterRemove = await accountPage.textContent('main');
  check(afterRemove.includes('No assistant is connected.') && !afterRemove.includes(ASSISTANT_NAME),
    'Remove takes the assistant off the account page', afterRemove);
  const afterRemoveCall = await mcpCall(site, tokens.access_token, 'initialize', 3);
  check(afterRemoveCall.status === 401, "the removed assistant's token is refused", `status ${afterRemoveCall.status}`);
  const refreshed = await post(server.token_endpoint, new URLSearchParams({
    grant_type: 'refresh_token', client_id: client.client_id, refresh_token: tokens.refresh_token ?? '',
  }), { 'content-type': 'application/x-www-form-urlencoded' });
  check(refreshed.status === 400, "the removed assistant's refresh token is refused", `status ${refreshed.status}`);

  // Signing out ends the session: the account page asks for the password again.
  await Promise.all([accountPage.waitForNavigation(), accountPage.click('button:has-text("Sign out")')]);
  const signedOut = await accountPage.textContent('main');
  check(signedOut.includes('Sign in') && !signedOut.includes('Signed in as') && (await accountPage.$('#password')) !== null,
    'Sign out ends the session on the site', signedOut);
  await accountPage.goto(`${site}/account`);
  check((await accountPage.$('#password')) !== null, 'the account page asks to sign in again after signing out');
}

let status = 0;
try {
  await story();
  if (failures.length) status = 1;
} catch (error) {
  console.error(`FAILED - the story stopped: ${error?.stack ?? error}`);
  status = 1;
} finally {
  await cleanUp();
}
console.log(status === 0 ? 'site in a browser: every check passed' : `site in a browser: ${failures.length || 1} failed`);
process.exit(status);
