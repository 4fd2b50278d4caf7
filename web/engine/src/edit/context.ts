// The working state of one edit operation and the commit that turns it back into a project.
//
// An operation works on copies and commits. Clips are copied on first write (`find`, `ownAt`,
// `copyOf`): a project of a thousand clips costs only the clips an edit touches. The commit
// restores the timeline's model: the main track is packed end to end from 0, clips on other tracks
// that sit over a main-track clip (their anchor) or that are linked to another clip follow the
// moves of that clip, every time lands on the frame grid, and every track or clip that ends up equal
// in value to the one before keeps the old object. That last rule is what lets the preview and the
// timeline skip work with `===`, and what lets an edit that changed nothing return its input.
// No track leaves a commit holding two clips at once, and no clip leaves it ending past the last
// second a project may use.
import { isoTime, type EngineEnv, type IdPrefix } from '../ids';
import { DEFAULT_COLOUR_ADJUST, DEFAULT_TRANSFORM } from '../project/defaults';
import { refuse } from '../project/errors';
import { MAX_TIME } from '../project/fields';
import { hasMediaTime, isEmptyClip } from '../project/model';
import type { Asset, Clip, Project, Track, TrackKind } from '../project/types';
import { floorToFrames, frameLength, snap, type Rational } from '../time/rational';
import { PAST_THE_END } from './checks';
import { rebaseClipKeys } from './keyframes';

export type Mutable<T> = { -readonly [K in keyof T]: T[K] };
export type MClip = Mutable<Clip>;
export interface MTrack extends Omit<Mutable<Track>, 'clips'> {
  clips: MClip[];
}

interface Follow {
  target: string;
  targetStart: number;
}

export const EPS = 1e-6;

export class EditContext {
  readonly fps: Rational;
  readonly frame: number;
  readonly tracks: MTrack[];
  readonly anchors = new Map<string, Follow>();
  readonly links = new Map<string, Follow>();
  readonly inPlace = new Set<string>();
  private readonly assets: ReadonlyMap<string, Asset>;
  /** The input's clips: never written, only replaced by copies. */
  private readonly originals = new Set<Clip>();
  /** Each copy made on write, with the clip it was copied from. */
  private readonly copiedFrom = new Map<MClip, Clip>();

  constructor(
    readonly project: Project,
    readonly env: EngineEnv,
  ) {
    this.fps = project.settings.fps;
    this.frame = frameLength(this.fps);
    // Until a clip is written, the arrays hold the input's own clip objects (see `copyOf`).
    this.tracks = project.tracks.map((t) => ({ ...t, clips: [...t.clips] as MClip[] }));
    for (const t of project.tracks) for (const c of t.clips) this.originals.add(c);
    this.assets = new Map(project.assets.map((a) => [a.id, a]));
    const main = this.tracks.find((t) => t.main && t.kind === 'video');
    // A main track read from a file may not be packed yet; then the clip under a time is searched in full.
    const ordered = main !== undefined && main.clips.every((c, i) => i === 0 || c.start >= main.clips[i - 1]!.start);
    const wanted = new Set<string>();
    for (const t of this.tracks) for (const c of t.clips) if (c.linkedTo !== undefined) wanted.add(c.linkedTo);
    const ids = new Map<string, MClip>();
    if (wanted.size > 0) for (const t of this.tracks) for (const c of t.clips) if (wanted.has(c.id)) ids.set(c.id, c);
    for (const t of this.tracks) {
      if (t.locked) continue;
      for (const c of t.clips) {
        const target = c.linkedTo !== undefined ? ids.get(c.linkedTo) : undefined;
        // A clip read with a link to itself has nothing to follow.
        if (target && target !== c) {
          this.links.set(c.id, { target: target.id, targetStart: target.start });
          continue;
        }
        if (t === main || t.kind === 'audio' || !main) continue;
        const under = ordered
          ? clipUnder(main.clips, c.start)
          : main.clips.find((m) => c.start >= m.start - EPS && c.start < m.start + m.duration - EPS);
        if (under) this.anchors.set(c.id, { target: under.id, targetStart: under.start });
      }
    }
  }

  newId(prefix: IdPrefix): string {
    return this.env.newId(prefix);
  }

  snap(t: number): number {
    return snap(t, this.fps);
  }

  floorFrames(t: number): number {
    return floorToFrames(t, this.fps);
  }

