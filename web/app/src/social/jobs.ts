// How an upload job reads in its row: the state in words and the actions it offers.
import type { JobView, UploadAction } from '../backend/types';
import { LIMITS } from './limits';

/** Unix seconds as a short weekday, day, short month, and two-digit hour and minute. */
export function formatPostTime(seconds: number, locale?: string): string {
  return new Date(seconds * 1000).toLocaleString(locale, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

/** `now` is Unix seconds. */
export function jobStateText(job: JobView, now: number, time: (seconds: number) => string = formatPostTime): string {
  switch (job.state) {
    case 'queued':
      return 'Waiting to start';
    case 'waiting':
      return `Posts ${time(job.publishAt ?? now)}`;
    case 'uploading':
      return `Uploading ${job.size > 0 ? Math.floor((job.sent / job.size) * 100) : 0}%`;
    case 'processing':
      return `${LIMITS[job.platform].name} is getting it ready`;
    case 'paused':
      return 'Paused';
    case 'done':
      return job.publishAt !== null && job.publishAt > now ? `Scheduled for ${time(job.publishAt)}` : 'Posted';
    case 'failed':
      return job.error || "It didn't go up.";
    case 'cancelled':
      return 'Cancelled';
    default: {
      const never: never = job.state;
      return never;
    }
  }
}

export type JobAction = { readonly label: string } & (
  | { readonly kind: 'control'; readonly action: UploadAction }
  | { readonly kind: 'open'; readonly url: string }
);

export function jobActions(job: JobView): JobAction[] {
  const s = job.state;
  const out: JobAction[] = [];
  if (s === 'queued' || s === 'uploading' || s === 'waiting') out.push({ label: 'Pause', kind: 'control', action: 'pause' });
  if (s === 'paused') out.push({ label: 'Resume', kind: 'control', action: 'resume' });
  if (s === 'failed') out.push({ label: 'Try again', kind: 'control', action: 'resume' });
  if (s === 'queued' || s === 'uploading' || s === 'processing' || s === 'waiting' || s === 'paused') {
    out.push({ label: 'Cancel', kind: 'control', action: 'cancel' });
  }
  if (s === 'done' && job.result.url) out.push({ label: `Open on ${LIMITS[job.platform].name}`, kind: 'open', url: job.result.url });
  if (s === 'done' || s === 'cancelled' || s === 'failed') out.push({ label: 'Remove from the list', kind: 'control', action: 'forget' });
  return out;
}
