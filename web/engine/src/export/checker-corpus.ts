// Export jobs that cover everything the builder can write: every preset, every file type and
// codec form, every picture effect, look, filter look, transition and sound effect, and the clip
// features that add filters of their own. The back end's argument checker must accept all of them;
// its test reads the committed fixture made from this list. Paths are placeholders the test swaps
// for real folders: /@WORK@ (the export's work folder), /@MEDIA@ (the user's media), /@OUT@.
import { PICTURE_EFFECTS } from '../effects/catalogue';
import { createPictureEffect } from '../effects/chain';
import { FILTER_LOOKS } from '../looks/filter-looks';
import { LOOKS } from '../looks/looks';
import { createClip, createProject } from '../project/model';
import type { Asset, Clip, Grade, Project, Track } from '../project/types';
import { SOUND_EFFECTS, createSoundEffect } from '../sound/catalogue';
import { TRANSITIONS, drawnAsFrames } from '../transitions/catalogue';
import { buildExportJob, type FfmpegJob, type Overlays } from './graph';
import { EXPORT_PRESETS, type ExportSettings, settingsFromPreset } from './presets';

export const WORK = '/@WORK@';
export const MEDIA = '/@MEDIA@';
export const OUT = '/@OUT@';

export interface CorpusEntry {
  readonly name: string;
  readonly job: FfmpegJob;
}

let counter = 0;
const env = { now: () => 0, newId: (p: string) => `${p}${++counter}` };

// Every encoder and sound filter the builder may ask for, hardware ones included, so that each
// codec form is written at least once.
const ENCODERS = [
  'libx264', 'libx265', 'aac', 'png', 'tiff', 'prores_ks', 'dnxhd', 'libvpx-vp9', 'libaom-av1', 'libsvtav1', 'libopus',
  'libmp3lame', 'flac', 'alac', 'h264_nvenc', 'hevc_nvenc', 'av1_nvenc', 'h264_qsv', 'hevc_qsv', 'av1_qsv', 'h264_amf',
  'hevc_amf', 'av1_amf', 'h264_videotoolbox', 'hevc_videotoolbox',
];
const FILTERS = ['afir', 'rubberband', 'afftdn', 'deesser', 'apulsator', 'aphaser', 'acrusher', 'asoftclip', 'loudnorm', 'xfade'];

const VIDEO: Asset = { id: 'v', kind: 'video', name: 'clip', path: `${MEDIA}/clip.mp4`, hash: 'h', size: 1, duration: 20, hasAudio: true, width: 1280, height: 720 };
const PICTURE: Asset = { id: 'p', kind: 'image', name: 'photo', path: `${MEDIA}/photo.png`, hash: 'i', size: 1, duration: 0, hasAudio: false, width: 640, height: 480 };
const SOUND: Asset = { id: 's', kind: 'audio', name: 'song', path: `${MEDIA}/song.wav`, hash: 's', size: 1, duration: 20, hasAudio: true };

function baseProject(): Project {
  const p = createProject('Corpus', { width: 1920, height: 1080, fps: { num: 30, den: 1 } }, env as never);
  return { ...p, assets: [VIDEO, PICTURE, SOUND] };
}

function clip(fields: Partial<Clip> & { start: number; duration: number }): Clip {
  return createClip({ assetId: 'v', ...fields } as never, env as never);
}

/** A project whose main track holds the given clips and whose other tracks hold `extra`. */
function withTracks(main: readonly Clip[], extra: readonly Track[] = []): Project {
  const p = baseProject();
  const [first, ...rest] = p.tracks;
  return { ...p, tracks: [{ ...first!, clips: main }, ...rest, ...extra] };
}

function track(id: string, clips: readonly Clip[], kind: Track['kind'] = 'video'): Track {
  return { id, kind, name: id, main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips };
}