  asset(id: string | undefined): Asset | undefined {
    return id === undefined ? undefined : this.assets.get(id);
  }

  mainTrack(): MTrack {
    const main = this.tracks.find((t) => t.main && t.kind === 'video');
    if (!main) refuse('The project has no main track.');
    return main;
  }

  isMain(track: MTrack): boolean {
    return track.main && track.kind === 'video';
  }

  track(id: string): MTrack {
    const track = this.tracks.find((t) => t.id === id);
    if (!track) refuse('That track is not there any more.');
    return track;
  }

  /** The clip ready to be written, with its track and place. */
  find(clipId: string): { track: MTrack; clip: MClip; index: number } | undefined {
    const place = this.peek(clipId);
    return place ? { ...place, clip: this.ownAt(place.track, place.index) } : undefined;
  }

  /** The clip for reading only. */
  peek(clipId: string): { track: MTrack; clip: Clip; index: number } | undefined {
    for (const track of this.tracks) {
      const index = track.clips.findIndex((c) => c.id === clipId);
      if (index >= 0) return { track, clip: track.clips[index]!, index };
    }
    return undefined;
  }

  /** A clip that may be written: the input's clips are copied first, copies and new clips are used as they are. */
  copyOf(clip: MClip): MClip {
    if (!this.originals.has(clip)) return clip;
    const copy: MClip = { ...clip };
    this.copiedFrom.set(copy, clip);
    return copy;
  }

  /** Makes the clip at a place writable and returns it. */
  ownAt(track: MTrack, index: number): MClip {
    const clip = this.copyOf(track.clips[index]!);
    track.clips[index] = clip;
    return clip;
  }

  /** The clip, refusing when it is gone or its track is locked. */
  clip(clipId: string): { track: MTrack; clip: MClip; index: number } {
    const place = this.find(clipId);
    if (!place) refuse('That clip is not on the timeline any more.');
    unlocked(place.track);
    return place;
  }

  hasMediaTime(clip: Clip): boolean {
    return hasMediaTime(clip, this.asset(clip.assetId));
  }

  /** Seconds of media the clip could still reveal before its head. */
  mediaBefore(clip: Clip): number {
    const asset = this.asset(clip.assetId);
    if (!hasMediaTime(clip, asset)) return Infinity;
    return clip.reverse ? (asset.duration - clip.out) / clip.speed : clip.in / clip.speed;
  }

  /** Seconds of media the clip could still reveal after its tail. */
  mediaAfter(clip: Clip): number {
    const asset = this.asset(clip.assetId);
    if (!hasMediaTime(clip, asset)) return Infinity;
    return clip.reverse ? clip.in / clip.speed : (asset.duration - clip.out) / clip.speed;
  }

  repair(clip: MClip): void {
    if (this.hasMediaTime(clip)) return;
    if (clip.freeze) {
      clip.out = clip.in;
      return;
    }
    clip.in = 0;
    clip.out = clip.duration;
    clip.speed = 1;
  }

  trimHead(clip: MClip, d: number): void {
    if (Math.abs(d) < EPS) return;
    clip.keyframes = rebaseClipKeys(clip.keyframes, d, clip.duration);
    if (this.hasMediaTime(clip)) {
      if (clip.reverse) clip.out -= d * clip.speed;
      else clip.in += d * clip.speed;
    }
    clip.start += d;
    clip.duration -= d;
    this.repair(clip);
  }

  trimTail(clip: MClip, n: number): void {
    const cut = clip.duration - n;
    clip.keyframes = rebaseClipKeys(clip.keyframes, 0, n);
    if (this.hasMediaTime(clip)) {
      if (clip.reverse) clip.in += cut * clip.speed;
      else clip.out -= cut * clip.speed;
    }
    clip.duration = n;
    this.repair(clip);
  }

