// The sign-in gate: the whole window until the user has a session. Browser sign-in with the account
// service always; e-mail and password only where the web site's account configuration allows it.
import { useEffect, useState, type FormEvent } from 'react';
import { errorMessage } from '../backend/errors';
import { Button, cx, Mark, Segmented, useStore } from '../kit';
import { dragWindow } from '../root/Home';
import type { ScreenProps } from '../root/Root';
import './account.css';

export type FormMode = 'login' | 'signup' | 'forgot';
export const MIN_PASSWORD = 10;

export interface FormFields {
  readonly mode: FormMode;
  readonly name: string;
  readonly email: string;
  readonly password: string;
}

const EMPTY_FORM: FormFields = { mode: 'login', name: '', email: '', password: '' };

type Line = { readonly text: string; readonly error: boolean } | null;

function EmailForm({ app, fields, setFields }: ScreenProps & { readonly fields: FormFields; readonly setFields: (f: FormFields) => void }) {
  const [line, setLine] = useState<Line>(null);
  const [sending, setSending] = useState(false);
  const { mode } = fields;
  const set = (patch: Partial<FormFields>) => setFields({ ...fields, ...patch });
  const switchMode = (next: FormMode) => {
    setLine(null);
    set({ mode: next });
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (mode === 'forgot') {
      setSending(true);
      try {
        await app.backend.accountForgot(fields.email);
        setLine({ text: 'If that email has a Mirvane account, a link to choose a new password is on its way.', error: false });
      } catch (e) {
        setLine({ text: errorMessage(e), error: true });
      } finally {
        setSending(false);
      }
      return;
    }
    if (mode === 'signup' && fields.password.length < MIN_PASSWORD) {
      setLine({ text: 'Use at least 10 characters.', error: true });
      return;
    }
    setLine(null);
    const name = fields.name.trim();
    await app.account.passwordSignIn({ signup: mode === 'signup', email: fields.email, password: fields.password, name: name === '' ? null : name });
  };

  return (
    <form className="m-gate__form" onSubmit={(e) => void submit(e)}>
      <div className="m-gate__or">or with email</div>
      {mode !== 'forgot' && (
        <Segmented
          label="Log in or create an account"
          full
          options={[
            { value: 'login', label: 'Log in' },
            { value: 'signup', label: 'Create account' },
          ]}
          value={mode}
          onChange={switchMode}
        />
      )}
      {mode === 'signup' && (
        <input className="m-gate__input" aria-label="Your name" placeholder="Your name" autoComplete="name" value={fields.name} onChange={(e) => set({ name: e.currentTarget.value })} />
      )}
      <input className="m-gate__input" type="email" required aria-label="Email" placeholder="Email" autoComplete="email" value={fields.email} onChange={(e) => set({ email: e.currentTarget.value })} />
      {mode !== 'forgot' && (
        <input
          className="m-gate__input"
          type="password"
          required
          aria-label="Password"
          placeholder={mode === 'signup' ? 'Password (10 characters or more)' : 'Password'}
          autoComplete={mode === 'signup' ? 'new-password' : 'current-password'}
          value={fields.password}
          onChange={(e) => set({ password: e.currentTarget.value })}
        />
      )}
      <Button type="submit" variant="secondary" size="l" disabled={sending}>
        {mode === 'login' ? 'Log in' : mode === 'signup' ? 'Create account' : sending ? 'Sending' : 'Send the link'}
      </Button>
      <p className={cx('m-gate__line', line?.error && 'm-gate__error')} role={line?.error ? 'alert' : 'status'}>
        {line?.text ?? ''}
      </p>
      <button type="button" className="m-gate__link" onClick={() => switchMode(mode === 'forgot' ? 'login' : 'forgot')}>
        {mode === 'forgot' ? 'Back to log in' : 'Forgot your password?'}
      </button>
    </form>
  );
}

/**
 * Whether the web site offers password sign-in: asked at start beside the saved session, and again
 * each later time the gate appears; until a first answer comes, or when the first asking failed,
 * the form is hidden.
 */
function useDirectSignIn(app: ScreenProps['app']): boolean {
  const direct = useStore(app.account.config, (c) => c.direct);
  useEffect(() => {
    if (app.account.config.get().direct !== null) void app.account.loadConfig();
  }, [app]);
  return direct === true;
}

export function SignInGate({ app }: ScreenProps) {
  const { phase, error } = useStore(app.account.store);
  const direct = useDirectSignIn(app);
  // The typed text lives here, above the form, so that it outlasts the form being hidden while a
  // sign-in runs and is still there when a failure brings the form back.
  const [fields, setFields] = useState<FormFields>(EMPTY_FORM);

  let body;
  if (phase === 'starting' || phase === 'checking') {
    body = <p className="m-gate__wait" role="status">Signing you in</p>;
  } else if (phase === 'signing-in') {
    body = (
      <>
        <p className="m-gate__wait" role="status">Finish signing in in your browser.</p>
        <Button variant="ghost" onClick={() => void app.account.signIn()}>
          Open the browser again
        </Button>
      </>
    );
  } else {
    body = (
      <>
        <Button variant="primary" size="xl" className="m-gate__main" onClick={() => void app.account.signIn()}>
          Continue with Dorvenix
        </Button>
        {direct && <EmailForm app={app} fields={fields} setFields={setFields} />}
      </>
    );
  }

  return (
    <div className="m-gate" data-drag-region="" onPointerDown={dragWindow(app)}>
      <main className="m-gate__card">
        <Mark size={112} />
        <h1 className="m-gate__title">Mirvane</h1>
        <p className="m-gate__tagline">Edit video simply, or in depth.</p>
        {body}
        {error && (
          <p className="m-gate__error" role="alert">
            {error}
          </p>
        )}
      </main>
    </div>
  );
}
