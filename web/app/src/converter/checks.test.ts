import { describe, expect, it } from 'vitest';
import type { Capabilities } from './capabilities';
import { checkConvert, type ConvertFile } from './checks';
import type { MediaFileInfo } from './info';
import type { Operation } from './settings';
import { DEFAULT_SETTINGS, type ConvertSettings } from './settings';
import { ALL_CAPS, audioStream, file, videoStream } from './testing';

type Change = (s: ConvertSettings) => ConvertSettings;
const video = (v: Partial<ConvertSettings['video']>): Change => (s) => ({ ...s, video: { ...s.video, ...v } });
const audio = (a: Partial<ConvertSettings['audio']>): Change => (s) => ({ ...s, audio: { ...s.audio, ...a } });
const set = (over: Partial<ConvertSettings>): Change => (s) => ({ ...s, ...over });
const both = (...changes: Change[]): Change => (s) => changes.reduce((acc, c) => c(acc), s);
const copyAll = both(video({ codec: 'copy' }), audio({ codec: 'copy' }));

interface Case {
  readonly name: string;
  readonly op?: Operation;
  readonly change?: Change;
  readonly files?: readonly ConvertFile[];
  readonly caps?: Capabilities;
  readonly expected: readonly string[];
}

const noPicture = (over: Partial<MediaFileInfo> = {}) => file({ video: undefined, kind: 'audio', ...over }, '/m/song.m4a');
const picture = file({ kind: 'image', duration: 0, audio: undefined, video: videoStream({ codec: 'png' }) }, '/m/a.png');

