import { describe, expect, it } from 'vitest';
import { fixedEnv } from '../ids';
import { EditError } from '../project/errors';
import { changeSettings, projectDuration } from '../project/model';
import type { Project } from '../project/types';
import { canRedo, canUndo, newHistory, present, push, redo, undo } from '../history/history';
import { brokenInvariants, deepFreeze, sample } from '../testing/fixtures';
import { seededRandom } from '../shapes/path';
import { closeGaps, deleteClips, duplicate, move } from './arrange';
import { sameValue } from './context';
import { changeClip, detachSound, freezeFrame, setReverse, setSpeed, setTransition } from './clip';
import { addAdjustment, addColour, addShape, addSticker, addText } from './graphics';
import { addMediaToFreeTrack, appendMedia, insertMedia, overwriteMedia } from './media';
import { addMarker, addTrack, changeTrack, removeTrack } from './tracks';
import { addKeyframe, cutToBeat, removeKeyframe } from './timeline';
import { addEffect, addSoundEffect, setGrade, type EffectLookup } from './effects';
import { cut, roll, slide, slip, trimEnd, trimStart, trimToPlayhead } from './trim';

const anyTransition = (): boolean => true;
const blurOnly: EffectLookup = (kind) => (kind === 'blur' ? { name: 'Blur', helper: false, complete: (params) => ({ r: 1, ...params }) } : undefined);

type Op = (p: Project) => Project | EditError;

/** Tracks and clips equal in value to the ones before must be the very same objects. */
function lostIdentities(before: Project, after: Project): string[] {
  const lost: string[] = [];
  const tracks = new Map(before.tracks.map((t) => [t.id, t]));
  const clips = new Map(before.tracks.flatMap((t) => t.clips.map((c) => [c.id, c] as const)));
  for (const t of after.tracks) {
    const old = tracks.get(t.id);
    if (old && old !== t && sameValue(old, t)) lost.push(`track ${t.id}`);
    for (const c of t.clips) {
      const oc = clips.get(c.id);
      if (oc && oc !== c && sameValue(oc, c)) lost.push(`clip ${c.id}`);
    }
  }
  return lost;
}

