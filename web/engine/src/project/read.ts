// Turns any JSON text or parsed value into a sound project, or says in one sentence why it cannot.
// Project files come from other people and from the cloud drive, and their texts later reach ffmpeg
// filter graphs: every kept number is finite and every kept colour is "#" and six hex digits.
import { readRate, type Rational } from '../time/rational';
import { MARKER_COLOURS, isHexColour } from './defaults';
import { ProjectError } from './errors';
import { MAX_TIME, bool, isFiniteNumber, isObj, isTime, num, numIn, oneOf, text, textCut, type Obj } from './fields';
import {
  colour,
  readBeats,
  readClipText,
  readColourAdjust,
  readCredit,
  readEffects,
  readGrade,
  readKeyframes,
  readShape,
  readSticker,
  readTextStyle,
  readTransform,
  readTransition,
} from './read-parts';
import {
  PROJECT_VERSION,
  type Asset,
  type Bin,
  type Caption,
  type CaptionTrack,
  type Clip,
  type CloudState,
  type Marker,
  type Project,
  type Track,
} from './types';

const NOT_A_PROJECT = 'This file is not a Mirvane project.';
const EPOCH = '1970-01-01T00:00:00.000Z';
const DEFAULT_RATE: Rational = { num: 30, den: 1 };

type Mutable<T> = { -readonly [K in keyof T]: T[K] };

/** Reads a project, answering the refusal as a value. */
export function readProject(input: unknown): Project | ProjectError {
  try {
    return readProjectOrThrow(input);
  } catch (e) {
    if (e instanceof ProjectError) return e;
    throw e;
  }
}

export function readProjectOrThrow(input: unknown): Project {
  let value = input;
  if (typeof input === 'string') {
    const body = input.charCodeAt(0) === 0xfeff ? input.slice(1) : input;
    try {
      value = JSON.parse(body);
    } catch {
      throw new ProjectError(NOT_A_PROJECT);
    }
  }
  if (!isObj(value) || typeof value.id !== 'string' || !isObj(value.settings) || !Array.isArray(value.tracks)) {
    throw new ProjectError(NOT_A_PROJECT);
  }
  const doc = migrate(value);
  const settings = isObj(doc.settings) ? doc.settings : {};
  const fps = readRate(settings.fps) ?? DEFAULT_RATE;
  const width = num(settings.width, 1920);
  const height = num(settings.height, 1080);
  if (width < 2 || height < 2) throw new ProjectError('This project has an unusable size.');

  const tracks = (doc.tracks as unknown[]).map((t, i) => readTrack(t, i + 1));
  settleMainTrack(tracks, doc);
  checkMainLength(tracks);

  const assets = (Array.isArray(doc.assets) ? doc.assets : []).map((a, i) => readAsset(a, i + 1));
  const project: Mutable<Project> = {
    version: PROJECT_VERSION,
    id: doc.id as string,
    name: text(doc.name, 'Untitled'),
    created: text(doc.created, EPOCH),
    modified: text(doc.modified, EPOCH),
    settings: {
      width,
      height,
      fps,
      sampleRate: settings.sampleRate === 44100 ? 44100 : 48000,
      background: isHexColour(settings.background) ? settings.background : '#000000',
      presetId: text(settings.presetId, 'custom'),
    },
    assets,
    tracks,
    markers: readMarkers(doc.markers),
    captions: readCaptionTracks(doc.captions),
  };
  readBins(doc.bins, project);
  const cloud = readCloud(doc.cloud);
  if (cloud) project.cloud = cloud;
  return project;
}

