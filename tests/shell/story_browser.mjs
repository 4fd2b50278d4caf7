// The web browser of the account story, installed in the story's own desktop settings as the
// handler of http addresses: what a person does with the sign-in address, against the real
// account service. It shows the sign-in page, submits the story account's e-mail and password
// with the page's hidden fields and cookie, and follows the redirect to the program's listener.
//
//   node story_browser.mjs <log file> <address>
import { appendFileSync } from 'node:fs';
import { STORY_ACCOUNT } from './harness.mjs';

const [log, address = ''] = process.argv.slice(2);
const say = (line) => appendFileSync(log, `${line}\n`);

function hidden(html, name) {
  const m = new RegExp(`<input[^>]*name="${name}"[^>]*value="([^"]*)"`).exec(html) ??
    new RegExp(`<input[^>]*value="([^"]*)"[^>]*name="${name}"`).exec(html);
  return m ? m[1].replaceAll('&amp;', '&').replaceAll('&quot;', '"').replaceAll('&lt;', '<').replaceAll('&gt;', '>') : '';
}

try {
  const page = await fetch(address, { redirect: 'manual' });
  const html = await page.text();
  const cookie = (page.headers.get('set-cookie') ?? '').split(';')[0];
  const form = new URLSearchParams({
    request: hidden(html, 'request'), csrf: hidden(html, 'csrf'),
    email: STORY_ACCOUNT.email, password: STORY_ACCOUNT.password, action: 'sign-in',
  });
  const submitted = await fetch(new URL('/oauth/authorize', address), {
    method: 'POST', redirect: 'manual', body: form,
    headers: { 'content-type': 'application/x-www-form-urlencoded', cookie },
  });
  const location = submitted.headers.get('location') ?? '';
  say(`page ${page.status}, form ${submitted.status} to ${location.split('?')[0]}`);
  if (!location.startsWith('http://127.0.0.1:')) process.exit(1);
  const back = await fetch(location, { redirect: 'manual' });
  say(`listener ${back.status}`);
  process.exit(back.ok ? 0 : 1);
} catch (e) {
  say(`failed: ${e}`);
  process.exit(1);
}