/** A sequence of random edits drawn from one seed; every accepted edit must keep the timeline's rules. */
function run(seed: number, steps: number, fps = { num: 30, den: 1 }): { accepted: number } {
  const random = seededRandom(seed);
  const env = fixedEnv(Date.UTC(2026, 0, 1), 7);
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(random() * list.length)]!;
  const time = (p: Project) => Math.round((random() * (projectDuration(p) + 4) - 1) * 97) / 97;
  const clipIds = (p: Project) => p.tracks.flatMap((t) => t.clips.map((c) => c.id));
  const someClip = (p: Project) => pick(clipIds(p).length > 0 ? clipIds(p) : ['none']);
  const trackIds = (p: Project) => p.tracks.map((t) => t.id);
  const assetIds = ['vid', 'mute', 'song', 'pic'];

  const ops: readonly Op[] = [
    (p) => insertMedia(p, { assetId: pick(assetIds), time: time(p), in: random() * 3, out: 3 + random() * 5 }, env),
    (p) => insertMedia(p, { assetId: pick(assetIds), time: time(p), trackId: pick(trackIds(p)) }, env),
    (p) => appendMedia(p, { assetId: pick(assetIds), still: random() * 3 }, env),
    (p) => overwriteMedia(p, { assetId: pick(assetIds), trackId: pick(trackIds(p)), time: time(p), out: 1 + random() * 4 }, env),
    (p) => addMediaToFreeTrack(p, { assetId: pick(assetIds), time: time(p) }, env),
    (p) => addText(p, { time: time(p), duration: random() * 4 }, env),
    (p) => addColour(p, { colour: '#102030', time: time(p), duration: 1 + random(), trackId: pick([undefined, ...trackIds(p)]) }, env),
    (p) => addShape(p, { kind: pick(['star', 'blob', 'line'] as const), time: time(p) }, env),
    (p) => addSticker(p, { set: 'twemoji', stickerId: '1f600', time: time(p) }, env),
    (p) => addAdjustment(p, { time: time(p) }, env),
    (p) => cut(p, { time: time(p) }, env),
    (p) => cut(p, { time: time(p), clipIds: [someClip(p)] }, env),
    (p) => trimStart(p, { clipId: someClip(p), time: time(p), ripple: random() < 0.5 }, env),
    (p) => trimEnd(p, { clipId: someClip(p), time: time(p), ripple: random() < 0.5 }, env),
    (p) => trimToPlayhead(p, { time: time(p), side: pick(['start', 'end'] as const) }, env),
    (p) => roll(p, { leftId: someClip(p), rightId: someClip(p), time: time(p) }, env),
    (p) => slip(p, { clipId: someClip(p), delta: random() * 6 - 3 }, env),
    (p) => slide(p, { clipId: someClip(p), delta: random() * 4 - 2 }, env),
    (p) => move(p, { clipIds: [someClip(p)], delta: random() * 8 - 4, trackId: pick([undefined, ...trackIds(p)]) }, env),
    (p) => move(p, { clipIds: [someClip(p), someClip(p)], delta: random() * 8 - 4 }, env),
    (p) => deleteClips(p, { clipIds: [someClip(p)], ripple: random() < 0.5 }, env),
    (p) => duplicate(p, { clipIds: [someClip(p), someClip(p)] }, env),
    (p) => closeGaps(p, { trackId: pick(trackIds(p)) }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { duration: random() * 4, fadeIn: random() * 3 } }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { start: time(p) } }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { in: random() * 4, out: 4 + random() * 6 } }, env),
    (p) => setSpeed(p, { clipId: someClip(p), speed: 0.1 + random() * 4 }, env),
    (p) => setReverse(p, { clipId: someClip(p), on: random() < 0.5 }, env),
    (p) => freezeFrame(p, { clipId: someClip(p), time: time(p), length: random() * 3 }, env),
    (p) => detachSound(p, { clipId: someClip(p) }, env),
    (p) => setTransition(p, { clipId: someClip(p), transition: { kind: 'fade', duration: random() * 3 } }, anyTransition, env),
    (p) => addKeyframe(p, { clipId: someClip(p), param: 'opacity', time: random() * 3, value: random() }, env),
    (p) => addTrack(p, { kind: pick(['video', 'audio', 'text'] as const), above: random() < 0.5 }, env),
    (p) => removeTrack(p, { trackId: pick(trackIds(p)) }, env),
    (p) => changeTrack(p, { trackId: pick(trackIds(p)), fields: { locked: random() < 0.2 } }, env),
    (p) => addMarker(p, { time: time(p) }, env),
    (p) => cutToBeat(p, { musicClipId: someClip(p), every: 2 }, env),
    (p) => addEffect(p, { clipId: someClip(p), kind: 'blur', params: { r: random() } }, blurOnly, env),
    (p) => addSoundEffect(p, { clipId: someClip(p), kind: 'blur' }, blurOnly, env),
    (p) => setGrade(p, { clipId: someClip(p), grade: { gain: { r: random(), g: 0, b: 0, y: 0 } } }, env),
    (p) => removeKeyframe(p, { clipId: someClip(p), param: 'opacity', time: random() * 3 }, env),
  ];

  const start = sample();
  let project = deepFreeze(changeSettings(start, { width: 1920, height: 1080, presetId: 'custom', fps }, env));
  let history = newHistory(project);
  let roundStart = project;
  let accepted = 0;
  for (let step = 0; step < steps; step++) {
    const op = Math.floor(random() * ops.length);
    const result = ops[op]!(project);
    if (result instanceof EditError) continue;
    const problems = brokenInvariants(result);
    if (problems.length > 0) {
      throw new Error(`seed ${seed}, step ${step}, operation ${op}: ${problems.join("; ")}`);
    }
    if (result === project) continue;
    const lost = lostIdentities(project, result);
    if (lost.length > 0) throw new Error(`seed ${seed}, step ${step}, operation ${op}: equal records got new objects: ${lost.join(', ')}`);
    accepted++;
    project = deepFreeze(result);
    history = push(history, project, `op ${op}`, step * 1000);
    if (history.steps.length === 201 || step === steps - 1) {
      // Undoing every step gives back the very project the round started from, and redoing gives back the last.
      while (canUndo(history)) history = undo(history);
      expect(present(history)).toBe(roundStart);
      while (canRedo(history)) history = redo(history);
      expect(present(history)).toBe(project);
      history = newHistory(project);
      roundStart = project;
    }
  }
  return { accepted };
}

describe('random edit sequences', () => {
  // Seeds 2, 112 and 127 once failed: a fast clip near the end of its media, and one clip named twice in a move.
  it.each([1, 2, 3, 112, 127, 20261213])('seed %s keeps the timeline rules through 800 edits', { timeout: 120_000 }, (seed) => {
    const { accepted } = run(seed, 800);
    expect(accepted).toBeGreaterThan(200);
  });

  it.each([4, 5])('seed %s keeps the timeline rules at 29.97 frames a second', { timeout: 120_000 }, (seed) => {
    const { accepted } = run(seed, 800, { num: 30000, den: 1001 });
    expect(accepted).toBeGreaterThan(200);
  });
});