/** Brings an older document up to the current version, one step at a time, without touching the input. */
function migrate(value: Obj): Obj {
  let doc = value;
  let version = isFiniteNumber(doc.version) ? doc.version : 0;
  if (version > PROJECT_VERSION) throw new ProjectError('This project was made with a newer Mirvane. Update Mirvane to open it.');
  while (version < PROJECT_VERSION) {
    switch (version) {
      case 0: {
        const settings = isObj(doc.settings) ? doc.settings : {};
        doc = { ...doc, settings: { ...settings, fps: readRate(settings.fps) ?? DEFAULT_RATE }, version: 1 };
        break;
      }
      case 1:
        doc = { ...doc, version: 2 };
        break;
      default:
        throw new ProjectError('This project is too old to open.');
    }
    version = doc.version as number;
  }
  return doc;
}

function readTrack(value: unknown, n: number): Mutable<Track> {
  if (!isObj(value) || typeof value.id !== 'string') throw new ProjectError(`Track ${n} is damaged.`);
  const clips = (Array.isArray(value.clips) ? value.clips : []).map((c, i) => readClip(c, i + 1, n));
  return { ...readTrackFields(value, value.id, n), clips };
}

/** A track's own fields, without its clips, as the track in place {n} (1-based) is read. */
export function readTrackFields(value: Obj, id: string, n: number): Omit<Mutable<Track>, 'clips'> {
  const track: Omit<Mutable<Track>, 'clips'> = {
    id,
    kind: oneOf(value.kind, ['video', 'audio', 'text'], 'video'),
    name: text(value.name, `Track ${n}`),
    main: value.main === true,
    muted: bool(value.muted, false),
    locked: bool(value.locked, false),
    hidden: bool(value.hidden, false),
    gainDb: numIn(value.gainDb, 0, -60, 24),
  };
  const pan = numIn(value.pan, 0, -1, 1);
  if (pan !== 0) track.pan = pan;
  if (value.solo === true) track.solo = true;
  return track;
}

function readClip(value: unknown, m: number, n: number): Clip {
  if (!isObj(value) || typeof value.id !== 'string' || !isFiniteNumber(value.start) || !isFiniteNumber(value.duration) || value.duration < 0) {
    throw new ProjectError(`Clip ${m} on track ${n} is damaged.`);
  }
  const start = Math.max(0, value.start);
  // A clip that ends past the last second a project may use cannot be placed, like one without a start.
  if (start + value.duration > MAX_TIME) throw new ProjectError(`Clip ${m} on track ${n} is damaged.`);
  // Media times have no timeline place to check; they are held within the same reach.
  const inPoint = numIn(value.in, 0, -MAX_TIME, MAX_TIME);
  const clip: Mutable<Clip> = {
    id: value.id,
    name: text(value.name, ''),
    start,
    duration: value.duration,
    in: inPoint,
    out: numIn(value.out, inPoint + value.duration, -MAX_TIME, MAX_TIME),
    speed: numIn(value.speed, 1, 0.1, 16),
    reverse: bool(value.reverse, false),
    keepPitch: bool(value.keepPitch, true),
    volume: numIn(value.volume, 1, 0, 4),
    fadeIn: Math.max(0, num(value.fadeIn, 0)),
    fadeOut: Math.max(0, num(value.fadeOut, 0)),
    pan: numIn(value.pan, 0, -1, 1),
    audioDetached: bool(value.audioDetached, false),
    transform: readTransform(value.transform),
    colourAdjust: readColourAdjust(value.colourAdjust),
    keyframes: readKeyframes(value.keyframes),
  };
  if (typeof value.assetId === 'string') clip.assetId = value.assetId;
  // A colour clip stays a colour clip even when its colour is unreadable.
  if (typeof value.colour === 'string') clip.colour = colour(value.colour, '#000000');
  if (typeof value.linkedTo === 'string') clip.linkedTo = value.linkedTo;
  if (typeof value.label === 'string') clip.label = value.label;
  if (value.freeze === true) clip.freeze = true;
  if (value.adjustment === true) clip.adjustment = true;
  if (isObj(value.text)) clip.text = readClipText(value.text);
  const transition = readTransition(value.transitionIn);
  if (transition) clip.transitionIn = transition;
  const effects = readEffects(value.effects);
  if (effects) clip.effects = effects;
  const audioEffects = readEffects(value.audioEffects);
  if (audioEffects) clip.audioEffects = audioEffects;
  const grade = readGrade(value.grade);
  if (grade) clip.grade = grade;
  const shape = readShape(value.shape);
  if (shape) clip.shape = shape;
  const sticker = readSticker(value.sticker);
  if (sticker) clip.sticker = sticker;
  return clip;
}

