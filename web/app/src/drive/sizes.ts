// Transfer sizes and the activity ring, as the drive activity button shows them.
import type { DriveEntry } from './store';

/** GB with one decimal above 10^9 bytes, whole MB above 10^6, else whole KB (at least 1). */
export function formatSize(bytes: number): string {
  if (bytes > 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes > 1e6) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.max(1, Math.round(bytes / 1e3))} KB`;
}

/** How full the ring is: the running entries' bytes done over their bytes in all; full when none runs. */
export function ringFraction(entries: readonly Pick<DriveEntry, 'state' | 'done' | 'total'>[]): number {
  let done = 0;
  let total = 0;
  for (const e of entries) {
    if (e.state !== 'running') continue;
    done += Math.max(0, e.done);
    total += Math.max(1, e.total);
  }
  return total === 0 ? 1 : Math.min(1, done / total);
}
