// Upload jobs as rows: who it goes to, how far it is, its notes, and what can be done with it.
// The rows read the jobs from the store, which follows the back end's upload events.
import { useState } from 'react';
import { errorMessage } from '../backend/errors';
import type { Json, JobView } from '../backend/types';
import { Button } from '../kit/controls';
import { useStore } from '../kit/store';
import { AccountAvatar, PlatformSign } from './Avatar';
import { jobActions, jobStateText } from './jobs';
import { LIMITS } from './limits';
import type { SocialStore } from './store';
import './social.css';

export type UploadsDeps = {
  readonly social: SocialStore;
  readonly fileSrc: (path: string) => string;
  readonly openUrl: (url: string) => Promise<unknown>;
  /** Unix seconds. */
  readonly now: () => number;
};

/** The notes the back end keeps on a job, as lines; it writes a text, a list of texts, or nothing. */
export function noteLines(notes: Json): string[] {
  if (typeof notes === 'string') return notes.split('\n').filter((l) => l.trim() !== '');
  if (Array.isArray(notes)) return notes.flatMap((n: Json) => (typeof n === 'string' && n.trim() !== '' ? [n] : []));
  return [];
}

function percent(job: JobView): number | null {
  if (job.state === 'done') return 100;
  if (job.state === 'processing') return null;
  return job.size > 0 ? Math.min(100, Math.floor((job.sent / job.size) * 100)) : 0;
}

export function UploadRow({ job, deps }: { readonly job: JobView; readonly deps: UploadsDeps }) {
  const account = useStore(deps.social.store, (s) => s.accounts.find((a) => a.key === job.account));
  const [error, setError] = useState<string | null>(null);
  const name = account?.name ?? LIMITS[job.platform].name;
  const value = percent(job);
  const run = (work: Promise<unknown>) => {
    setError(null);
    void work.catch((e: unknown) => setError(errorMessage(e)));
  };
  return (
    <li className="m-upload" data-job={job.id} data-state={job.state}>
      {account ? <AccountAvatar account={account} size={30} fileSrc={deps.fileSrc} /> : <PlatformSign platform={job.platform} size={30} />}
      <span className="m-upload__name">{name}</span>
      <span className={job.state === 'failed' ? 'm-upload__state m-error' : 'm-upload__state'}>{jobStateText(job, deps.now())}</span>
      <div
        className={value === null ? 'm-upload__bar m-busy' : 'm-upload__bar'}
        role="progressbar"
        aria-label={`${name} upload`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={value ?? undefined}
        style={{ ['--m-upload-percent' as string]: `${value ?? 0}%` }}
      />
      {noteLines(job.notes).map((line) => (
        <p key={line} className="m-upload__note">
          {line}
        </p>
      ))}
      <div className="m-upload__actions">
        {jobActions(job).map((a) => (
          <Button
            key={a.label}
            size="s"
            variant="ghost"
            onClick={() => run(a.kind === 'open' ? deps.openUrl(a.url) : deps.social.control(job.id, a.action))}
          >
            {a.label}
          </Button>
        ))}
      </div>
      {error && (
        <p className="m-error" role="alert">
          {error}
        </p>
      )}
    </li>
  );
}

/** The kept upload jobs, newest first; only the given ones when `ids` is set. */
export function UploadsList({ deps, ids }: { readonly deps: UploadsDeps; readonly ids?: readonly string[] }) {
  const jobs = useStore(deps.social.store, (s) => s.jobs);
  const shown = ids ? jobs.filter((j) => ids.includes(j.id)) : jobs;
  return (
    <ul className="m-uploads" aria-label="Uploads">
      {shown.map((job) => (
        <UploadRow key={job.id} job={job} deps={deps} />
      ))}
    </ul>
  );
}
