// The project as one export sees it: cut to the export's range and with the main track normalised
// by the same rules the edits keep, so that the graph builder only meets packed clips, transitions
// no longer than their neighbours allow and clips that lie wholly inside the exported time.
import { EPS, EditContext, type MClip } from '../edit/context';
import { systemEnv } from '../ids';
import type { CaptionTrack, Project, Track } from '../project/types';

export interface WorkingCopy {
  readonly project: Project;
  /** Seconds cut from the head of each clip that crossed the range's start, by clip id. A drawn
   *  picture sequence covers the whole clip, so its reading starts that far in. */
  readonly headCut: ReadonlyMap<string, number>;
}

/** The project cut to [start, end] and moved to begin at 0 (without a range, the whole of it),
 *  with its main track normalised. Never changes its input. */
export function workingCopy(project: Project, range?: { readonly start: number; readonly end: number }): WorkingCopy {
  // Nothing here makes new clips, so the environment's ids and clock are never asked for.
  const ctx = new EditContext(project, systemEnv);
  const headCut = new Map<string, number>();
  if (range) {
    const { start, end } = range;
    for (const track of ctx.tracks) {
      const kept: MClip[] = [];
      for (let i = 0; i < track.clips.length; i++) {
        const c = track.clips[i]!;
        if (c.start + c.duration <= start + EPS || c.start >= end - EPS) continue;
        const clip = ctx.ownAt(track, i);
        if (clip.start < start - EPS) {
          const d = start - clip.start;
          ctx.trimHead(clip, d);
          headCut.set(clip.id, d);
          // The clip it joined is no longer in the picture.
          delete clip.transitionIn;
        }
        if (clip.start + clip.duration > end + EPS) ctx.trimTail(clip, end - clip.start);
        clip.start = Math.max(0, clip.start - start);
        kept.push(clip);
      }
      track.clips = kept;
    }
  }
  if (ctx.tracks.some((t) => ctx.isMain(t))) ctx.normaliseMain();
  const tracks: Track[] = ctx.tracks.map((t) => ({ ...t, clips: [...t.clips] }));
  const captions = range ? project.captions.map((t) => cutCaptions(t, range.start, range.end)) : project.captions;
  return { project: { ...project, tracks, captions }, headCut };
}

function cutCaptions(track: CaptionTrack, start: number, end: number): CaptionTrack {
  const captions = track.captions
    .filter((c) => c.end > start + EPS && c.start < end - EPS)
    .map((c) => ({ ...c, start: Math.max(c.start, start) - start, end: Math.min(c.end, end) - start }));
  return { ...track, captions };
}
