// What this ffmpeg can write and filter, and settings brought in line with it.
import type { ConvertSettings, Operation } from './settings';
import {
  findAudioCodec, findContainer, findVideoCodec, PRORES_PROFILES, type Container,
} from './tables';

export interface Capabilities {
  readonly encoders: readonly string[];
  readonly filters: readonly string[];
}

export function hasEncoder(caps: Capabilities, name: string): boolean {
  return caps.encoders.includes(name);
}

export function hasFilter(caps: Capabilities, name: string): boolean {
  return caps.filters.includes(name);
}

export function videoCodecAvailable(key: string, caps: Capabilities): boolean {
  if (key === 'none' || key === 'copy') return true;
  const codec = findVideoCodec(key);
  return !!codec && [...codec.software, ...codec.chip].some((e) => hasEncoder(caps, e));
}

export function audioCodecAvailable(key: string, caps: Capabilities): boolean {
  if (key === 'none' || key === 'copy') return true;
  const codec = findAudioCodec(key);
  return !!codec && hasEncoder(caps, codec.encoder);
}

export function containerAvailable(container: Container, caps: Capabilities): boolean {
  switch (container.kind) {
    case 'animation':
    case 'sequence':
      return (container.encoders ?? []).some((e) => hasEncoder(caps, e));
    case 'audio':
      return container.audio.some((c) => c !== 'copy' && audioCodecAvailable(c, caps));
    case 'video':
      return container.video.some((c) => c !== 'copy' && c !== 'none' && videoCodecAvailable(c, caps));
  }
}

/** The settings made consistent with their container and with this ffmpeg; the same object when nothing changes. */
export function normalise(settings: ConvertSettings, caps: Capabilities): ConvertSettings {
  const container = findContainer(settings.container);
  if (!container) return settings;
  let video = settings.video;
  let audio = settings.audio;
  if (!(container.video as readonly string[]).includes(video.codec)) {
    const codec = container.video.find((c) => c !== 'copy' && videoCodecAvailable(c, caps)) ?? container.video[0];
    if (codec) video = { ...video, codec };
  }
  if (!(container.audio as readonly string[]).includes(audio.codec)) {
    const codec = container.audio.find((c) => c !== 'copy' && audioCodecAvailable(c, caps)) ?? container.audio[0];
    if (codec) audio = { ...audio, codec };
  }
  const vc = findVideoCodec(video.codec);
  if (video.tenBit && (!vc || !vc.tenBit || container.kind !== 'video')) video = { ...video, tenBit: false };
  // Animations and frame sequences keep transparency without a picture codec of their own.
  const alphaCodec = vc ? vc.alpha : container.kind !== 'video';
  if (video.alpha && !alphaCodec) video = { ...video, alpha: false };
  if (video.codec === 'prores' && video.alpha && !PRORES_PROFILES[video.prores].alpha) video = { ...video, prores: '4444' };
  const ac = findAudioCodec(audio.codec);
  if (ac?.lossy && !(audio.kbps > 0)) audio = { ...audio, kbps: audio.codec === 'opus' ? 128 : 192 };
  if (video === settings.video && audio === settings.audio) return settings;
  return { ...settings, video, audio };
}

/** The new file's extension, without its dot. */
export function outputExtension(op: Operation, settings: ConvertSettings): string {
  if (op === 'poster' || op === 'sheet') {
    return settings.container === 'png' || settings.container === 'webp' ? settings.container : 'jpg';
  }
  return settings.container === 'tiff' ? 'tif' : settings.container;
}
