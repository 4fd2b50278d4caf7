// What the mixer computes: which tracks have sound, whether each is heard, the fader law and the
// meter scale. Nothing here reads the editor store.
import type { Project, Track } from '@mirvane/engine';

export const MIN_DB = -60;
export const MAX_DB = 12;

/** Every audio track, and every video track with a clip whose asset has sound, in reverse project order. */
export function soundTracks(project: Project): Track[] {
  const sounding = new Set(project.assets.filter((a) => a.hasAudio).map((a) => a.id));
  return project.tracks
    .filter((t) => t.kind === 'audio' || (t.kind === 'video' && t.clips.some((c) => c.assetId !== undefined && sounding.has(c.assetId))))
    .reverse();
}

/** A1, A2, … for audio tracks in the order shown; "Main" or the track's own name for video tracks. */
export function stripNames(tracks: readonly Track[]): string[] {
  let n = 0;
  return tracks.map((t) => (t.kind === 'audio' ? `A${++n}` : t.main ? 'Main' : t.name));
}

/** Silent when muted, or when some other track is solo and this one is not. */
export function isSilent(project: Project, track: Track): boolean {
  if (track.muted) return true;
  return project.tracks.some((t) => t.solo) && track.solo !== true;
}

const clampDb = (db: number) => Math.min(MAX_DB, Math.max(MIN_DB, db));

export function faderPosition(db: number): number {
  const d = clampDb(db);
  return d >= -12 ? 0.35 + ((d + 12) / 24) * 0.65 : ((d + 60) / 48) * 0.35;
}

/** The gain for a fader position, to the nearest half decibel. */
export function faderDb(position: number): number {
  const p = Math.min(1, Math.max(0, position));
  const db = p >= 0.35 ? -12 + ((p - 0.35) / 0.65) * 24 : -60 + (p / 0.35) * 48;
  return Math.round(db * 2) / 2;
}

export function stepGain(db: number, up: boolean, shift: boolean): number {
  return clampDb(db + (up ? 1 : -1) * (shift ? 3 : 0.5));
}

/** A linear level as a share of the meter's −60..0 dB height, in percent. */
export function levelPercent(v: number): number {
  const db = 20 * Math.log10(Math.max(0.0001, v));
  return Math.min(100, Math.max(0, ((db + 60) / 60) * 100));
}

export function panHint(pan: number): string {
  if (Math.abs(pan) < 0.01) return 'Pan: centre';
  return `Pan: ${pan < 0 ? 'L' : 'R'} ${Math.round(Math.abs(pan) * 100)}`;
}

export function gainText(db: number): string {
  return `${db > 0 ? '+' : ''}${db.toFixed(1)}`;
}

/** The estimated level of a track from the assets' waveform peaks (50 a second), with the pan law. */
export function estimatedTrackLevel(project: Project, track: Track, playhead: number, peaks: (assetId: string) => ArrayLike<number> | undefined): readonly [number, number] {
  if (isSilent(project, track)) return [0, 0];
  const gain = 10 ** (track.gainDb / 20);
  const trackPan = track.pan ?? 0;
  let left = 0;
  let right = 0;
  for (const c of track.clips) {
    if (playhead < c.start || playhead >= c.start + c.duration || c.assetId === undefined) continue;
    if (track.kind === 'video' && c.audioDetached) continue;
    const p = peaks(c.assetId);
    if (!p) continue;
    const source = c.reverse ? c.out - (playhead - c.start) * c.speed : c.in + (playhead - c.start) * c.speed;
    const value = (p[Math.floor(source * 50)] ?? 0) * c.volume * gain;
    left = Math.max(left, value * Math.min(1, 1 - c.pan) * Math.min(1, 1 - trackPan));
    right = Math.max(right, value * Math.min(1, 1 + c.pan) * Math.min(1, 1 + trackPan));
  }
  return [left, right];
}

/** The master level from the assets' waveform peaks: every clip heard under the playhead, panned by the clip. */
export function estimatedMasterLevel(project: Project, playhead: number, peaks: (assetId: string) => ArrayLike<number> | undefined): readonly [number, number] {
  let left = 0;
  let right = 0;
  for (const track of project.tracks) {
    if (track.hidden || track.muted) continue;
    const gain = 10 ** (track.gainDb / 20);
    for (const c of track.clips) {
      if (playhead < c.start || playhead >= c.start + c.duration || c.assetId === undefined || c.audioDetached) continue;
      const p = peaks(c.assetId);
      if (!p) continue;
      const source = c.reverse ? c.out - (playhead - c.start) * c.speed : c.in + (playhead - c.start) * c.speed;
      const value = (p[Math.floor(source * 50)] ?? 0) * c.volume * gain;
      left = Math.max(left, value * Math.min(1, 1 - c.pan));
      right = Math.max(right, value * Math.min(1, 1 + c.pan));
    }
  }
  return [left, right];
}

export interface MasterMeterState {
  readonly shown: readonly [number, number];
  readonly hold: readonly [number, number];
  readonly holdAt: number;
}

export const RESTING: MasterMeterState = { shown: [0, 0], hold: [0, 0], holdAt: 0 };

/**
 * One animation frame of the master meters: the bars fall by a tenth a frame and the holds last
 * 1.2 s. Stopped, with the bars under the floor and the hold over, the meters rest: the step then
 * answers the very state it was given. (Resting only after 1.5 s never happened, since an expired
 * hold starts a new one at 1.2 s.)
 */
export function masterMeterStep(state: MasterMeterState, levels: readonly [number, number], playing: boolean, now: number): MasterMeterState {
  if (!playing && state.shown[0] < 0.001 && state.shown[1] < 0.001 && now - state.holdAt > 1200) {
    return state.hold[0] === 0 && state.hold[1] === 0 && state.shown[0] === 0 && state.shown[1] === 0 ? state : { ...state, shown: [0, 0], hold: [0, 0] };
  }
  const fall = (old: number, next: number) => (next > old ? next : old * 0.9);
  const shown: [number, number] = [fall(state.shown[0], levels[0]), fall(state.shown[1], levels[1])];
  if (shown[0] > state.hold[0] || shown[1] > state.hold[1] || now - state.holdAt > 1200) return { shown, hold: shown, holdAt: now };
  return { ...state, shown };
}

/**
 * One animation frame of a track meter. A level that falls below the meter's floor (-60 dB) drops
 * to 0, so that a meter comes to rest instead of falling through denormals for a minute and a half.
 */
export function trackMeterStep(shown: readonly [number, number], next: readonly [number, number]): [number, number] {
  const fall = (old: number, level: number) => (level > old ? level : old * 0.88 < 0.001 ? 0 : old * 0.88);
  return [fall(shown[0], next[0]), fall(shown[1], next[1])];
}
