// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import type { Call } from '../backend/testing';
import { Root } from '../root/Root';
import { testApp, testUser, type Answers } from '../root/testing';
import { SignInGate } from './Gate';
import { initials } from './store';
import { useDomRoot } from '../testing/domRoot.test-helper';

const dom = useDomRoot();

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const text = () => document.body.textContent ?? '';
/** A push button (not a radio of a two-way choice) by its text. */
const button = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button:not([role="radio"])')].find((b) => b.textContent?.trim() === label) ?? null;
const radio = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('[role="radio"]')].find((b) => b.textContent?.trim() === label)!;
const click = (el: Element | null) => act(() => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 })));
const field = (label: string) => $<HTMLInputElement>(`input[aria-label="${label}"]`);
function type(label: string, value: string) {
  const input = field(label)!;
  act(() => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const submit = () => act(() => void $('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));

/** A promise that the test settles by hand. */
function later<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The root with the real gate in front of Home, signed out unless a test answers otherwise. */
async function mount(answers: Answers = {}) {
  const t = testApp({ restore_session: () => null, account_config: () => ({ direct: true }), ...answers });
  dom.render(<Root app={t.app} gate={SignInGate} />);
  await flush();
  return t;
}

describe('the gate at start', () => {
  it('goes from starting to ready with a saved session without ever offering sign-in', async () => {
    const session = later<unknown>();
    const t = testApp({ restore_session: () => session.promise });
    const seen: string[] = [];
    const stop = t.app.account.store.subscribe(() => seen.push(t.app.account.get().phase));
    dom.render(<Root app={t.app} gate={SignInGate} />);
    await flush();
    expect(text()).toContain('Signing you in');
    expect(button('Continue with Dorvenix')).toBeNull();
    await act(async () => session.resolve(testUser));
    await flush();
    stop();
    expect(seen).not.toContain('welcome');
    expect(t.app.account.get()).toEqual({ phase: 'ready', user: testUser, error: null });
    expect($('.m-home')).not.toBeNull();
    expect($('.m-gate')).toBeNull();
    expect(t.calls('restore_session')).toHaveLength(1);
  });

  it.each<[string, () => unknown, string | null]>([
    ['no saved session', () => null, null],
    ['a failed read', () => Promise.reject({ code: 'io', message: 'The keyring is locked.' }), 'The keyring is locked.'],
  ])('welcomes the user after %s', async (_, restore, error) => {
    const t = await mount({ restore_session: restore });
    expect(t.app.account.get()).toEqual({ phase: 'welcome', user: null, error });
    expect(button('Continue with Dorvenix')).not.toBeNull();
    expect($('.m-gate__error[role="alert"]')?.textContent ?? null).toBe(error);
    expect($('.m-home')).toBeNull();
  });

  it.each<[string, () => unknown]>([
    ['fails', () => Promise.reject({ code: 'offline', message: 'No connection.' })],
    ['does not allow it', () => ({ direct: false })],
    ['is not a record', () => 'yes'],
  ])('offers only the browser sign-in when the account configuration %s', async (_, config) => {
    const t = await mount({ account_config: config });
    expect(button('Continue with Dorvenix')).not.toBeNull();
    expect($('form')).toBeNull();
    expect(document.querySelectorAll('input')).toHaveLength(0);
    expect(t.calls('account_config')).toHaveLength(1);
  });
});

describe('browser sign-in', () => {
  it('waits for the browser, lets the user open it again, and counts only the latest attempt', async () => {
    const attempts: ReturnType<typeof later<unknown>>[] = [];
    const t = await mount({
      sign_in: () => {
        const attempt = later<unknown>();
        attempts.push(attempt);
        return attempt.promise;
      },
    });
    click(button('Continue with Dorvenix'));
    expect(text()).toContain('Finish signing in in your browser.');
    click(button('Open the browser again'));
    expect(t.calls('sign_in')).toHaveLength(2);
    // The first browser window closing late must not undo the second attempt.
    await act(async () => attempts[0]!.reject({ code: 'cancelled', message: 'The browser was closed.' }));
    await flush();
    expect(t.app.account.get()).toMatchObject({ phase: 'signing-in', error: null });
    await act(async () => attempts[1]!.resolve(testUser));
    await flush();
    expect(t.app.account.get()).toEqual({ phase: 'ready', user: testUser, error: null });
    expect($('.m-home')).not.toBeNull();
  });

  it('returns to the welcome with the back end\'s message', async () => {
    await mount({ sign_in: () => Promise.reject({ code: 'timeout', message: 'Signing in took too long. Try again.' }) });
    click(button('Continue with Dorvenix'));
    await flush();
    expect($('.m-gate__error')?.textContent).toBe('Signing in took too long. Try again.');
    expect(button('Continue with Dorvenix')).not.toBeNull();
  });
});

describe('the e-mail form', () => {
  const passwordCalls = (t: { calls: (c: string) => Record<string, unknown>[] }) => t.calls('account_password');

  it('refuses a nine-character password for a new account and sends nothing', async () => {
    const t = await mount({ account_password: () => testUser });
    click(radio('Create account'));
    expect(field('Password')!.placeholder).toBe('Password (10 characters or more)');
    expect(field('Password')!.autocomplete).toBe('new-password');
    type('Your name', ' Ann Lee ');
    type('Email', 'ann.lee@x.org');
    type('Password', '123456789');
    submit();
    await flush();
    expect($('.m-gate__line')?.textContent).toBe('Use at least 10 characters.');
    expect(passwordCalls(t)).toEqual([]);
    type('Password', '1234567890');
    submit();
    await flush();
    expect(passwordCalls(t)).toEqual([{ signup: true, email: 'ann.lee@x.org', password: '1234567890', name: 'Ann Lee' }]);
    expect(t.app.account.get().phase).toBe('ready');
  });

  it('sends a short password for a login, without a name', async () => {
    const t = await mount({ account_password: () => testUser });
    expect(field('Password')!.placeholder).toBe('Password');
    expect(field('Your name')).toBeNull();
    type('Email', 'ann.lee@x.org');
    type('Password', 'short');
    submit();
    await flush();
    expect(passwordCalls(t)).toEqual([{ signup: false, email: 'ann.lee@x.org', password: 'short', name: null }]);
  });

  it('shows "Signing you in" while the password is checked and keeps the typed text after a failure', async () => {
    const check = later<unknown>();
    const t = await mount({ account_password: () => check.promise });
    click(radio('Create account'));
    type('Your name', 'Ann');
    type('Email', 'ann@x.org');
    type('Password', 'correct horse');
    submit();
    await flush();
    expect(t.app.account.get().phase).toBe('checking');
    expect(text()).toContain('Signing you in');
    expect($('form')).toBeNull();
    await act(async () => check.reject({ code: 'invalid', message: 'That email already has an account.' }));
    await flush();
    expect(t.app.account.get()).toEqual({ phase: 'welcome', user: null, error: 'That email already has an account.' });
    expect($('.m-gate__error[role="alert"]')?.textContent).toBe('That email already has an account.');
    expect(radio('Create account').getAttribute('aria-checked')).toBe('true');
    expect([field('Your name')!.value, field('Email')!.value, field('Password')!.value]).toEqual(['Ann', 'ann@x.org', 'correct horse']);
  });

  it('asks for a reset link, shows the answer, and clears the line when the mode changes', async () => {
    let forgot: Call['args'] | null = null;
    let fail = false;
    await mount({
      account_forgot: (c) => {
        forgot = c.args;
        return fail ? Promise.reject({ code: 'offline', message: 'No connection.' }) : null;
      },
    });
    click(button('Forgot your password?'));
    expect(field('Password')).toBeNull();
    expect($('[role="radiogroup"]')).toBeNull();
    type('Email', 'ann@x.org');
    submit();
    await flush();
    expect(forgot).toEqual({ email: 'ann@x.org' });
    expect($('.m-gate__line')?.textContent).toBe('If that email has a Mirvane account, a link to choose a new password is on its way.');
    expect($('.m-gate__line')?.classList.contains('m-gate__error')).toBe(false);
    fail = true;
    submit();
    await flush();
    expect($('.m-gate__line.m-gate__error')?.textContent).toBe('No connection.');
    click(button('Back to log in'));
    expect($('.m-gate__line')?.textContent).toBe('');
    expect(field('Password')).not.toBeNull();
  });
});

describe('the account menu', () => {
  it.each([
    [{ name: '', email: 'ann.lee@x.org' }, 'AL'],
    [{ name: 'Ann Lee', email: 'x@y.z' }, 'AL'],
    [{ name: '  ', email: 'bob@x.org' }, 'BX'],
    [{ name: 'cher', email: '' }, 'C'],
    [{ name: 'élodie van dam', email: '' }, 'ÉV'],
    [{ name: '', email: '' }, '?'],
    [{ name: '', email: '@.' }, '?'],
  ])('initials of %o are %s', (user, letters) => {
    expect(initials(user)).toBe(letters);
  });

  async function signedIn(answers: Answers = {}) {
    const t = await mount({ restore_session: () => ({ ...testUser, name: '' }), ...answers });
    const avatar = $('button[aria-label="Account"]')!;
    return { ...t, avatar, openMenu: () => click(avatar) };
  }
  const item = (label: string) => [...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent?.includes(label)) ?? null;

  it('shows the initials with the e-mail as tooltip, and signs out to the gate even when the back end fails', async () => {
    const t = await signedIn({ sign_out: () => Promise.reject({ code: 'io', message: 'x' }) });
    expect(t.avatar.querySelector('.m-avatar__letters')?.getAttribute('data-letters')).toBe('AL');
    expect(t.avatar.dataset.tooltip).toBe('ann.lee@x.org');
    t.openMenu();
    expect(item('ann.lee@x.org')?.getAttribute('aria-disabled')).toBe('true');
    click(item('Sign out'));
    await flush();
    expect(t.calls('sign_out')).toHaveLength(1);
    expect(t.app.account.get()).toEqual({ phase: 'welcome', user: null, error: null });
    expect(button('Continue with Dorvenix')).not.toBeNull();
  });

  it('deletes the account: a failure stays in the sheet, success ends at the gate', async () => {
    const attempt = later<unknown>();
    let tries = 0;
    const t = await signedIn({ account_delete: () => (++tries === 1 ? attempt.promise : null) });
    t.openMenu();
    click(item('Delete account'));
    expect($('[role="dialog"][aria-label="Delete account"]')).not.toBeNull();
    expect(text()).toContain('Delete your Mirvane account?');
    click(button('Delete account'));
    expect(button('Deleting')?.disabled).toBe(true);
    expect(button('Keep my account')?.disabled).toBe(true);
    expect($('.m-sheet__close')).toBeNull();
    await act(async () => attempt.reject({ code: 'io', message: 'example.org could not delete the account just now. Try again in a minute.' }));
    await flush();
    expect($('.m-account__error')?.textContent).toBe('example.org could not delete the account just now. Try again in a minute.');
    expect(button('Delete account')?.disabled).toBe(false);
    expect(t.app.account.get().phase).toBe('ready');
    click(button('Delete account'));
    await flush();
    expect(t.app.account.get().phase).toBe('welcome');
    expect($('[role="dialog"]')).toBeNull();
    expect($('.m-gate')).not.toBeNull();
  });
});
