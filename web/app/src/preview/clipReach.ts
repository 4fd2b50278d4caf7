// Which clips the media pool keeps in play at a time, worked out from the timeline alone: how far
// each clip shows past its ends under a transition, which clips are near enough to be rolled or
// heard, and which touch at a cut.
import type { Clip, Project, Track } from '@mirvane/engine';

/** The length of one of the project's frames, in seconds. */
export function frameDuration(project: Project): number {
  const { num, den } = project.settings.fps;
  return num > 0 && den > 0 ? den / num : 1 / 30;
}

/** How far a clip shows beyond each of its ends under a transition there: half of it either side of the cut. */
export interface Handles {
  readonly head: number;
  readonly tail: number;
}
export const NO_HANDLES: Handles = { head: 0, tail: 0 };

/**
 * The handles of the main track's clips: under a transition the file of each side runs on past the
 * cut (the scene draws, and the export reads, its frames there), so each side's element must show
 * them too.
 */
export function handlesOf(track: Track): Map<string, Handles> {
  const out = new Map<string, Handles>();
  if (!track.main) return out;
  track.clips.forEach((clip, i) => {
    const half = (clip.transitionIn?.duration ?? 0) / 2;
    if (i === 0 || !(half > 0)) return;
    const before = track.clips[i - 1]!;
    out.set(clip.id, { head: half, tail: 0 });
    out.set(before.id, { head: out.get(before.id)?.head ?? 0, tail: half });
  });
  return out;
}

/**
 * Whether the pool keeps the clip in play at t: from its start (2 s earlier while playing, and half
 * its transition-in earlier) to 0.25 s past its end, or to the end of a transition out of it.
 */
export function inReach(clip: Clip, t: number, playing: boolean, tail: number): boolean {
  const half = (clip.transitionIn?.duration ?? 0) / 2;
  return t >= clip.start - (playing ? 2 : 0) - half && t <= clip.start + clip.duration + Math.max(0.25, tail);
}

/**
 * While playing, of a track's clips still to come within those 2 s only this many, the nearest,
 * get their element ready. Each element that has played holds its decoder and its frames (in
 * WebKitGTK some 30 MiB): a run of short clips, as many splits leave, would otherwise hold one each
 * at once.
 */
export const AHEAD_LIMIT = 2;

/** The clips of a track the pool keeps in play at t (see `inReach` and `AHEAD_LIMIT`). */
export function inPlay(track: Track, t: number, playing: boolean, handles: ReadonlyMap<string, Handles>): Set<string> {
  const out = new Set<string>();
  const ahead: Clip[] = [];
  for (const clip of track.clips) {
    if (!inReach(clip, t, playing, handles.get(clip.id)?.tail ?? 0)) continue;
    const half = (clip.transitionIn?.duration ?? 0) / 2;
    if (playing && t < clip.start - half) ahead.push(clip);
    else out.add(clip.id);
  }
  if (ahead.length > AHEAD_LIMIT) ahead.sort((a, b) => a.start - b.start);
  for (const clip of ahead.slice(0, AHEAD_LIMIT)) out.add(clip.id);
  return out;
}

/** For each clip, the clips that touch it on its track (the other side of a cut). */
export function touching(project: Project): Map<string, string[]> {
  const out = new Map<string, string[]>();
  const add = (a: string, b: string) => out.set(a, [...(out.get(a) ?? []), b]);
  for (const track of project.tracks) {
    const clips = [...track.clips].sort((x, y) => x.start - y.start);
    for (let i = 1; i < clips.length; i++) {
      const a = clips[i - 1]!;
      const b = clips[i]!;
      if (Math.abs(a.start + a.duration - b.start) > 1e-6) continue;
      add(a.id, b.id);
      add(b.id, a.id);
    }
  }
  return out;
}

/**
 * The clips whose elements are in use at t: those the picture shows (inside the clip, or either
 * side of a transition on the main track) and, while playing, every clip near enough to be rolled,
 * pre-rolled or heard.
 */
export function busyClips(project: Project, t: number, playing: boolean, reach: readonly Set<string>[]): Set<string> {
  const busy = new Set<string>();
  project.tracks.forEach((track, k) => {
    const clips = track.clips;
    for (let i = 0; i < clips.length; i++) {
      const clip = clips[i]!;
      const half = (clip.transitionIn?.duration ?? 0) / 2;
      if (playing ? reach[k]!.has(clip.id) : clip.start <= t && t < clip.start + clip.duration) busy.add(clip.id);
      if (track.main && half > 0 && i > 0 && t >= clip.start - half && t < clip.start + half) {
        busy.add(clip.id);
        busy.add(clips[i - 1]!.id);
      }
    }
  });
  return busy;
}
