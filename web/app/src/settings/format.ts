// The texts the Settings screen shows for stored values: seconds, cache sizes and folders.

/** "5 s" for whole numbers, "0.8 s" otherwise. */
export function secondsText(value: number): string {
  return `${Number.isInteger(value) ? value : value.toFixed(1)} s`;
}

/** Two decimals of GB from 0.1 GB up, whole MB below. */
export function sizeText(bytes: number): string {
  if (bytes >= 1e8) return `${(bytes / 1e9).toFixed(2)} GB`;
  return `${Math.round(bytes / 1e6)} MB`;
}

/** A segment's share of the limit, in per cent, never past the end of the bar. */
export function barShare(bytes: number, limitGb: number): number {
  return Math.min(100, (bytes / (limitGb * 1e9)) * 100);
}

const isAbsolute = (path: string) => path.startsWith('/') || /^[A-Za-z]:\\/.test(path);

/** The export folder as the user reads it; anything not absolute means the default folder. */
export function exportFolderText(folder: string, mac: boolean): string {
  if (!isAbsolute(folder)) return mac ? '~/Movies' : 'Videos';
  return folder.replace(/^\/Users\/[^/]+/, '~');
}

export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);