  /** Splits the clip at `offset` seconds from its start; the second part goes right after it and is returned. */
  split(track: MTrack, index: number, offset: number): MClip {
    const first = this.ownAt(track, index);
    const cutTime = first.start + offset;
    const oldDuration = first.duration;
    const second: MClip = {
      ...first,
      id: this.newId('clip'),
      start: first.start + offset,
      duration: this.snap(oldDuration - offset),
      keyframes: rebaseClipKeys(first.keyframes, offset, oldDuration),
      fadeIn: 0,
    };
    delete second.transitionIn;
    first.keyframes = rebaseClipKeys(first.keyframes, 0, offset);
    first.duration = offset;
    first.fadeOut = 0;
    // A title's entrance belongs to its first part and its exit to its last, like the fades: kept
    // on both, the words would leave and come back at the cut.
    if (first.text) {
      second.text = { ...first.text, animIn: 'none', animInDuration: 0 };
      first.text = { ...first.text, animOut: 'none', animOutDuration: 0 };
    }
    if (this.hasMediaTime(first)) {
      const cut = first.reverse ? first.out - offset * first.speed : first.in + offset * first.speed;
      if (first.reverse) {
        second.out = cut;
        first.in = cut;
      } else {
        first.out = cut;
        second.in = cut;
      }
    } else {
      this.repair(first);
      this.repair(second);
    }
    track.clips.splice(index + 1, 0, second);

    const ownLink = this.links.get(first.id);
    if (ownLink) this.links.set(second.id, { ...ownLink });
    for (const [id, anchor] of this.anchors) {
      if (anchor.target !== first.id) continue;
      const follower = this.peek(id);
      if (follower && follower.clip.start >= cutTime - EPS) this.anchors.set(id, { target: second.id, targetStart: second.start });
    }
    for (const t of this.tracks) {
      for (let i = 0; i < t.clips.length; i++) {
        const c = t.clips[i]!;
        if (c.linkedTo !== first.id || t.locked) continue;
        if (c.start >= cutTime - EPS) {
          this.ownAt(t, i).linkedTo = second.id;
          this.links.set(c.id, { target: second.id, targetStart: second.start });
        } else if (c.start + c.duration > cutTime + EPS) {
          const part = this.split(t, i, cutTime - c.start);
          part.linkedTo = second.id;
          this.links.set(part.id, { target: second.id, targetStart: second.start });
        }
      }
    }
    return second;
  }

  /** Normalises the main track and returns where a clip inserted at t would go, splitting or filling a gap as needed. */
  insertPoint(t: number): number {
    const main = this.mainTrack();
    this.normaliseMain();
    const clips = main.clips;
    for (let i = 0; i < clips.length; i++) {
      const c = clips[i]!;
      if (c.start >= t - EPS) return i;
      if (t > c.start + EPS && t < c.start + c.duration - EPS) {
        this.split(main, i, t - c.start);
        return i + 1;
      }
    }
    const end = clips.length > 0 ? clips[clips.length - 1]!.start + clips[clips.length - 1]!.duration : 0;
    if (t > end + EPS) clips.push(this.gap(end, t - end));
    return clips.length;
  }

  gap(start: number, duration: number): MClip {
    return {
      id: this.newId('clip'),
      name: 'Gap',
      start,
      duration,
      in: 0,
      out: duration,
      speed: 1,
      reverse: false,
      keepPitch: true,
      volume: 1,
      fadeIn: 0,
      fadeOut: 0,
      pan: 0,
      audioDetached: false,
      transform: DEFAULT_TRANSFORM,
      colourAdjust: DEFAULT_COLOUR_ADJUST,
      keyframes: {},
    };
  }

  /** Splits clips crossing a or b and removes those wholly inside [a, b]. */
  clearRange(track: MTrack, a: number, b: number): void {
    for (let i = 0; i < track.clips.length; i++) {
      const c = track.clips[i]!;
      if (a > c.start + EPS && a < c.start + c.duration - EPS) this.split(track, i, a - c.start);
    }
    for (let i = 0; i < track.clips.length; i++) {
      const c = track.clips[i]!;
      if (b > c.start + EPS && b < c.start + c.duration - EPS) this.split(track, i, b - c.start);
    }
    track.clips = track.clips.filter((c) => !(c.start >= a - EPS && c.start + c.duration <= b + EPS));
  }

  place(track: MTrack, clip: MClip): void {
    if (this.isMain(track)) {
      this.normaliseMain();
      const end = trackEnd(track);
      if (clip.start > end + EPS) track.clips.push(this.gap(end, clip.start - end));
      this.clearRange(track, clip.start, clip.start + clip.duration);
      const index = track.clips.findIndex((c) => c.start >= clip.start - EPS);
      track.clips.splice(index < 0 ? track.clips.length : index, 0, clip);
      return;
    }
    this.clearRange(track, clip.start, clip.start + clip.duration);
    track.clips.push(clip);
    track.clips.sort((x, y) => x.start - y.start);
  }