/** Exactly one video track is the main track: the last one marked, else the last video track, else a new one. */
function settleMainTrack(tracks: Mutable<Track>[], doc: Obj): void {
  const video = tracks.filter((t) => t.kind === 'video');
  for (const t of tracks) if (t.kind !== 'video') t.main = false;
  if (video.length === 0) {
    tracks.push({
      id: `track_${mainIdSuffix(doc)}`,
      kind: 'video',
      name: 'Main',
      main: true,
      muted: false,
      locked: false,
      hidden: false,
      gainDb: 0,
      clips: [],
    });
    return;
  }
  const marked = video.filter((t) => t.main);
  const keep = marked.length > 0 ? marked[marked.length - 1]! : video[video.length - 1]!;
  for (const t of video) t.main = t === keep;
}

/**
 * The main track is played end to end in list order, so its clips' lengths together must also end
 * within a project's reach; otherwise the clip that passes it is damaged.
 */
function checkMainLength(tracks: readonly Track[]): void {
  const n = tracks.findIndex((t) => t.main);
  const main = tracks[n];
  if (!main) return;
  let end = 0;
  main.clips.forEach((c, i) => {
    end += c.duration;
    // The tolerance absorbs the rounding of a sum against the packed ends an edit computes.
    if (end > MAX_TIME + 1e-6) throw new ProjectError(`Clip ${i + 1} on track ${n + 1} is damaged.`);
  });
}

/**
 * The added main track's id is derived from the project id rather than drawn at random, so that
 * reading the same text twice gives the same project.
 */
function mainIdSuffix(doc: Obj): string {
  let h = 0x811c9dc5;
  const id = String(doc.id);
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 0x01000193) >>> 0;
  return ('main' + h.toString(16).padStart(8, '0')).slice(0, 12);
}

export function readAsset(value: unknown, n: number): Mutable<Asset> {
  if (!isObj(value) || typeof value.id !== 'string' || typeof value.path !== 'string') throw new ProjectError(`Media ${n} is damaged.`);
  const kind = oneOf(value.kind, ['video', 'audio', 'image'], 'video');
  const last = value.path.split(/[/\\]/).pop();
  const asset: Mutable<Asset> = {
    id: value.id,
    kind,
    name: text(value.name, last ? last : 'Media'),
    path: value.path,
    hash: text(value.hash, ''),
    size: Math.max(0, num(value.size, 0)),
    duration: numIn(value.duration, 0, 0, MAX_TIME),
    hasAudio: bool(value.hasAudio, kind === 'audio'),
  };
  if (isFiniteNumber(value.width)) asset.width = value.width;
  if (isFiniteNumber(value.height)) asset.height = value.height;
  const fps = readRate(value.fps);
  if (fps) asset.fps = fps;
  if (value.rotation === 0 || value.rotation === 90 || value.rotation === 180 || value.rotation === 270) asset.rotation = value.rotation;
  if (isFiniteNumber(value.audioChannels)) asset.audioChannels = value.audioChannels;
  if (typeof value.codec === 'string') asset.codec = value.codec;
  if (typeof value.proxyPath === 'string') asset.proxyPath = value.proxyPath;
  const credit = readCredit(value.credit);
  if (credit) asset.credit = credit;
  const beats = readBeats(value.beats);
  if (beats) asset.beats = beats;
  if (isFiniteNumber(value.loudness)) asset.loudness = value.loudness;
  if (typeof value.binId === 'string') asset.binId = value.binId;
  if (typeof value.label === 'string' && ['ember', 'gold', 'green', 'teal', 'blue', 'grey'].includes(value.label)) {
    asset.label = value.label as Asset['label'];
  }
  if (typeof value.note === 'string') asset.note = value.note.slice(0, ASSET_NOTE_LENGTH);
  return asset;
}

