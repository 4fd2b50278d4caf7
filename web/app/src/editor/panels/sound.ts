// The sound presets by role and the ducking of music under speech, as edit functions of the store.
import { EditError, changeClip, findClip, snap, sound, systemEnv, type Clip, type EngineEnv, type Keyframe, type Project } from '@mirvane/engine';
import type { EditFunction } from '../../store/editor';

export const SOUND_ROLES = [
  { id: 'dialogue', name: 'Dialogue', icon: 'mic' },
  { id: 'music', name: 'Music', icon: 'music' },
  { id: 'sfx', name: 'Effects', icon: 'effect' },
  { id: 'ambience', name: 'Ambience', icon: 'waveform' },
] as const;
export type SoundRole = (typeof SOUND_ROLES)[number]['id'];

type Step = readonly [kind: string, params?: Readonly<Record<string, number>>];

export interface SoundPreset {
  readonly id: string;
  readonly role: SoundRole;
  readonly name: string;
  readonly hint: string;
  readonly chain: readonly Step[];
}

export const SOUND_PRESETS = [
  { id: 'dialogue-clear', role: 'dialogue', name: 'Clear voice', hint: 'Cuts rumble, evens the level and brings it to -16 LUFS', chain: [['high-pass', { freq: 90 }], ['compressor', { threshold: -20, ratio: 3, makeup: 3 }], ['normalise', { target: -16 }]] },
  {
    id: 'dialogue-noisy',
    role: 'dialogue',
    name: 'Noisy room',
    hint: 'Takes out steady noise and harsh S sounds',
    chain: [['high-pass', { freq: 100 }], ['noise-reduction', { amount: 18, floor: -48 }], ['de-esser', { intensity: 0.5 }], ['compressor', { threshold: -22, ratio: 3.5, makeup: 4 }], ['normalise', { target: -16 }]],
  },
  {
    id: 'dialogue-podcast',
    role: 'dialogue',
    name: 'Podcast',
    hint: 'Close, warm and steady, with a limiter',
    chain: [['high-pass', { freq: 80 }], ['eq-3', { low: 2, mid: -1, high: 2.5 }], ['compressor', { threshold: -24, ratio: 4, makeup: 5 }], ['limiter', { ceiling: -1 }], ['normalise', { target: -16 }]],
  },
  { id: 'dialogue-phone', role: 'dialogue', name: 'On the phone', hint: 'A narrow, telephone-like voice', chain: [['high-pass', { freq: 400 }], ['low-pass', { freq: 3400 }], ['compressor', { threshold: -18, ratio: 6, makeup: 6 }]] },
  { id: 'music-bed', role: 'music', name: 'Background bed', hint: 'Quieter, a little softer in the voice range', chain: [['eq-3', { mid: -4, midFreq: 1500 }], ['normalise', { target: -24 }]] },
  { id: 'music-feature', role: 'music', name: 'Featured', hint: 'Full and loud, for montages with no speech', chain: [['compressor', { threshold: -14, ratio: 2, makeup: 2 }], ['limiter', { ceiling: -1 }], ['normalise', { target: -14 }]] },
  { id: 'sfx-punch', role: 'sfx', name: 'Punchy', hint: 'Tighter and more present', chain: [['compressor', { threshold: -16, ratio: 4, attack: 2, makeup: 4 }], ['limiter', { ceiling: -1 }]] },
  { id: 'sfx-distant', role: 'sfx', name: 'Far away', hint: 'Duller and roomier', chain: [['low-pass', { freq: 3000 }], ['reverb'], ['gain', { db: -6 }]] },
  { id: 'ambience-room', role: 'ambience', name: 'Room tone', hint: 'Low and even under everything', chain: [['low-pass', { freq: 9000 }], ['normalise', { target: -30 }]] },
  { id: 'ambience-wide', role: 'ambience', name: 'Wide outdoors', hint: 'Spread across left and right', chain: [['stereo-widen'], ['normalise', { target: -28 }]] },
] as const satisfies readonly SoundPreset[];