  /** An unlocked non-main track of the kind with room for [a, b], preferring `preferred`; a new one when none has room. */
  freeTrack(kind: TrackKind, a: number, b: number, preferred?: string, exclude: ReadonlySet<string> = new Set()): MTrack {
    const free = (t: MTrack) =>
      !t.locked && t.kind === kind && !this.isMain(t) && !t.clips.some((c) => !exclude.has(c.id) && c.start < b - EPS && c.start + c.duration > a + EPS);
    const wanted = preferred === undefined ? undefined : this.tracks.find((t) => t.id === preferred);
    if (wanted && free(wanted)) return wanted;
    for (const t of this.tracks) if (free(t)) return t;
    return this.addTrack(kind, false);
  }

  addTrack(kind: TrackKind, above: boolean): MTrack {
    const count = this.tracks.filter((t) => t.kind === kind && !this.isMain(t)).length;
    const word = kind === 'video' ? 'Video' : kind === 'audio' ? 'Audio' : 'Text';
    const track: MTrack = {
      id: this.newId('track'),
      kind,
      name: `${word} ${count + 1}`,
      main: false,
      muted: false,
      locked: false,
      hidden: false,
      gainDb: 0,
      clips: [],
    };
    if (kind === 'audio') {
      let last = -1;
      this.tracks.forEach((t, i) => {
        if (t.kind !== 'audio') last = i;
      });
      if (above) this.tracks.splice(last + 1, 0, track);
      else this.tracks.push(track);
    } else if (above) {
      this.tracks.unshift(track);
    } else {
      const mainIndex = this.tracks.findIndex((t) => this.isMain(t));
      this.tracks.splice(mainIndex < 0 ? 0 : mainIndex, 0, track);
    }
    return track;
  }

  normaliseMain(): void {
    const main = this.mainTrack();
    const frame = this.frame;
    let clips = main.clips.filter((c) => this.snap(c.duration) >= frame - EPS);
    while (clips.length > 0 && isEmptyClip(clips[clips.length - 1]!)) clips = clips.slice(0, -1);
    let at = 0;
    for (let i = 0; i < clips.length; i++) {
      const c = clips[i]!;
      const duration = this.snap(c.duration);
      if (c.duration !== duration || c.start !== at) {
        const w = (clips[i] = this.copyOf(c));
        w.duration = duration;
        w.start = at;
      }
      at = this.snap(at + duration);
    }
    for (let i = 0; i < clips.length; i++) {
      const c = clips[i]!;
      if (!c.transitionIn) continue;
      const prev = clips[i - 1];
      if (!prev || isEmptyClip(prev) || isEmptyClip(c)) {
        delete (clips[i] = this.copyOf(c)).transitionIn;
        continue;
      }
      const length = Math.min(this.snap(c.transitionIn.duration), this.floorFrames(Math.min(prev.duration, c.duration) / 2));
      if (length < frame - EPS) delete (clips[i] = this.copyOf(c)).transitionIn;
      else if (length !== c.transitionIn.duration) (clips[i] = this.copyOf(c)).transitionIn = { ...c.transitionIn, duration: length };
    }
    main.clips = clips;
  }

  /** Turns the working state back into a project; the input project itself when nothing changed. */
  commit(): Project {
    this.normaliseMain();
    // Anchored clips first, and their tracks settled, so that a sound linked to an anchored picture
    // follows where the picture ended up.
    this.settle(this.follow(this.anchors));
    this.settle(this.follow(this.links));
    const alive = new Set<string>();
    if (this.tracks.some((t) => t.clips.some((c) => c.linkedTo !== undefined))) for (const t of this.tracks) for (const c of t.clips) alive.add(c.id);
    for (const t of this.tracks) {
      for (let i = 0; i < t.clips.length; i++) {
        const c = t.clips[i]!;
        const fadeIn = Math.min(c.fadeIn, c.duration);
        const fadeOut = c.fadeOut > c.duration - fadeIn ? Math.max(0, c.duration - fadeIn) : c.fadeOut;
        const deadLink = c.linkedTo !== undefined && !alive.has(c.linkedTo);
        if (fadeIn !== c.fadeIn || fadeOut !== c.fadeOut || deadLink) {
          const w = this.ownAt(t, i);
          w.fadeIn = fadeIn;
          w.fadeOut = fadeOut;
          if (deadLink) delete w.linkedTo;
        }
      }
    }
    this.checkReach();
    return this.finish({});
  }