const EXT: Record<string, string> = {
  mp4: 'mp4', mov: 'mov', mkv: 'mkv', mxf: 'mxf', webm: 'webm', gif: 'gif', png: 'png', tiff: 'tiff', m4a: 'm4a', wav: 'wav',
  aiff: 'aiff', mp3: 'mp3', flac: 'flac', opus: 'opus',
};

function build(project: Project, settings: ExportSettings, overlays: Overlays = { text: {} }): FfmpegJob {
  return buildExportJob(project, settings, overlays, { output: `${OUT}/export.${EXT[settings.container]}`, encoders: ENCODERS, filters: FILTERS, tempDir: `${WORK}/` });
}

const NO_GRADE: Grade = { lift: { r: 0, g: 0, b: 0, y: 0 }, gamma: { r: 0, g: 0, b: 0, y: 0 }, gain: { r: 0, g: 0, b: 0, y: 0 }, hsl: {}, curves: {} };

export function exportCorpus(): CorpusEntry[] {
  counter = 0;
  const out: CorpusEntry[] = [];
  const add = (name: string, job: FfmpegJob): void => {
    out.push({ name, job });
  };
  const plain = withTracks([clip({ start: 0, duration: 2 })]);
  const custom = settingsFromPreset('custom', plain);

  for (const preset of EXPORT_PRESETS) add(`preset ${preset.id}`, build(plain, settingsFromPreset(preset.id, plain)));

  const forms: [string, Partial<ExportSettings>][] = [
    ['hevc ten bit', { videoCodec: 'hevc', tenBit: true }],
    ['av1 crf', { videoCodec: 'av1' }],
    ['av1 ten bit by bit rate', { videoCodec: 'av1', tenBit: true, quality: { mode: 'bitrate', kbps: 8000 } }],
    ['vp9 with alpha in webm', { container: 'webm', videoCodec: 'vp9', audioCodec: 'opus', alpha: true }],
    ['vp9 by bit rate in mkv', { container: 'mkv', videoCodec: 'vp9', audioCodec: 'flac', quality: { mode: 'bitrate', kbps: 5000 } }],
    ['prores 4444 with alpha', { container: 'mov', videoCodec: 'prores', audioCodec: 'pcm', proresProfile: '4444', alpha: true }],
    ['prores proxy', { container: 'mov', videoCodec: 'prores', audioCodec: 'alac', proresProfile: 'proxy' }],
    ['dnxhr in mxf', { container: 'mxf', videoCodec: 'dnxhr', audioCodec: 'pcm', dnxhrProfile: 'hqx' }],
    ['dnxhr 444 in mkv', { container: 'mkv', videoCodec: 'dnxhr', audioCodec: 'pcm', dnxhrProfile: '444' }],
    ['png frames', { container: 'png', videoCodec: 'png', audioCodec: 'none' }],
    ['png frames with alpha', { container: 'png', videoCodec: 'png', audioCodec: 'none', alpha: true }],
    ['tiff frames', { container: 'tiff', videoCodec: 'tiff', audioCodec: 'none' }],
    ['m4a', { container: 'm4a', videoCodec: 'none', audioCodec: 'aac' }],
    ['m4a alac', { container: 'm4a', videoCodec: 'none', audioCodec: 'alac' }],
    ['wav', { container: 'wav', videoCodec: 'none', audioCodec: 'pcm' }],
    ['aiff', { container: 'aiff', videoCodec: 'none', audioCodec: 'pcm' }],
    ['mp3', { container: 'mp3', videoCodec: 'none', audioCodec: 'mp3' }],
    ['flac', { container: 'flac', videoCodec: 'none', audioCodec: 'flac' }],
    ['opus', { container: 'opus', videoCodec: 'none', audioCodec: 'opus' }],
    ['flac sound in mp4', { audioCodec: 'flac' }],
    ['mp3 sound in mp4', { audioCodec: 'mp3' }],
    ['silent mp4', { audioCodec: 'none' }],
    ['loudness target', { loudness: -14 }],
    ['range', { range: { start: 0.5, end: 1.5 } }],
  ];
  for (const hw of ['nvenc', 'qsv', 'amf', 'videotoolbox'] as const) {
    forms.push([`h264 on ${hw}`, { hardware: hw }]);
    forms.push([`hevc ten bit on ${hw}`, { hardware: hw, videoCodec: 'hevc', tenBit: true }]);
    forms.push([`h264 by bit rate on ${hw}`, { hardware: hw, quality: { mode: 'bitrate', kbps: 9000 } }]);
    if (hw !== 'videotoolbox') forms.push([`av1 on ${hw}`, { hardware: hw, videoCodec: 'av1' }]);
  }
  for (const [name, change] of forms) add(`form ${name}`, build(plain, { ...custom, ...change } as ExportSettings));

  for (const def of PICTURE_EFFECTS) {
    const p = withTracks([clip({ start: 0, duration: 2, effects: [createPictureEffect(def.kind, {}, `fx-${def.kind}`)] })]);
    add(`effect ${def.kind}`, build(p, custom));
  }
  for (const def of SOUND_EFFECTS) {
    const p = withTracks([clip({ start: 0, duration: 2, audioEffects: [createSoundEffect(def.kind, {}, `sfx-${def.kind}`)] })]);
    add(`sound effect ${def.kind}`, build(p, custom));
  }
  for (const look of LOOKS) {
    const grade: Grade = { ...NO_GRADE, lut: { kind: 'look', id: look.id, strength: 0.8 } };
    add(`look ${look.id}`, build(withTracks([clip({ start: 0, duration: 2, grade })]), custom));
  }
  for (const look of FILTER_LOOKS) {
    const base = clip({ start: 0, duration: 2 });
    const c = { ...base, colourAdjust: { ...base.colourAdjust, look: { id: look.id, amount: 0.7 } } };
    add(`filter look ${look.id}`, build(withTracks([c]), custom));
  }
  for (const t of TRANSITIONS) {
    const a = clip({ start: 0, duration: 2 });
    const b = { ...clip({ start: 2, duration: 2 }), transitionIn: { kind: t.id, duration: 1 } };
    const overlays: Overlays = drawnAsFrames(t.id)
      ? { text: {}, transitions: { [b.id]: { pattern: `${WORK}/tr-${b.id}/%05d.png`, frames: 30 } } }
      : { text: {} };
    add(`transition ${t.id}`, build(withTracks([a, b]), custom, overlays));
  }

  // Clip features that bring filters of their own.
  const c0 = clip({ start: 0, duration: 3 });
  const graded: Grade = {
    lift: { r: 0.1, g: 0, b: 0, y: 0.05 }, gamma: { r: 0, g: 0, b: 0, y: 0 }, gain: { r: 0, g: 0, b: 0, y: 0 },
    hsl: { red: { hue: 10, saturation: 0, lightness: 0 } } as never, curves: {},
  };
  const features: [string, Partial<Clip>][] = [
    ['colour adjustments', { colourAdjust: { ...c0.colourAdjust, brightness: 0.2, contrast: 0.1, saturation: -0.2, exposure: 0.3, temperature: 0.2, tint: 0.1, shadows: 0.2, highlights: -0.1, vignette: 0.4, sharpen: 0.3, blur: 0.2 } as never }],
    ['grade with wheels and hues', { grade: graded }],
    ['crop, flip, rotation, opacity and fades', { transform: { ...c0.transform, crop: { top: 0.1, right: 0.05, bottom: 0.1, left: 0.05 }, flipH: true, flipV: true, rotation: 15, opacity: 0.6, scale: 0.8, x: 40, y: -20 }, fadeIn: 0.5, fadeOut: 0.5 }],
    ['fill and stretch', { transform: { ...c0.transform, fit: 'stretch', scale: 0.5 } }],
    ['speed, reverse and volume', { speed: 2.5, reverse: true, volume: 0.5, pan: -0.5, out: 7.5 }],
    ['slow without pitch', { speed: 0.3, keepPitch: false, out: 0.9 }],
    ['keyframes', { keyframes: {
      opacity: [{ t: 0, v: 0, ease: 'linear' }, { t: 1, v: 1, ease: 'easeInOut' }],
      scale: [{ t: 0, v: 1, ease: 'easeOut' }, { t: 2, v: 1.5, ease: 'linear' }],
      rotation: [{ t: 0, v: 0, ease: 'linear' }, { t: 2, v: 90, ease: 'hold' }],
      x: [{ t: 0, v: 0, ease: 'linear' }, { t: 2, v: 300, ease: 'linear' }],
      y: [{ t: 0, v: 0, ease: 'linear' }, { t: 2, v: -100, ease: 'easeIn' }],
      volume: [{ t: 0, v: 0, ease: 'linear' }, { t: 1, v: 1, ease: 'linear' }],
      brightness: [{ t: 0, v: -0.5, ease: 'linear' }, { t: 2, v: 0.5, ease: 'linear' }],
      contrast: [{ t: 0, v: 0, ease: 'linear' }, { t: 2, v: 0.5, ease: 'linear' }],
      saturation: [{ t: 0, v: -1, ease: 'linear' }, { t: 2, v: 0, ease: 'linear' }],
    } as never }],
    ['freeze frame', { freeze: true, in: 1 }],
  ];
  for (const [name, change] of features) add(`clip ${name}`, build(withTracks([{ ...c0, ...change } as Clip]), custom));

  // Layers: a picture under a vignette, a colour clip, a title, a looping sticker, an adjustment
  // clip, sound.
  const photo = clip({ start: 0.5, duration: 2, assetId: 'p' });
  const layers = [
    { ...photo, colourAdjust: { ...photo.colourAdjust, vignette: 0.5 } },
    { ...clip({ start: 0, duration: 1, assetId: undefined as never }), colour: '#336699' },
    { ...clip({ start: 1, duration: 2, assetId: undefined as never }), text: {} as never, id: 'title1' },
    { ...clip({ start: 0, duration: 3, assetId: undefined as never }), sticker: {} as never, id: 'sticker1' },
    { ...clip({ start: 1, duration: 1, assetId: undefined as never }), shape: {} as never, id: 'shape1' },
  ];
  const adjustBase = clip({ start: 0.5, duration: 2, assetId: undefined as never });
  const adjust = { ...adjustBase, adjustment: true as const, colourAdjust: { ...adjustBase.colourAdjust, saturation: -1 }, effects: [createPictureEffect(PICTURE_EFFECTS[0]!.kind, {}, 'fx-adjust')], transform: { ...adjustBase.transform, opacity: 0.5 } };
  const music = clip({ start: 0.25, duration: 2, assetId: 's' });
  const layered = {
    ...withTracks([c0], [track('layers', layers), track('fx', [adjust]), { ...track('music', [music], 'audio'), pan: 0.3, gainDb: -3 }]),
    captions: [{ id: 'ct', name: 'C', language: 'en', burnIn: true, style: {} as never, position: 0.9, captions: [{ id: 'q1', start: 1, end: 2, text: 'hi' }] }],
  } as Project;
  const overlays: Overlays = {
    text: { title1: { kind: 'still', path: `${WORK}/title1.png` } },
    drawn: {
      sticker1: { kind: 'sequence', pattern: `${WORK}/sticker1/%05d.png`, frames: 12, loop: true },
      shape1: { kind: 'sequence', pattern: `${WORK}/shape1/%05d.png`, frames: 30 },
    },
    captions: { q1: `${WORK}/cap-q1.png` },
  };
  add('layers, adjustment, captions and music', build(layered, { ...custom, burnInCaptions: true }, overlays));
  add('layers with alpha', build(layered, { ...custom, container: 'mov', videoCodec: 'prores', audioCodec: 'pcm', proresProfile: '4444', alpha: true, burnInCaptions: true }, overlays));
  return out;
}