/** A card is marked when the clip's sound effect kinds are exactly the preset's, in order. */
export function presetMatches(preset: SoundPreset, clip: Clip): boolean {
  return (clip.audioEffects ?? []).map((e) => e.kind).join(',') === preset.chain.map(([kind]) => kind).join(',');
}

/** Selected clips whose asset has sound. */
export function clipsWithSound(project: Project, selection: readonly string[]): Clip[] {
  const sounding = new Set(project.assets.filter((a) => a.hasAudio).map((a) => a.id));
  return selection.flatMap((id) => {
    const clip = findClip(project, id)?.clip;
    return clip && clip.assetId !== undefined && sounding.has(clip.assetId) ? [clip] : [];
  });
}

/** Every clip's sound effects replaced by the preset's chain, with new ids. */
export function applyPreset(preset: SoundPreset, clipIds: readonly string[], env: EngineEnv = systemEnv): EditFunction {
  return (project) => {
    let next: Project = project;
    for (const clipId of clipIds) {
      const audioEffects = preset.chain.map(([kind, params]) => sound.createSoundEffect(kind, params ?? {}, env.newId('afx')));
      const result = changeClip(next, { clipId, fields: { audioEffects } }, env);
      if (result instanceof EditError) return result;
      next = result;
    }
    return next;
  };
}

export const RAMP_SECONDS = 0.35;

/** Where someone speaks: sounding clips of unmuted video tracks, merged across gaps of up to 0.25 s. */
export function speechRanges(project: Project): [number, number][] {
  const sounding = new Set(project.assets.filter((a) => a.hasAudio).map((a) => a.id));
  const ranges = project.tracks
    .filter((t) => t.kind === 'video' && !t.muted)
    .flatMap((t) => t.clips.filter((c) => c.assetId !== undefined && sounding.has(c.assetId) && !c.audioDetached && c.volume > 0))
    .map((c): [number, number] => [c.start, c.start + c.duration])
    .sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const r of ranges) {
    const last = merged.at(-1);
    if (last && r[0] <= last[1] + 0.25) last[1] = Math.max(last[1], r[1]);
    else merged.push([r[0], r[1]]);
  }
  return merged;
}

/** The volume keys that dip one music clip under the speech ranges; empty when none overlaps it. */
export function duckKeys(clip: Clip, ranges: readonly (readonly [number, number])[], amountDb: number, fps: Project['settings']['fps']): Keyframe[] {
  const a = clip.volume;
  const low = a * 10 ** (amountDb / 20);
  const keys: Keyframe[] = [];
  const add = (time: number, v: number) => {
    const t = snap(Math.min(clip.duration, Math.max(0, time)), fps);
    const last = keys.at(-1);
    if (last && Math.abs(last.t - t) <= 0.000001) keys[keys.length - 1] = { ...last, v: Math.min(last.v, v) };
    else if (!last || t > last.t) keys.push({ t, v, ease: 'easeInOut' });
  };
  for (const [start, end] of ranges) {
    const t0 = start - clip.start;
    const t1 = end - clip.start;
    if (t1 <= 0 || t0 >= clip.duration) continue;
    add(t0 - RAMP_SECONDS, a);
    add(t0, low);
    add(t1, low);
    add(t1 + RAMP_SECONDS, a);
  }
  return keys;
}

export const NO_MUSIC = 'Add music on an audio track first.';

/** Ducks every clip on the audio tracks; null when there is no music to duck. */
export function duckMusic(project: Project, amountDb: number, env: EngineEnv = systemEnv): EditFunction | null {
  const music = project.tracks.filter((t) => t.kind === 'audio').flatMap((t) => t.clips);
  if (music.length === 0) return null;
  return (p) => {
    const ranges = speechRanges(p);
    let next = p;
    for (const clip of music) {
      const keys = duckKeys(clip, ranges, amountDb, p.settings.fps);
      if (keys.length === 0) continue;
      const result = changeClip(next, { clipId: clip.id, fields: { keyframes: { ...clip.keyframes, volume: keys } } }, env);
      if (result instanceof EditError) return result;
      next = result;
    }
    return next;
  };
}
