// Times as the schedule field shows them: a local date and time to the minute.

const pad = (n: number) => String(n).padStart(2, '0');

/** The first time offered: one hour after the start of the current quarter hour (10:07 gives 11:00). */
export function firstScheduleTime(nowMs: number): number {
  const quarter = 15 * 60 * 1000;
  const d = new Date(nowMs);
  d.setSeconds(0, 0);
  d.setMinutes(d.getMinutes() - (d.getMinutes() % 15));
  return d.getTime() + 4 * quarter;
}

/** Milliseconds as a `datetime-local` value in the computer's own time zone. */
export function localInputValue(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** A `datetime-local` value as Unix seconds, or null when it is not a whole time. */
export function parseLocalInput(value: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1).map(Number) as [number, number, number, number, number];
  const date = new Date(y, mo - 1, d, h, mi);
  // A day or hour that does not exist rolls over; refuse it rather than post at another time.
  if (date.getMonth() !== mo - 1 || date.getDate() !== d || date.getMinutes() !== mi) return null;
  return Math.floor(date.getTime() / 1000);
}
