import { describe, expect, it } from 'vitest';
import { fixedEnv } from '../ids';
import { addCaptionTrack, changeCaption, changeCaptionTrack, deleteCaption } from '../captions/edit';
import { EditError } from '../project/errors';
import { MAX_TIME } from '../project/fields';
import { changeSettings, projectDuration } from '../project/model';
import type { Project } from '../project/types';
import { canRedo, canUndo, newHistory, present, push, redo, undo } from '../history/history';
import { ASSETS, brokenInvariants, deepFreeze, roundTripProblems, sample, unkeepable } from '../testing/fixtures';
import { readProjectOrThrow } from '../project/read';
import { seededRandom } from '../shapes/path';
import { closeGaps, deleteClips, duplicate, move } from './arrange';
import { addAssets, addBin, changeAsset, deleteBin, moveAssetsToBin, renameBin, setAssetLabel } from './assets';
import { sameValue } from './context';
import { changeClip, detachSound, freezeFrame, setReverse, setSpeed, setTransition } from './clip';
import { addAdjustment, addColour, addShape, addSticker, addText } from './graphics';
import { addMediaToFreeTrack, appendMedia, insertMedia, overwriteMedia } from './media';
import { addMarker, addTrack, changeMarker, changeTrack, deleteMarker, removeTrack } from './tracks';
import { addKeyframe, cutToBeat, removeKeyframe } from './timeline';
import { addEffect, addSoundEffect, changeEffect, reorderEffect, setGrade, type EffectLookup } from './effects';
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

/** Numbers no edit can keep, or that lie beyond the last second a project may use. */
const HOSTILE_NUMBERS: readonly unknown[] = [Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY, undefined, 1e308, -1e308, MAX_TIME + 1, '2', null];
/** Names a prototype answers to, and names the reader does not keep. */
const HOSTILE_NAMES: readonly unknown[] = ['toString', 'constructor', '__proto__', 'hasOwnProperty', 'valueOf', 'prototype', 'two words', '', 'p'.repeat(81), undefined, 7];
const HOSTILE_TEXTS: readonly unknown[] = ['', 'x'.repeat(5000), 5, undefined, null, true];

interface RunOptions {
  readonly fps?: { num: number; den: number };
  /** Mixes in values that are not finite, too large, of the wrong type or named after a prototype. */
  readonly hostile?: boolean;
  /** Starts from a project file the reader opens with its damage in place (see `DAMAGED`). */
  readonly damaged?: boolean;
  /**
   * Writes and reads back the project after every this many accepted edits (and after the last).
   * Writing a project of some hundred clips is most of a step's cost; the hostile runs do it after
   * every edit, the long runs of well-formed edits only now and then.
   */
  readonly roundTripEvery?: number;
}

/**
 * A file that opens but breaks rules edits keep: titles and sounds over each other and off the
 * frame grid, media ranges far outside their media, keys far outside their clip, a clip linked to
 * itself, a main clip linked to a sound, a marker out of reach.
 */
const DAMAGED = {
  version: 2,
  id: 'project_damaged',
  name: 'Damaged',
  settings: { width: 1920, height: 1080, fps: { num: 30, den: 1 } },
  assets: ASSETS,
  tracks: [
    {
      id: 'Titles',
      kind: 'text',
      clips: [
        { id: 't1', start: 0.013, duration: 2.02, text: { text: 'a' } },
        { id: 't2', start: 1.5, duration: 1, text: { text: 'b' } },
        { id: 't3', start: 2.7, duration: 0.5, text: { text: 'c' }, linkedTo: 't3' },
      ],
    },
    {
      id: 'Main',
      kind: 'video',
      main: true,
      clips: [
        { id: 'm1', start: 0, duration: 2, assetId: 'vid', in: 0, out: 2, linkedTo: 'snd' },
        { id: 'm2', start: 2.01, duration: 3, assetId: 'vid', in: 1e308, out: -1e308, speed: 0.1, keyframes: { x: [{ t: -3, v: 1e308 }, { t: 999999, v: -1e308 }] } },
        { id: 'm3', start: 5, duration: 1, assetId: 'mute', in: -4, out: 20, reverse: true },
      ],
    },
    {
      id: 'Audio',
      kind: 'audio',
      clips: [
        { id: 'snd', start: 0, duration: 3, assetId: 'song', in: 0, out: 3, linkedTo: 'm2' },
        { id: 'snd2', start: 2, duration: 2, assetId: 'song', in: 5, out: 7, linkedTo: 'm1' },
      ],
    },
  ],
  markers: [{ id: 'far', t: 1e308 }],
  captions: [],
};