  /**
   * Moves every follower of the table by its leader's move since the operation began, and answers
   * where each moved follower stood before.
   */
  private follow(table: ReadonlyMap<string, Follow>): Map<string, number> {
    const moved = new Map<string, number>();
    const leaders = new Set<string>();
    for (const f of table.values()) if (!this.inPlace.has(f.target)) leaders.add(f.target);
    if (leaders.size === 0) return moved;
    const now = new Map<string, number>();
    for (const t of this.tracks) for (const c of t.clips) if (leaders.has(c.id)) now.set(c.id, c.start);
    const deltas = new Map<string, number>();
    for (const [id, f] of table) {
      const start = this.inPlace.has(f.target) ? undefined : now.get(f.target);
      if (start !== undefined && start !== f.targetStart) deltas.set(id, start - f.targetStart);
    }
    if (deltas.size === 0) return moved;
    for (const t of this.tracks) {
      // The main track's place for each clip is the packed spine; a link cannot pull one out of it.
      if (this.isMain(t)) continue;
      for (let i = 0; i < t.clips.length; i++) {
        const delta = deltas.get(t.clips[i]!.id);
        if (delta === undefined) continue;
        const c = this.ownAt(t, i);
        moved.set(c.id, c.start);
        c.start = Math.max(0, c.start + delta);
      }
    }
    return moved;
  }

  /**
   * Puts every clip off the main track on the frame grid, drops those shorter than a frame and
   * keeps each track free of overlaps; `moved` holds the followers just moved, with where they stood.
   */
  private settle(moved: ReadonlyMap<string, number>): void {
    for (const t of this.tracks) {
      if (this.isMain(t)) continue;
      for (let i = 0; i < t.clips.length; i++) {
        const c = t.clips[i]!;
        const start = this.snap(c.start);
        const duration = this.snap(c.duration);
        // A clip moved off the main track leaves its transition behind: transitions join main-track clips only.
        if (c.start !== start || c.duration !== duration || c.transitionIn) {
          const w = this.ownAt(t, i);
          w.start = start;
          w.duration = duration;
          delete w.transitionIn;
        }
      }
      if (t.clips.some((c) => c.duration < this.frame - EPS)) t.clips = t.clips.filter((c) => c.duration >= this.frame - EPS);
      this.separate(t, moved);
    }
  }

  /**
   * Keeps a track from holding two clips at once, with its clips sorted by start.
   *
   * A follower that would land on another clip of its track stops where it meets that clip. The
   * other answer, refusing the edit, would add a refusal to operations whose rules have none for
   * this (delete, insert, trims, cut to the beat, close gaps: a ripple on the main track always goes
   * through), and would make a far-away title veto a change to the main track. Stopping is the rule
   * followers already keep at 0, where they stop rather than pass; it extends that rule to every
   * clip in the way. Followers never pass one another or another clip, so the order of a track
   * stays the order it had before the pull, and a follower never moves against its leader. Those
   * pulled back settle from the first on and those pushed on from the last back, so that a row of
   * followers moving together keeps its spacing whenever there is room. Whatever still overlaps
   * after that (a track read with overlaps, a clip rounded onto the grid by a frame) pushes the later
   * clip to the end of the earlier one.
   */
  private separate(track: MTrack, moved: ReadonlyMap<string, number>): void {
    const clips = track.clips;
    const n = clips.length;
    const free = clips.every((c, i) => !moved.has(c.id) && (i === 0 || c.start >= clips[i - 1]!.start + clips[i - 1]!.duration - EPS));
    if (free) return;
    const before = clips.map((c) => moved.get(c.id) ?? c.start);
    const order = clips.map((_, i) => i).sort((a, b) => before[a]! - before[b]! || a - b);
    const want = order.map((i) => clips[i]!.start);
    const length = order.map((i) => clips[i]!.duration);
    const at = order.map((i, k) => (Math.abs(want[k]! - before[i]!) <= EPS ? want[k]! : before[i]!));
    for (let k = 0; k < n; k++) {
      if (want[k]! >= at[k]! - EPS) continue;
      const previousEnd = k > 0 ? at[k - 1]! + length[k - 1]! : 0;
      at[k] = Math.min(at[k]!, Math.max(want[k]!, previousEnd));
    }
    for (let k = n - 1; k >= 0; k--) {
      if (want[k]! <= at[k]! + EPS) continue;
      const nextStart = k < n - 1 ? at[k + 1]! : Infinity;
      at[k] = Math.max(at[k]!, Math.min(want[k]!, nextStart - length[k]!));
    }
    let end = 0;
    for (let k = 0; k < n; k++) {
      let start = Math.max(0, this.snap(at[k]!));
      if (k > 0 && start < end - EPS) start = this.snap(end);
      at[k] = start;
      end = start + length[k]!;
    }
    track.clips = order.map((i, k) => {
      const c = clips[i]!;
      if (c.start === at[k]) return c;
      const w = this.copyOf(c);
      w.start = at[k]!;
      return w;
    });
  }

