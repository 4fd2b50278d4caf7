// The Accounts sheet: every platform's connected accounts, to connect more or sign out of them.
import { useEffect } from 'react';
import { Sheet } from '../kit/overlays';
import { AccountsList } from './AccountsList';
import type { SocialStore } from './store';
import './social.css';

export type AccountsSheetProps = {
  readonly social: SocialStore;
  readonly fileSrc: (path: string) => string;
  readonly onClose: () => void;
};

export function AccountsSheet({ social, fileSrc, onClose }: AccountsSheetProps) {
  useEffect(() => {
    // A failed load leaves the lists empty; opening the sheet again tries once more.
    void social.load().catch(() => undefined);
  }, [social]);
  return (
    <Sheet label="Accounts" title="Accounts" width={560} onClose={onClose}>
      <p>Mirvane keeps each sign-in in this computer's keychain. Disconnecting signs Mirvane out there too.</p>
      <AccountsList social={social} fileSrc={fileSrc} />
    </Sheet>
  );
}
