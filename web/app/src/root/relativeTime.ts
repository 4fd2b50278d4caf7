// "Just now", "12 min ago", "Tuesday", "5 Mar": how long ago a project changed, in British English.

const MINUTE = 60_000;

export function relativeTime(date: string | number, now: Date = new Date()): string {
  const then = new Date(date);
  const ms = then.getTime();
  if (!Number.isFinite(ms)) return '';
  const minutes = (now.getTime() - ms) / MINUTE;
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${Math.round(minutes)} min ago`;
  if (minutes < 1440) return `${Math.round(minutes / 60)} h ago`;
  if (minutes < 7 * 1440) return then.toLocaleDateString('en-GB', { weekday: 'long' });
  const sameYear = then.getFullYear() === now.getFullYear();
  return then.toLocaleDateString('en-GB', sameYear ? { day: 'numeric', month: 'short' } : { day: 'numeric', month: 'short', year: 'numeric' });
}

/** "Tue 14:05": the moment a recovery copy was made. */
export function copyTime(ms: number): string {
  const d = new Date(ms);
  const weekday = d.toLocaleDateString('en-GB', { weekday: 'short' });
  const two = (n: number) => String(n).padStart(2, '0');
  return `${weekday} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