  /**
   * Refuses a result that ends past the last second a project may use or plays media from beyond
   * it: the reader would not open it as it stands.
   */
  private checkReach(): void {
    for (const t of this.tracks) {
      for (const c of t.clips) {
        if (!(c.start + c.duration <= MAX_TIME)) refuse(PAST_THE_END);
        if (!(Math.abs(c.in) <= MAX_TIME && Math.abs(c.out) <= MAX_TIME)) refuse('That is outside the media.');
      }
    }
  }

  /** Builds the project from the working tracks plus other changed fields, keeping unchanged identities. */
  finish(changes: Partial<Mutable<Project>>): Project {
    const before = this.project;
    const oldTracks = new Map(before.tracks.map((t) => [t.id, t]));
    const tracks: Track[] = this.tracks.map((t) => {
      const clips = t.clips.map((c) => {
        const old = this.copiedFrom.get(c);
        return old && sameValue(old, c) ? old : (c as Clip);
      });
      const old = oldTracks.get(t.id);
      if (old && old.clips.length === clips.length && old.clips.every((c, i) => c === clips[i]) && sameFields(old, t)) return old;
      return { ...t, clips } as Track;
    });
    const tracksSame = tracks.length === before.tracks.length && tracks.every((t, i) => t === before.tracks[i]);
    const otherChanged = Object.entries(changes).some(([k, v]) => (before as unknown as Record<string, unknown>)[k] !== v);
    if (tracksSame && !otherChanged) return before;
    return { ...before, ...changes, tracks: tracksSame ? before.tracks : tracks, modified: isoTime(this.env.now()) };
  }
}

/** The clip of a packed, start-ordered list whose [start - 1e-6, end - 1e-6) holds t. */
function clipUnder(clips: readonly MClip[], t: number): MClip | undefined {
  let lo = 0;
  let hi = clips.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (clips[mid]!.start - EPS <= t) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  const c = clips[found];
  return c && t < c.start + c.duration - EPS ? c : undefined;
}

export function unlocked(track: { readonly locked: boolean; readonly name: string }): void {
  if (track.locked) refuse(`${track.name} is locked.`);
}

export function trackEnd(track: { readonly clips: readonly Clip[] }): number {
  const last = track.clips[track.clips.length - 1];
  return last ? last.start + last.duration : 0;
}

function sameFields(old: Track, now: MTrack): boolean {
  const a = old as unknown as Record<string, unknown>;
  const b = now as unknown as Record<string, unknown>;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) if (k !== 'clips' && !sameValue(a[k], b[k])) return false;
  return true;
}

/** Deep equality of plain data; shared sub-records short-circuit on identity. Undefined fields count as absent. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const aList = Array.isArray(a);
  if (aList !== Array.isArray(b)) return false;
  if (aList) {
    const x = a as unknown[];
    const y = b as unknown[];
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!sameValue(x[i], y[i])) return false;
    return true;
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let count = 0;
  for (const k of Object.keys(x)) {
    const v = x[k];
    if (v === undefined) continue;
    count++;
    if (!sameValue(v, Object.hasOwn(y, k) ? y[k] : undefined)) return false;
  }
  for (const k of Object.keys(y)) if (y[k] !== undefined) count--;
  return count === 0;
}

/** Runs an operation inside a fresh context and commits it. */
export function withContext(project: Project, env: EngineEnv, body: (ctx: EditContext) => void): Project {
  const ctx = new EditContext(project, env);
  body(ctx);
  return ctx.commit();
}
