// The account menu of the top bars: the user's avatar, sign-out, and the sheet that deletes the
// account for good.
import { useState } from 'react';
import { errorMessage } from '../backend/errors';
import type { AccountView } from '../backend/types';
import { Button, DropdownMenu, Sheet, useStore } from '../kit';
import type { MenuEntry } from '../kit/menu';
import type { App } from '../root/app';
import { accountTitle, initials } from './store';
import './account.css';

function Avatar({ user }: { readonly user: AccountView }) {
  const [broken, setBroken] = useState(false);
  // Only a secure address from the account service is shown; anything else gets the initials.
  if (user.picture?.startsWith('https://') && !broken) return <img className="m-avatar__img" src={user.picture} alt="" onError={() => setBroken(true)} />;
  // The letters stand in for a picture: drawn by the style sheet, they are not text of the button,
  // whose name stays "Account".
  return <span className="m-avatar__letters" aria-hidden="true" data-letters={initials(user)} />;
}

export function DeleteAccountSheet({ app, onClose }: { readonly app: App; readonly onClose: () => void }) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setRunning(true);
    setError(null);
    try {
      // Success signs the user out, and the gate replaces the screen this sheet sits on.
      await app.account.deleteAccount();
    } catch (e) {
      setError(errorMessage(e));
      setRunning(false);
    }
  };
  return (
    <Sheet
      label="Delete account"
      title="Delete account"
      width={440}
      {...(running ? {} : { onClose })}
      footer={
        <>
          <Button variant="ghost" disabled={running} onClick={onClose}>
            Keep my account
          </Button>
          <Button variant="fire" disabled={running} onClick={() => void remove()}>
            {running ? 'Deleting' : 'Delete account'}
          </Button>
        </>
      }
    >
      <h3 className="m-account__heading">Delete your Mirvane account?</h3>
      <p>
        Your account is removed for good and you are signed out. Your projects stay on this computer, and the copies in Dorvenix Drive stay there too. Your Dorvenix account is not touched.
      </p>
      {error && (
        <p className="m-account__error" role="alert">
          {error}
        </p>
      )}
    </Sheet>
  );
}

/** Drawn only while someone is signed in. */
export function AccountMenu({ app }: { readonly app: App }) {
  const user = useStore(app.account.store, (s) => s.user);
  const [deleting, setDeleting] = useState(false);
  if (!user) return null;
  const items: MenuEntry[] = [
    { label: accountTitle(user), icon: 'user', disabled: true, onSelect: () => undefined },
    'gap',
    { label: 'Sign out', onSelect: () => void app.account.signOut() },
    { label: 'Delete account', danger: true, onSelect: () => setDeleting(true) },
  ];
  return (
    <>
      <DropdownMenu items={items} label="Account" align="end">
        <button type="button" className="m-avatar" aria-label="Account" data-tooltip={user.email || 'Account'} data-tooltip-side="bottom">
          <Avatar user={user} />
        </button>
      </DropdownMenu>
      {deleting && <DeleteAccountSheet app={app} onClose={() => setDeleting(false)} />}
    </>
  );
}