function readMarkers(value: unknown): Marker[] {
  if (!Array.isArray(value)) return [];
  const markers: Marker[] = [];
  for (const m of value) {
    const marker = readMarker(m);
    if (marker) markers.push(marker);
  }
  return markers;
}

/** A marker, or nothing for one without a text id or a time within a project's reach. */
export function readMarker(m: unknown): Marker | undefined {
  if (!isObj(m) || typeof m.id !== 'string' || !isTime(m.t)) return undefined;
  const marker: Mutable<Marker> = { id: m.id, t: Math.max(0, m.t), name: text(m.name, ''), colour: oneOf(m.colour, MARKER_COLOURS, 'ember') };
  if (m.todo === true) marker.todo = true;
  if (m.done === true) marker.done = true;
  if (typeof m.note === 'string') marker.note = m.note.slice(0, MARKER_NOTE_LENGTH);
  return marker;
}

export const MARKER_NOTE_LENGTH = 2000;

function readCaptionTracks(value: unknown): CaptionTrack[] {
  if (!Array.isArray(value)) return [];
  const tracks: CaptionTrack[] = [];
  for (const t of value) {
    const track = readCaptionTrack(t);
    if (track) tracks.push(track);
  }
  return tracks;
}

/** A caption track with the captions that are well formed, or nothing for one without a text id. */
export function readCaptionTrack(t: unknown): CaptionTrack | undefined {
  if (!isObj(t) || typeof t.id !== 'string') return undefined;
  const captions: Caption[] = [];
  for (const c of Array.isArray(t.captions) ? t.captions : []) {
    const caption = readCaption(c);
    if (caption) captions.push(caption);
  }
  return {
    id: t.id,
    name: text(t.name, 'Captions'),
    language: text(t.language, 'en'),
    burnIn: bool(t.burnIn, false),
    style: readTextStyle(t.style),
    position: num(t.position, 0.85),
    captions,
  };
}

/** A caption, or nothing for one without a text id and text or with times out of a project's reach. */
export function readCaption(c: unknown): Caption | undefined {
  if (!isObj(c) || typeof c.id !== 'string' || !isTime(c.start) || !isTime(c.end) || typeof c.text !== 'string') return undefined;
  return { id: c.id, start: c.start, end: c.end, text: c.text };
}

function readBins(value: unknown, project: Mutable<Project>): void {
  const bins: Mutable<Bin>[] = [];
  for (const b of Array.isArray(value) ? value : []) {
    if (!isObj(b) || typeof b.id !== 'string') continue;
    const bin: Mutable<Bin> = { id: b.id, name: textCut(b.name, 'Bin', 120) };
    if (typeof b.parentId === 'string') bin.parentId = b.parentId;
    bins.push(bin);
  }
  if (bins.length === 0) return;
  const ids = new Set(bins.map((b) => b.id));
  for (const b of bins) if (b.parentId !== undefined && (b.parentId === b.id || !ids.has(b.parentId))) delete b.parentId;
  project.bins = bins;
  project.assets = project.assets.map((a) => {
    if (a.binId === undefined || ids.has(a.binId)) return a;
    const { binId: _gone, ...rest } = a;
    return rest;
  });
}

function readCloud(value: unknown): CloudState | undefined {
  if (!isObj(value) || value.enabled !== true) return undefined;
  const cloud: Mutable<CloudState> = { enabled: true };
  if (typeof value.etag === 'string') cloud.etag = value.etag;
  if (typeof value.synced === 'string') cloud.synced = value.synced;
  return cloud;
}

export const ASSET_NOTE_LENGTH = 500;
