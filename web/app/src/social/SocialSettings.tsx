// The social part of Settings' connections: the way to the Accounts sheet, and the kept uploads
// with their controls, so a paused or failed upload can be seen to after its sheet has closed.
import { useEffect, useState } from 'react';
import { Button } from '../kit/controls';
import { useStore } from '../kit/store';
import { Group, Row } from '../settings/rows';
import { AccountsSheet } from './AccountsSheet';
import type { SocialServices } from './services';
import { UploadsList } from './Uploads';

export type SocialSettingsProps = {
  readonly social: SocialServices;
  readonly fileSrc: (path: string) => string;
  readonly openUrl: (url: string) => Promise<unknown>;
  /** Milliseconds. */
  readonly now?: () => number;
};

export function SocialSettings({ social, fileSrc, openUrl, now = Date.now }: SocialSettingsProps) {
  const [open, setOpen] = useState(false);
  const count = useStore(social.store.store, (s) => s.accounts.length);
  const jobs = useStore(social.store.store, (s) => s.jobs.length);
  useEffect(() => {
    void social.store.load().catch(() => undefined);
  }, [social]);
  return (
    <Group title="Social accounts">
      <Row
        label="Accounts"
        hint={count === 0 ? 'Connect YouTube, TikTok, Instagram, Facebook, X or LinkedIn to publish from the export dialog' : `${count} connected`}
      >
        <Button onClick={() => setOpen(true)}>Accounts</Button>
      </Row>
      {jobs > 0 && <UploadsList deps={{ social: social.store, fileSrc, openUrl, now: () => now() / 1000 }} />}
      {open && <AccountsSheet social={social.store} fileSrc={fileSrc} onClose={() => setOpen(false)} />}
    </Group>
  );
}
