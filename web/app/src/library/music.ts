// What the music rows write beyond a track's title: an imported sound file's name and a length as
// minutes and seconds.
import type { MusicMetadata } from '../backend/types';

/** An imported sound file's asset name: its tag's title, else its file name without the extension, else "Track". */
export function importedMusicName(path: string, meta: MusicMetadata | null | undefined): string {
  const title = meta?.title?.trim();
  if (title) return title;
  const file = (path.split('/').pop() ?? '').replace(/\.[^.]*$/, '');
  return file !== '' ? file : 'Track';
}

/** A length as minutes and seconds, "1:05"; hours when it has them; empty when unknown. */
export function lengthText(seconds: number | undefined | null): string {
  if (seconds === undefined || seconds === null || !Number.isFinite(seconds) || seconds < 0) return '';
  const whole = Math.round(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}