/**
 * A sequence of random edits drawn from one seed. After every accepted edit the project keeps the
 * timeline's rules (no overlap on any track, finite numbers only among them), writes, and reads
 * back equal; a refusal is always an `EditError`, never a fault.
 */
function run(seed: number, steps: number, options: RunOptions = {}): { accepted: number } {
  const fps = options.fps ?? { num: 30, den: 1 };
  const hostile = options.hostile === true;
  const roundTripEvery = options.roundTripEvery ?? 1;
  const random = seededRandom(seed);
  const env = fixedEnv(Date.UTC(2026, 0, 1), 7);
  const pick = <T,>(list: readonly T[]): T => list[Math.floor(random() * list.length)]!;
  // Without `hostile` these draw exactly the numbers they always drew, so old seeds replay as they were.
  const wild = <T,>(usual: () => T, list: readonly unknown[] = HOSTILE_NUMBERS): T => (hostile && random() < 0.12 ? (pick(list) as T) : usual());
  const time = (p: Project) => wild(() => Math.round((random() * (projectDuration(p) + 4) - 1) * 97) / 97);
  const clipIds = (p: Project) => p.tracks.flatMap((t) => t.clips.map((c) => c.id));
  const someClip = (p: Project) => pick(clipIds(p).length > 0 ? clipIds(p) : ['none']);
  const trackIds = (p: Project) => p.tracks.map((t) => t.id);
  const assetIds = ['vid', 'mute', 'song', 'pic'];
  const n = (usual: () => number) => wild(usual);

  const wellFormed: readonly Op[] = [
    (p) => insertMedia(p, { assetId: pick(assetIds), time: time(p), in: random() * 3, out: 3 + random() * 5 }, env),
    (p) => insertMedia(p, { assetId: pick(assetIds), time: time(p), trackId: pick(trackIds(p)) }, env),
    (p) => appendMedia(p, { assetId: pick(assetIds), still: n(() => random() * 3) }, env),
    (p) => overwriteMedia(p, { assetId: pick(assetIds), trackId: pick(trackIds(p)), time: time(p), out: 1 + random() * 4 }, env),
    (p) => addMediaToFreeTrack(p, { assetId: pick(assetIds), time: time(p) }, env),
    (p) => addText(p, { time: time(p), duration: n(() => random() * 4) }, env),
    (p) => addColour(p, { colour: '#102030', time: time(p), duration: n(() => 1 + random()), trackId: pick([undefined, ...trackIds(p)]) }, env),
    (p) => addShape(p, { kind: pick(['star', 'blob', 'line'] as const), time: time(p) }, env),
    (p) => addSticker(p, { set: 'twemoji', stickerId: '1f600', time: time(p) }, env),
    (p) => addAdjustment(p, { time: time(p) }, env),
    (p) => cut(p, { time: time(p) }, env),
    (p) => cut(p, { time: time(p), clipIds: [someClip(p)] }, env),
    (p) => trimStart(p, { clipId: someClip(p), time: time(p), ripple: random() < 0.5 }, env),
    (p) => trimEnd(p, { clipId: someClip(p), time: time(p), ripple: random() < 0.5 }, env),
    (p) => trimToPlayhead(p, { time: time(p), side: pick(['start', 'end'] as const) }, env),
    (p) => roll(p, { leftId: someClip(p), rightId: someClip(p), time: time(p) }, env),
    (p) => slip(p, { clipId: someClip(p), delta: n(() => random() * 6 - 3) }, env),
    (p) => slide(p, { clipId: someClip(p), delta: n(() => random() * 4 - 2) }, env),
    (p) => move(p, { clipIds: [someClip(p)], delta: n(() => random() * 8 - 4), trackId: pick([undefined, ...trackIds(p)]) }, env),
    (p) => move(p, { clipIds: [someClip(p), someClip(p)], delta: n(() => random() * 8 - 4) }, env),
    (p) => deleteClips(p, { clipIds: [someClip(p)], ripple: random() < 0.5 }, env),
    (p) => duplicate(p, { clipIds: [someClip(p), someClip(p)] }, env),
    (p) => closeGaps(p, { trackId: pick(trackIds(p)) }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { duration: n(() => random() * 4), fadeIn: n(() => random() * 3) } }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { start: time(p) } }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { in: n(() => random() * 4), out: 4 + random() * 6 } }, env),
    (p) => setSpeed(p, { clipId: someClip(p), speed: n(() => 0.1 + random() * 4) }, env),
    (p) => setReverse(p, { clipId: someClip(p), on: random() < 0.5 }, env),
    (p) => freezeFrame(p, { clipId: someClip(p), time: time(p), length: n(() => random() * 3) }, env),
    (p) => detachSound(p, { clipId: someClip(p) }, env),
    (p) => setTransition(p, { clipId: someClip(p), transition: { kind: 'fade', duration: n(() => random() * 3) } }, anyTransition, env),
    (p) => addKeyframe(p, { clipId: someClip(p), param: wild(() => 'opacity', HOSTILE_NAMES), time: n(() => random() * 3), value: n(() => random()) }, env),
    (p) => addTrack(p, { kind: pick(['video', 'audio', 'text'] as const), above: random() < 0.5 }, env),
    (p) => removeTrack(p, { trackId: pick(trackIds(p)) }, env),
    (p) => changeTrack(p, { trackId: pick(trackIds(p)), fields: { locked: random() < 0.2 } }, env),
    (p) => addMarker(p, { time: time(p) }, env),
    (p) => cutToBeat(p, { musicClipId: someClip(p), every: n(() => 2) }, env),
    (p) => addEffect(p, { clipId: someClip(p), kind: 'blur', params: { r: random() } }, blurOnly, env),
    (p) => addSoundEffect(p, { clipId: someClip(p), kind: 'blur' }, blurOnly, env),
    (p) => setGrade(p, { clipId: someClip(p), grade: { gain: { r: random(), g: 0, b: 0, y: 0 } } }, env),
    (p) => removeKeyframe(p, { clipId: someClip(p), param: wild(() => 'opacity', HOSTILE_NAMES), time: n(() => random() * 3) }, env),
  ];

  const someMarker = (p: Project) => pick(p.markers.length > 0 ? p.markers.map((m) => m.id) : ['none']);
  const someBin = (p: Project) => pick([...(p.bins ?? []).map((b) => b.id), 'none']);
  const someCaptionTrack = (p: Project) => pick([...p.captions.map((t) => t.id), 'none']);
  const someCaption = (p: Project) => {
    const track = p.captions.find((t) => t.captions.length > 0);
    return track ? { trackId: track.id, captionId: pick(track.captions.map((c) => c.id)) } : { trackId: 'none', captionId: 'none' };
  };
  const text = (usual: string) => wild(() => usual, HOSTILE_TEXTS);
  const flag = () => wild(() => random() < 0.5, [undefined, 'yes', 0, null]);
  // Values any caller could pass (the assistant bridge, pasted data): the types say nothing of them.
  const hostileOps: readonly Op[] = [
    (p) => addKeyframe(p, { clipId: someClip(p), param: pick(['x', 'volume', ...HOSTILE_NAMES]) as string, time: time(p), value: pick([1e308, -1e308, 0.5, Number.NaN]) as number }, env),
    (p) => addKeyframe(p, { clipId: someClip(p), param: 'scale', time: n(() => random()), value: random(), ease: pick(['linear', 'hold', 'wobble', 'toString']) as never }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { name: text('Renamed'), label: text('gold'), reverse: flag(), keepPitch: flag() } as never }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { keyframes: { [pick(HOSTILE_NAMES) as string]: [{ t: n(() => 0), v: n(() => 1), ease: 'linear' }], opacity: [{ t: 1e308, v: 1 }] } } as never }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { transform: undefined, keyframes: undefined, name: undefined, linkedTo: someClip(p) } as never }, env),
    (p) => changeClip(p, { clipId: someClip(p), fields: { text: { text: text('Hi'), animIn: 'wobble', animInDuration: n(() => 1) } } as never }, env),
    (p) => changeTrack(p, { trackId: pick(trackIds(p)), fields: { name: text('Renamed'), muted: flag(), hidden: flag(), solo: flag(), gainDb: n(() => -6), pan: n(() => 0.5) } as never }, env),
    (p) => addTrack(p, { kind: pick(['video', 'sound', 'toString', undefined]) as never }, env),
    (p) => addMarker(p, { time: time(p), name: text('Marker') as string }, env),
    (p) => changeMarker(p, { markerId: someMarker(p), fields: { t: time(p), note: text('n'), todo: flag(), done: flag(), colour: pick(['gold', 'pink', 'toString']), name: text('m') } as never }, env),
    (p) => deleteMarker(p, { markerId: someMarker(p) }, env),
    (p) => addBin(p, { name: text('Bin'), parentId: pick([undefined, someBin(p)]) } as never, env),
    (p) => renameBin(p, { binId: someBin(p), name: text('Renamed') } as never, env),
    (p) => deleteBin(p, { binId: someBin(p) }, env),
    (p) => moveAssetsToBin(p, { assetIds: [pick(assetIds)], binId: pick([undefined, someBin(p)]) }, env),
    (p) => setAssetLabel(p, { assetIds: [pick(assetIds)], label: pick(['gold', 'none', 'pink', 'toString', undefined]) as never }, env),
    (p) => changeAsset(p, { assetId: pick(assetIds), fields: { note: text('note'), duration: n(() => 40), label: pick(['teal', 'pink', undefined]), size: n(() => 5) } as never }, env),
    (p) => changeAsset(p, { assetId: 'song', fields: { beats: { bpm: n(() => 120), beats: [0, 1, n(() => 2)], downbeats: [0], confidence: n(() => 1) } } as never }, env),
    (p) => addAssets(p, { assets: [{ id: `a${Math.floor(random() * 5)}`, kind: pick(['video', 'audio', 'image', 'film']), path: text('/media/new.mp4'), duration: n(() => 4), size: n(() => 1), hasAudio: flag(), note: text('n'), binId: pick([undefined, 'gone', someBin(p)]) }] as never }, env),
    (p) => addSticker(p, { set: text('twemoji') as string, stickerId: '1f600', time: time(p), size: n(() => 200), animation: pick(['bounce', 'none', 'wobble', 'toString']) as never }, env),
    (p) => addShape(p, { kind: pick(['rect', 'hexagon', 'toString', undefined]) as never, shape: { points: n(() => 5), seed: n(() => 2) } as never, time: time(p) }, env),
    (p) => addText(p, { time: time(p), text: text('Title') as string, style: { size: n(() => 40), colour: pick(['#FFFFFF', 'red']) } as never }, env),
    (p) => addEffect(p, { clipId: someClip(p), kind: 'blur', index: n(() => 0), id: pick([undefined, 'fx_given', 5]) as never, params: { [pick(HOSTILE_NAMES) as string]: n(() => 1) } }, blurOnly, env),
    (p) => {
      const c = p.tracks.flatMap((t) => t.clips).find((x) => x.effects !== undefined);
      if (!c) return new EditError('no effect');
      return pick([
        () => changeEffect(p, { clipId: c.id, effectId: c.effects![0]!.id, enabled: flag() as never, params: { r: n(() => 2) } as never }, blurOnly, env),
        () => reorderEffect(p, { clipId: c.id, effectId: c.effects![0]!.id, index: n(() => 1) }, env),
      ])();
    },
    (p) => addCaptionTrack(p, { name: text('English') as string, language: 'en', captions: [{ id: `cap_${step}`, start: n(() => 1), end: n(() => 2), text: text('Hi') as string }] }, env),
    (p) => changeCaption(p, { ...someCaption(p), fields: { start: n(() => 3), end: n(() => 4), text: text('Hello') } as never }, env),
    (p) => changeCaptionTrack(p, { trackId: someCaptionTrack(p), fields: { name: text('Captions'), position: n(() => 0.8), burnIn: flag(), captions: pick([undefined, [{ id: 'c', start: n(() => 1), end: 2, text: 'x' }]]) } as never }, env),
    (p) => deleteCaption(p, someCaption(p), env),
  ];
  const ops = hostile ? [...wellFormed, ...hostileOps] : wellFormed;

  const start = sample();
  let project = deepFreeze(options.damaged ? readProjectOrThrow(DAMAGED) : changeSettings(start, { width: 1920, height: 1080, presetId: 'custom', fps }, env));
  // A damaged start keeps the damage edits do not touch (a media range outside its media): only the
  // rules every edit restores are checked then, on every track whose clips an edit has committed.
  const asRead = new Set(project.tracks.map((t) => t.clips));
  const check = options.damaged ? (r: Project) => unkeepable({ ...r, tracks: r.tracks.filter((t) => !asRead.has(t.clips)) }) : brokenInvariants;
  let history = newHistory(project);
  let roundStart = project;
  let accepted = 0;
  let step = 0;
  for (; step < steps; step++) {
    const op = Math.floor(random() * ops.length);
    let result: Project | EditError;
    try {
      result = ops[op]!(project);
    } catch (e) {
      throw new Error(`seed ${seed}, step ${step}, operation ${op} failed instead of refusing: ${String(e)}`);
    }
    if (result instanceof EditError || result === project) continue;
    const due = accepted % roundTripEvery === 0 || step === steps - 1;
    const problems = [...check(result), ...(due ? roundTripProblems(result) : [])];
    if (problems.length > 0) {
      throw new Error(`seed ${seed}, step ${step}, operation ${op}: ${problems.join('; ')}`);
    }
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
  // Seeds 1, 2 and 3 failed again once overlaps were checked: titles pulled onto other titles by changes of the main track.
  it.each([1, 2, 3, 112, 127, 20261213])('seed %s keeps the timeline rules through 800 edits', { timeout: 120_000 }, (seed) => {
    const { accepted } = run(seed, 800, { roundTripEvery: 8 });
    expect(accepted).toBeGreaterThan(200);
  });

  it.each([4, 5])('seed %s keeps the timeline rules at 29.97 frames a second', { timeout: 120_000 }, (seed) => {
    const { accepted } = run(seed, 800, { fps: { num: 30000, den: 1001 }, roundTripEvery: 8 });
    expect(accepted).toBeGreaterThan(200);
  });

  // Seeds 6, 7 and 8 once failed: a track kind from no list saved and read back as video, a media
  // label from no list dropped on reading, and a follower moved onto another clip.
  it.each([6, 7, 8])('seed %s refuses hostile values and keeps every accepted project writable', { timeout: 120_000 }, (seed) => {
    const { accepted } = run(seed, 800, { hostile: true });
    expect(accepted).toBeGreaterThan(150);
  });

  // Seeds 10 and 12 once failed: titles and sounds read over each other stayed so through an edit.
  it.each([10, 12])('seed %s restores the timeline rules of a damaged file it edits', { timeout: 120_000 }, (seed) => {
    const { accepted } = run(seed, 800, { hostile: true, damaged: true });
    expect(accepted).toBeGreaterThan(150);
  });
});
