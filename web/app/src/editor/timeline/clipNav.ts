// Moving the keyboard focus between clips on the timeline, and what a clip is called when it has
// focus. Nothing here reads the page: it answers clip ids from the tracks in the order they are
// drawn, top to bottom.
import { timecode, type Clip, type Rational, type Track } from '@mirvane/engine';
import { withoutExtension } from './drop';

/** What a screen reader says for a clip: its name, its track and where it lies. */
export function clipLabel(clip: Clip, track: Track, fps: Rational): string {
  const name = (clip.text ? clip.text.text || clip.name : withoutExtension(clip.name)) || 'Clip';
  return `${name}, ${track.name}, ${timecode(clip.start, fps)} to ${timecode(clip.start + clip.duration, fps)}`;
}

const byStart = (track: Track) => [...track.clips].sort((a, b) => a.start - b.start);

/** The clip in `track` nearest in time to `t` (one over it first, then the closest edge). */
function nearestIn(track: Track, t: number): Clip | undefined {
  let best: Clip | undefined;
  let distance = Infinity;
  for (const c of track.clips) {
    const d = t < c.start ? c.start - t : t > c.start + c.duration ? t - (c.start + c.duration) : 0;
    if (d < distance) {
      best = c;
      distance = d;
    }
  }
  return best;
}

/**
 * The clip the key moves to from `fromId`: Left and Right along its track, Home and End to the
 * track's ends, Up and Down to the nearest clip in time on the next track that holds any. Null
 * when the key is not a move or there is nowhere to go.
 */
export function clipFrom(tracks: readonly Track[], fromId: string, key: string): string | null {
  const at = tracks.findIndex((t) => t.clips.some((c) => c.id === fromId));
  if (at < 0) return null;
  const track = tracks[at]!;
  const row = byStart(track);
  const i = row.findIndex((c) => c.id === fromId);
  const clip = row[i]!;
  switch (key) {
    case 'ArrowLeft':
      return row[i - 1]?.id ?? null;
    case 'ArrowRight':
      return row[i + 1]?.id ?? null;
    case 'Home':
      return i === 0 ? null : row[0]!.id;
    case 'End':
      return i === row.length - 1 ? null : row[row.length - 1]!.id;
    case 'ArrowUp':
    case 'ArrowDown': {
      const step = key === 'ArrowUp' ? -1 : 1;
      for (let j = at + step; j >= 0 && j < tracks.length; j += step) {
        const found = nearestIn(tracks[j]!, clip.start + Math.min(clip.duration / 2, 0.5));
        if (found) return found.id;
      }
      return null;
    }
    default:
      return null;
  }
}

/** Where a focused clip was: enough to find its neighbour once it is gone. */
export type ClipPlace = { readonly id: string; readonly trackId: string; readonly start: number };

/**
 * The clip to focus after the focused one was removed (deleted, cut away): the next clip on its
 * track, else the one before it, else the nearest clip on any track; null on an empty timeline.
 */
export function clipAfterRemoval(tracks: readonly Track[], gone: ClipPlace): string | null {
  const track = tracks.find((t) => t.id === gone.trackId);
  if (track && track.clips.length > 0) {
    const row = byStart(track);
    return (row.find((c) => c.start >= gone.start - 1e-9) ?? row[row.length - 1]!).id;
  }
  let best: Clip | undefined;
  let distance = Infinity;
  for (const t of tracks) {
    const found = nearestIn(t, gone.start);
    const d = found ? Math.abs(found.start - gone.start) : Infinity;
    if (found && d < distance) {
      best = found;
      distance = d;
    }
  }
  return best?.id ?? null;
}

/**
 * The one clip that Tab stops on (the others are reached with the arrows): the clip last focused
 * when it is still there, else the first selected, else the first clip from the top.
 */
export function tabStopClip(tracks: readonly Track[], lastFocused: string | null, selection: readonly string[]): string | null {
  const exists = (id: string | null | undefined) => !!id && tracks.some((t) => t.clips.some((c) => c.id === id));
  if (exists(lastFocused)) return lastFocused;
  const selected = selection.find((id) => exists(id));
  if (selected) return selected;
  for (const t of tracks) if (t.clips.length > 0) return byStart(t)[0]!.id;
  return null;
}
