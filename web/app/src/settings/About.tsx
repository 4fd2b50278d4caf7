// The About page: the program's mark and version, links to help and privacy, and the manual
// check of the public release feed. The page keeps its last result while it is open.
import { useState } from 'react';
import { errorMessage } from '../backend/errors';
import { Button, Mark } from '../kit';
import type { App } from '../root/app';
import { checkRelease, RUNNING_VERSION, type CheckResult } from './updates';

export const HELP_CENTRE_URL = 'https://mirvane.app/help';
export const PRIVACY_URL = 'https://mirvane.app/privacy';

export function About({ app, userAgent = navigator.userAgent, now = Date.now }: { readonly app: App; readonly userAgent?: string; readonly now?: () => number }) {
  const [result, setResult] = useState<CheckResult>({ state: 'idle' });
  const open = (url: string) => void app.backend.openUrl(url).catch((error: unknown) => app.notices.toast(errorMessage(error), { tone: 'error' }));

  const check = async () => {
    setResult({ state: 'checking' });
    setResult(await checkRelease(app.backend.httpGetJson, userAgent));
    app.prefs.set('updateCheckedAt', now());
  };

  return (
    <div className="m-settings__about">
      <Mark size={88} />
      <h1 className="m-settings__heading">Mirvane</h1>
      <p>Version {RUNNING_VERSION}</p>
      <p>Edit simply in Rorivev, or in depth in Zaviduv. Free while in early access.</p>
      <div className="m-settings__tools">
        <Button variant="secondary" icon="download" disabled={result.state === 'checking'} onClick={() => void check()}>
          {result.state === 'checking' ? 'Checking' : 'Check for updates'}
        </Button>
        <Button variant="ghost" onClick={() => open(HELP_CENTRE_URL)}>
          Help centre
        </Button>
        <Button variant="ghost" onClick={() => open(PRIVACY_URL)}>
          Privacy
        </Button>
      </div>
      <UpdateLine result={result} onDownload={open} />
    </div>
  );
}

function UpdateLine({ result, onDownload }: { readonly result: CheckResult; readonly onDownload: (url: string) => void }) {
  switch (result.state) {
    case 'idle':
    case 'checking':
      return null;
    case 'current':
      return <p role="status">Mirvane is up to date.</p>;
    case 'available':
      return (
        <p role="status">
          Mirvane {result.version} is available.{' '}
          <Button variant="plain" onClick={() => onDownload(result.url)}>
            Download
          </Button>
        </p>
      );
    case 'failed':
      return (
        <p role="alert" className="m-settings__error">
          {result.message}
        </p>
      );
    default: {
      const never: never = result;
      return never;
    }
  }
}