const cases: readonly Case[] = [
  { name: 'accepts the defaults', expected: [] },
  { name: 'refuses an unknown format alone', change: set({ container: 'divx' }), files: [], expected: ['That format is not supported.'] },
  { name: 'asks for a file', files: [], expected: ['Add a file first.'] },
  { name: 'needs two files to join', op: 'merge', expected: ['Joining needs two files or more.'] },
  { name: 'saves posters only as pictures', op: 'poster', expected: ['Pictures are saved as JPEG, PNG or WebP.'] },
  { name: 'needs a picture for a sheet', op: 'sheet', change: set({ container: 'png' }), files: [noPicture()], expected: ['This file has no picture.'] },
  {
    name: 'takes pictures only into a video', op: 'images', change: set({ container: 'png' }), files: [file(), picture],
    expected: ['Frames to video takes pictures only.', 'Pick a video or animation format.'],
  },
  {
    name: 'names a container this ffmpeg cannot write', change: set({ container: 'webm' }), caps: { encoders: ['aac'], filters: [] },
    expected: ['This copy of the video engine cannot write WebM.', 'WebM cannot hold H.264.', 'WebM cannot hold AAC.', 'This copy of the video engine cannot write H.264.'],
  },
  { name: 'refuses a codec the container cannot hold', change: video({ codec: 'prores' }), expected: ['MP4 cannot hold Apple ProRes.'] },
  { name: 'refuses a sound codec the container cannot hold', change: audio({ codec: 'pcm16' }), expected: ['MP4 cannot hold PCM 16-bit.'] },
  { name: 'says 8-bit only', change: both(set({ container: 'mov' }), video({ codec: 'prores', tenBit: true })), expected: ['Apple ProRes here is 8-bit only.'] },
  {
    name: 'refuses transparency in H.264', change: video({ alpha: true }),
    expected: ['H.264 cannot keep transparency. Use ProRes 4444, VP9, FFV1 or CineForm.'],
  },
  {
    name: 'needs a ProRes profile with transparency', change: both(set({ container: 'mov' }), video({ codec: 'prores', alpha: true, prores: 'hq' })),
    expected: ['Transparency needs ProRes 4444 or 4444 XQ.'],
  },
  { name: 'keeps transparent VP9 in WebM or MKV', change: video({ codec: 'vp9', alpha: true }), expected: ['Transparent VP9 goes in WebM or MKV.'] },
  { name: 'bounds the speed', change: set({ speed: 5 }), expected: ['Speed goes from a quarter to four times.'] },
  { name: 'needs a cut that ends after it starts', change: set({ trim: { start: 5, end: 5 } }), expected: ['The end of the cut must come after its start.'] },
  { name: 'refuses a frame of two zero sides', change: set({ size: { width: 0, height: 0, fit: 'fit' } }), expected: ['That frame size is not possible.'] },
  { name: 'refuses a side above 8192', change: set({ size: { width: 9000, height: 10, fit: 'fit' } }), expected: ['That frame size is not possible.'] },
  { name: 'needs both sides for a crop fit', change: set({ size: { width: 1080, height: 0, fit: 'crop' } }), expected: ['Give a width and a height for that fit.'] },
  { name: 'needs a target above zero', change: video({ quality: { mode: 'size', megabytes: 0 } }), expected: ['Give a target size above zero.'] },
  {
    name: 'keeps subtitle tracks to containers that hold them', change: both(set({ container: 'avi', subtitles: { path: '/m/a.srt', mode: 'add' } }), audio({ codec: 'mp3' })),
    expected: ['AVI cannot hold subtitles. Burn them in, or use MP4, MOV, MKV or WebM.'],
  },
  {
    name: 'needs the subtitles filter to burn', change: set({ subtitles: { path: '/m/a.srt', mode: 'burn' } }), caps: { ...ALL_CAPS, filters: [] },
    expected: ['This copy of the video engine cannot draw subtitles.'],
  },
  { name: 'needs zscale to tone map', change: set({ toneMap: 'on' }), caps: { ...ALL_CAPS, filters: [] }, expected: ['This copy of the video engine cannot tone map HDR.'] },
  { name: 'needs a picture for a video', files: [noPicture()], expected: ['song.m4a has no picture.'] },
  {
    name: 'needs sound for a sound file', change: both(set({ container: 'm4a' }), video({ codec: 'none' })), files: [file({ audio: undefined })],
    expected: ['clip.mp4 has no sound.'],
  },
  {
    name: 'refuses picture changes on a copy', change: both(copyAll, set({ rotate: 90 })),
    expected: ['Changing the picture needs a re-encode. Pick a codec instead of Copy.'],
  },
  {
    name: 'treats an interlaced file as a picture change when deinterlacing on its own', change: copyAll,
    files: [file({ video: videoStream({ fieldOrder: 'top first' }) })],
    expected: ['Changing the picture needs a re-encode. Pick a codec instead of Copy.'],
  },
  {
    name: 'names the picture codec the container cannot copy', change: copyAll, files: [file({ video: videoStream({ codec: 'prores' }) })],
    expected: ["MP4 cannot hold this file's PRORES picture as it is."],
  },
  {
    name: 'refuses sound changes on a copy', change: both(copyAll, set({ loudness: { target: -14, truePeak: -1 } })),
    expected: ['Changing the sound needs a re-encode. Pick a sound codec instead of Copy.'],
  },
  {
    name: 'refuses to copy AAC into WAV', change: both(set({ container: 'wav' }), video({ codec: 'none' }), audio({ codec: 'copy' })),
    files: [file({ audio: audioStream({ codec: 'aac' }) })],
    expected: ["WAV cannot hold this file's AAC sound as it is."],
  },
  { name: 'needs the cut to start inside the file', change: set({ trim: { start: 70, end: 80 } }), expected: ['The cut starts after the end of clip.mp4.'] },
  {
    name: 'smart-cuts only H.264 and HEVC', change: both(set({ container: 'mkv', trim: { start: 1, end: 5 }, cut: 'smart' }), copyAll),
    files: [file({ video: videoStream({ codec: 'vp9' }) })],
    expected: ['Smart cut works on H.264 and HEVC. Use a fast cut or re-encode.'],
  },
  {
    name: 'copies the picture in fast cuts', change: set({ trim: { start: 1, end: 5 }, cut: 'fast' }),
    expected: ['Fast and smart cuts copy the picture. Pick Copy, or use an exact cut.'],
  },
  {
    name: 're-encodes in exact cuts', change: both(copyAll, set({ trim: { start: 1, end: 5 } })),
    expected: ['An exact cut re-encodes the picture. Pick a codec, or use a fast or smart cut.'],
  },
  { name: 'leaves joined files to the joining', op: 'merge', change: copyAll, files: [file(), file({ video: videoStream({ codec: 'prores' }) })], expected: [] },
];

describe('checks', () => {
  it.each(cases)('$name', ({ op = 'convert', change = (s) => s, files = [file()], caps = ALL_CAPS, expected }) => {
    expect(checkConvert(op, files, change(DEFAULT_SETTINGS), caps)).toEqual(expected);
  });
});
