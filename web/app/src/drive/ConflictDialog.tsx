// The choice the user makes when another computer saved the open project to the drive since this
// one last did. The sheet stays until a choice succeeds; it has no way to close without choosing.
import { useState } from 'react';
import { errorMessage } from '../backend/errors';
import { Button, Sheet, useStore } from '../kit';
import type { App } from '../root/app';
import type { Resolution } from './store';
import './drive.css';

const CHOICES = [
  { choice: 'mine', label: 'Keep this one', running: 'Saving', variant: 'primary' },
  { choice: 'drive', label: 'Use the Drive copy', running: 'Opening', variant: 'secondary' },
  { choice: 'both', label: 'Keep both', running: 'Saving both', variant: 'secondary' },
] as const satisfies readonly { choice: Resolution; label: string; running: string; variant: 'primary' | 'secondary' }[];

export function DriveConflictDialog({ app }: { readonly app: App }) {
  const conflict = useStore(app.drive.store, (s) => s.conflict);
  const [running, setRunning] = useState<Resolution | null>(null);
  if (!conflict) return null;
  const choose = async (choice: Resolution) => {
    setRunning(choice);
    try {
      await app.drive.resolve(choice);
    } catch (e) {
      app.notices.toast(errorMessage(e), { tone: 'error' });
    } finally {
      setRunning(null);
    }
  };
  return (
    <Sheet
      label="Drive copy changed"
      title="Drive copy changed"
      width={440}
      footer={
        <>
          {[...CHOICES].reverse().map((c) => (
            <Button key={c.choice} variant={c.variant} disabled={running !== null} onClick={() => void choose(c.choice)}>
              {running === c.choice ? c.running : c.label}
            </Button>
          ))}
        </>
      }
    >
      <h3 className="m-drive__heading">The Drive copy changed since you last saved.</h3>
      <p>Another computer saved this project to Drive. Which one do you want?</p>
    </Sheet>
  );
}
