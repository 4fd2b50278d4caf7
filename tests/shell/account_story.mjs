// The account in the program's real web view, against the real account service: the gate and
// sign-up with e-mail and password (through the harness), sign-out back to the gate, the browser
// sign-in (a scripted browser installed as the story desktop's http handler), a project kept in
// the drive by another computer listed on Home and opened from there, logging in again with the
// password, and deleting the account, after which the same password no longer passes.
// Photographs go to <build folder>/account-N-<step>.png.
//
//   node account_story.mjs <path of the test build's mirvane> <build folder>
//
// Exit status 0 when every check passed, 1 on a failure, 77 (skipped) when WebKitWebDriver is not
// installed.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { editorFacts, openProgram, poll, startStory, STORY_ACCOUNT, withText } from './harness.mjs';

const story = await startStory({ title: 'account story', tempPrefix: 'mirvane-account-story-', shotPrefix: 'account', digits: 1,
  tools: ['xdotool'], timeoutMs: 290000 });
const { binary, root, env, check, page, user, shot, drv } = story;

// The story desktop's web browser: GIO opens http addresses with the handler named here.
const browserLog = join(root, 'browser.log');
mkdirSync(join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
writeFileSync(join(env.XDG_DATA_HOME, 'applications', 'mirvane-story-browser.desktop'), [
  '[Desktop Entry]', 'Type=Application', 'Name=Story browser', 'NoDisplay=true',
  `Exec=${process.execPath} ${fileURLToPath(new URL('story_browser.mjs', import.meta.url))} ${browserLog} %u`,
  'MimeType=x-scheme-handler/http;x-scheme-handler/https;', ''].join('\n'));
writeFileSync(join(env.XDG_CONFIG_HOME, 'mimeapps.list'), ['[Default Applications]',
  'x-scheme-handler/http=mirvane-story-browser.desktop', 'x-scheme-handler/https=mirvane-story-browser.desktop', ''].join('\n'));

const screen = async () => (await page(`() => document.querySelector('.m-app')?.dataset.screen ?? null`)).ok;
const form = '//form[contains(@class,"m-gate__form")]';
const menuItem = (label) => withText(label, '*[@role="menuitem"]');

async function openAccountMenu() {
  return user.click('//button[@aria-label="Account"]');
}

async function logIn() {
  await drv.until(`() => !!document.querySelector('.m-gate__form')`);
  return await user.click(`${form}//button[@role="radio" and normalize-space(.)="Log in"]`) &&
    await user.keysTo(`${form}//input[@aria-label="Email"]`, STORY_ACCOUNT.email) &&
    await user.keysTo(`${form}//input[@aria-label="Password"]`, STORY_ACCOUNT.password) &&
    await user.click(`${form}//button[@type="submit"]`);
}

async function main() {
  const gate = await openProgram(drv, binary);
  check('a new user signs up through the gate and reaches Home', gate.signedUp && gate.screen === 'home', gate);

  // Sign out from the account menu: the gate comes back.
  check('the account menu opens', await openAccountMenu());
  check('Sign out is chosen', await user.click(menuItem('Sign out')));
  let r = await poll(async () => (await screen()) === 'gate');
  check('signing out shows the gate', r === true, await screen());
  await shot('signed-out');

  // The browser sign-in: the program opens the service's sign-in page in the desktop's browser.
  check('Continue with Dorvenix is pressed', await user.click('//*[contains(@class,"m-gate")]//button[normalize-space(.)="Continue with Dorvenix"]'));
  r = await poll(async () => ((await screen()) !== 'gate' ? await screen() : false), { timeoutMs: 60000 });
  check('the browser sign-in passes the gate', r === 'home',
    { screen: await screen(), browser: existsSync(browserLog) ? readFileSync(browserLog, 'utf8') : 'never opened' });

  // Another computer keeps a project in this account's drive: written here through the program's
  // own drive command, as that computer's Mirvane would, while this one has a project of its own
  // open; Home lists the drive when it is shown again.
  await page(`() => window.__mirvaneTest.app.files.create({ name: 'Untitled', width: 1280, height: 720 })`);
  await drv.until(`() => !!document.querySelector('.m-tl-lanes')`, { timeoutMs: 60000 });
  r = await page(`async () => {
      const p = window.__mirvaneTest.app.editor.get().project;
      const text = JSON.stringify({ ...p, id: 'project_fromlaptop1', name: 'From my laptop', cloud: { enabled: true } });
      await window.__mirvaneTest.backend.drivePutText('projects/project_fromlaptop1/project.mirvane', text, null);
      return true;
    }`);
  check('a project is written to the drive', r.ok === true, r);
  await page(`() => window.__mirvaneTest.app.commands.run('file.home')`);
  r = await poll(async () => (await page(`() => [...document.querySelectorAll('.m-drive__name')].map((e) => e.textContent)`)).ok
    ?.includes('From my laptop') || false);
  check('Home lists it under "In your Drive"', r === true, r);
  await shot('home-with-drive');

  check('a click opens the drive project', await user.click('//button[contains(@class,"m-drive__project")][.//*[normalize-space(.)="From my laptop"]]'));
  r = await poll(async () => {
    const s = await editorFacts(drv);
    return s.open && s.name === 'From my laptop' && typeof s.path === 'string' ? s : false;
  });
  check('it opens in the editor from a local copy', r !== false, await editorFacts(drv));
  await shot('drive-project-open');

  // Sign out again, and log in with the password.
  check('the account menu opens from the editor', await openAccountMenu());
  check('Sign out is chosen again', await user.click(menuItem('Sign out')));
  r = await poll(async () => (await screen()) === 'gate');
  check('signing out from the editor shows the gate', r === true, await screen());

  check('the log-in form is filled in', await logIn());
  r = await poll(async () => ((await screen()) !== 'gate' ? await screen() : false));
  check('logging in with the password passes the gate', r === 'home' || r === 'editor', r);

  // Deleting the account.
  if (r === 'editor') await page(`() => window.__mirvaneTest.app.commands.run('file.home')`);
  await poll(async () => (await screen()) === 'home');
  check('the account menu opens again', await openAccountMenu());
  check('Delete account is chosen', await user.click(menuItem('Delete account')));
  await shot('delete-sheet');
  check('the sheet\'s Delete account is pressed',
    await user.click('//*[@role="dialog"][@aria-label="Delete account"]//button[normalize-space(.)="Delete account"]'));
  r = await poll(async () => (await screen()) === 'gate');
  check('deleting the account shows the gate', r === true, await screen());

  // The account is gone at the service: the same password is refused, and the gate says so.
  check('the log-in form is filled in once more', await logIn());
  r = await poll(async () => (await page(`() => {
      const e = document.querySelector('.m-gate .m-gate__error');
      return e && e.textContent.trim() !== '' ? e.textContent.trim() : null;
    }`)).ok ?? false);
  check('the deleted account cannot log in', typeof r === 'string' && (await screen()) === 'gate', r);
  await shot('deleted');

  await drv.endSession();
}

await story.run(main);
