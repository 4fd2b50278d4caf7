// The signed-in user as the whole interface sees it: where sign-in stands, who is signed in, and
// why the last attempt failed. Every screen reads the one store; only these operations change it.
import { errorMessage } from '../backend/errors';
import type { AccountView } from '../backend/types';
import { createStore, type Store } from '../kit/store';

/** Anything but "ready" keeps the sign-in gate in front of every screen. */
export type AccountPhase = 'starting' | 'welcome' | 'checking' | 'signing-in' | 'ready';

export interface AccountState {
  readonly phase: AccountPhase;
  readonly user: AccountView | null;
  readonly error: string | null;
}

export interface AccountBackend {
  restoreSession(): Promise<AccountView | null>;
  accountConfig(): Promise<unknown>;
  signIn(): Promise<AccountView>;
  accountPassword(signup: boolean, email: string, password: string, name?: string | null): Promise<AccountView>;
  signOut(): Promise<unknown>;
  accountDelete(): Promise<unknown>;
}

export interface PasswordSignIn {
  readonly signup: boolean;
  readonly email: string;
  readonly password: string;
  readonly name?: string | null;
}

const WELCOME: AccountState = { phase: 'welcome', user: null, error: null };

export function createAccount(backend: AccountBackend) {
  const store: Store<AccountState> = createStore<AccountState>({ phase: 'starting', user: null, error: null });
  // Each sign-in attempt takes a number; an answer that arrives after a newer attempt started (the
  // browser opened again, a sign-out) is stale and must not move the phase.
  let attempt = 0;
  let restoring: Promise<void> | null = null;
  // Whether the web site offers password sign-in; null until its first answer (or failure) came.
  // A failure before any answer hides the form (only a site that says so offers it); a failure
  // later keeps what the site said last.
  const config = createStore<{ readonly direct: boolean | null }>({ direct: null });
  const loadConfig = () =>
    backend.accountConfig().then(
      (answer) => config.set({ direct: typeof answer === 'object' && answer !== null && Boolean((answer as { direct?: unknown }).direct) }),
      () => config.set((c) => ({ direct: c.direct ?? false })),
    );

  const takeIntoUse = (user: AccountView | null) => store.set(user ? { phase: 'ready', user, error: null } : WELCOME);

  async function run(phase: AccountPhase, obtain: () => Promise<AccountView | null>): Promise<void> {
    const mine = ++attempt;
    store.set((s) => ({ ...s, phase, error: null }));
    try {
      const user = await obtain();
      if (mine === attempt) takeIntoUse(user);
    } catch (e) {
      if (mine === attempt) store.set({ phase: 'welcome', user: null, error: errorMessage(e) });
    }
  }

  return {
    store,
    get: store.get,
    config,
    /**
     * Reads the saved session once at start; without one the gate welcomes the user. Asked again,
     * it answers the first reading: the page asks as early as it can, the root once it is drawn.
     */
    restore: (): Promise<void> => {
      if (!restoring) {
        // The gate's form depends on the site's answer: asked beside the session, so that a gate
        // shown at start is whole in its first picture.
        void loadConfig();
        restoring = run('starting', () => backend.restoreSession());
      }
      return restoring;
    },
    /** Asks the web site again whether it offers password sign-in (the gate, each later time it appears). */
    loadConfig: (): Promise<void> => loadConfig(),
    /** The browser sign-in with the account service; starting it again supersedes the running one. */
    signIn: (): Promise<void> => run('signing-in', () => backend.signIn()),
    passwordSignIn: (p: PasswordSignIn): Promise<void> =>
      run('checking', () => backend.accountPassword(p.signup, p.email, p.password, p.signup ? (p.name ?? null) : null)),
    /** Signs out whatever the back end answers: the user asked to leave. */
    async signOut(): Promise<void> {
      attempt += 1;
      await backend.signOut().catch(() => undefined);
      store.set(WELCOME);
    },
    /** The back end found the session gone (revoked, expired): the gate asks the user in again. */
    sessionEnded(message: string): void {
      attempt += 1;
      store.set({ phase: 'welcome', user: null, error: message });
    },
    /** Deletes the account; a failure reaches the caller and changes nothing. */
    async deleteAccount(): Promise<void> {
      await backend.accountDelete();
      attempt += 1;
      store.set(WELCOME);
    },
  };
}

export type Account = ReturnType<typeof createAccount>;

/** Up to two letters for the avatar: from the name, or from the e-mail address without one. */
export function initials(user: Pick<AccountView, 'name' | 'email'>): string {
  const source = user.name?.trim() ? user.name : (user.email ?? '');
  const letters = source
    .split(/[\s@.]+/)
    .filter((part) => part !== '')
    .slice(0, 2)
    .map((part) => [...part][0]!.toUpperCase())
    .join('');
  return letters === '' ? '?' : letters;
}

/** The first line of the account menu. */
export function accountTitle(user: Pick<AccountView, 'name' | 'email'>): string {
  return user.name?.trim() || user.email?.trim() || 'Signed in';
}
