// The connected accounts, one section per platform, with connecting and disconnecting.
import { useState } from 'react';
import { errorMessage } from '../backend/errors';
import type { Platform, SocialAccount } from '../backend/types';
import { Button } from '../kit/controls';
import { useStore } from '../kit/store';
import { AccountAvatar, PlatformSign } from './Avatar';
import { LIMITS, PLATFORMS } from './limits';
import type { SocialStore } from './store';
import './social.css';

const TIKTOK_NOTE = 'Until TikTok approves Mirvane, posts are visible only to you.';

const KIND_WORDS: Record<string, string> = { page: 'Page', organisation: 'Company page', channel: 'Channel' };

function AccountRow({ social, account, fileSrc }: { social: SocialStore; account: SocialAccount; fileSrc: (path: string) => string }) {
  const [leaving, setLeaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busy = useStore(social.store, (s) => s.connecting !== null);
  const disconnect = async () => {
    setLeaving(true);
    setError(null);
    try {
      await social.disconnect(account.key);
    } catch (e) {
      setError(errorMessage(e));
      setLeaving(false);
    }
  };
  const line = account.needsReconnect ? 'Connect again to keep posting' : account.handle || KIND_WORDS[account.kind] || 'Profile';
  return (
    <li className="m-social-account" data-account={account.key}>
      <AccountAvatar account={account} size={28} fileSrc={fileSrc} />
      <span className="m-social-account__name">{account.name}</span>
      <span className={account.needsReconnect ? 'm-social-account__line m-error' : 'm-social-account__line'}>{line}</span>
      {account.needsReconnect && (
        <Button size="s" disabled={busy} onClick={() => void social.connect(account.platform)}>
          Connect again
        </Button>
      )}
      <Button size="s" variant="ghost" disabled={leaving} onClick={() => void disconnect()}>
        {leaving ? 'Disconnecting' : 'Disconnect'}
      </Button>
      {error && <p className="m-error" role="alert">{error}</p>}
    </li>
  );
}

export type AccountsListProps = {
  readonly social: SocialStore;
  /** Some platforms only; all of them by default. */
  readonly platforms?: readonly Platform[];
  /** A picture's address: `data:` addresses as they are, files through the media server. */
  readonly fileSrc: (path: string) => string;
};

export function AccountsList({ social, platforms = PLATFORMS, fileSrc }: AccountsListProps) {
  const state = useStore(social.store);
  return (
    <div className="m-social-accounts">
      {platforms.map((platform) => {
        const { name, posts } = LIMITS[platform];
        const configured = state.providers.some((p) => p.platform === platform && p.configured);
        const accounts = state.accounts.filter((a) => a.platform === platform);
        const connecting = state.connecting === platform;
        return (
          <section key={platform} className="m-social-platform" data-platform={platform} aria-label={name}>
            <PlatformSign platform={platform} />
            <h3>{name}</h3>
            <p>{posts}</p>
            {configured ? (
              <Button
                size="s"
                icon={connecting || accounts.length > 0 ? undefined : 'plus'}
                disabled={state.connecting !== null}
                onClick={() => void social.connect(platform)}
              >
                {connecting ? 'Waiting for the browser' : accounts.length > 0 ? 'Add another' : 'Connect'}
              </Button>
            ) : (
              <p>Not set up yet</p>
            )}
            {state.connectError?.platform === platform && <p className="m-error" role="alert">{state.connectError.message}</p>}
            {configured && platform === 'tiktok' && <p>{TIKTOK_NOTE}</p>}
            <ul>
              {accounts.map((account) => (
                <AccountRow key={account.key} social={social} account={account} fileSrc={fileSrc} />
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}
