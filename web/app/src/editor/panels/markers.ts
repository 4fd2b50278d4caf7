// What the markers panel computes: the colour cycle, the markers either side of the playhead and
// the chapter list made from named markers.
import type { Marker, MarkerColour } from '@mirvane/engine';

export const MARKER_COLOURS_SHOWN = [
  { id: 'ember', name: 'Red' },
  { id: 'gold', name: 'Gold' },
  { id: 'green', name: 'Green' },
  { id: 'blue', name: 'Blue' },
  { id: 'grey', name: 'Grey' },
] as const satisfies readonly { readonly id: MarkerColour; readonly name: string }[];

export function nextColour(colour: MarkerColour): MarkerColour {
  const i = MARKER_COLOURS_SHOWN.findIndex((c) => c.id === colour);
  return MARKER_COLOURS_SHOWN[(i + 1) % MARKER_COLOURS_SHOWN.length]!.id;
}

const byTime = (markers: readonly Marker[]) => [...markers].sort((a, b) => a.t - b.t);

export function nextMarker(markers: readonly Marker[], playhead: number): Marker | undefined {
  return byTime(markers).find((m) => m.t > playhead + 0.001);
}

export function previousMarker(markers: readonly Marker[], playhead: number): Marker | undefined {
  return byTime(markers).filter((m) => m.t < playhead - 0.001).at(-1);
}

/** The last marker at or before the playhead. */
export function currentMarker(markers: readonly Marker[], playhead: number): Marker | undefined {
  return byTime(markers).filter((m) => m.t <= playhead + 0.000001).at(-1);
}

function chapterTime(t: number): string {
  const s = Math.floor(t);
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** One line per named marker in time order, with a "0:00 Start" line when the first comes later. */
export function chapterList(markers: readonly Marker[]): string {
  const named = byTime(markers).filter((m) => m.name.trim() !== '');
  if (named.length === 0) return '';
  const lines = named.map((m) => `${chapterTime(m.t)} ${m.name.trim()}`);
  if (named[0]!.t >= 1) lines.unshift('0:00 Start');
  return `${lines.join('\n')}\n`;
}
