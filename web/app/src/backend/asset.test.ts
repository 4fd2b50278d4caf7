import { describe, expect, it } from 'vitest';
import { assetFromMedia } from './asset';
import type { MediaInfo } from './types';

const video: MediaInfo = {
  path: '/m/clip.mp4',
  name: 'clip.mp4',
  kind: 'video',
  hash: 'a'.repeat(64),
  size: 1234,
  duration: 2.5,
  width: 1920,
  height: 1080,
  fps: { num: 30000, den: 1001 },
  rotation: 90,
  hasAudio: true,
  audioChannels: 2,
  codec: 'h264',
};

describe('asset from a media description', () => {
  it('copies every member of a video and takes a new asset id', () => {
    const asset = assetFromMedia(video, (prefix) => `${prefix}_00000000000f`);
    const { path, name, kind, hash, size, duration, width, height, fps, rotation, hasAudio, audioChannels, codec } = video;
    expect(asset).toEqual({ id: 'asset_00000000000f', path, name, kind, hash, size, duration, width, height, fps, rotation, hasAudio, audioChannels, codec });
  });

  it('leaves out what a sound file lacks', () => {
    const sound: MediaInfo = { path: '/m/a.wav', name: 'a.wav', kind: 'audio', hash: 'b'.repeat(64), size: 9, duration: 1, hasAudio: true, audioChannels: 1, codec: 'pcm_s16le' };
    const asset = assetFromMedia(sound, () => 'asset_000000000001');
    expect(Object.keys(asset).sort()).toEqual(['audioChannels', 'codec', 'duration', 'hasAudio', 'hash', 'id', 'kind', 'name', 'path', 'size']);
  });

  it('gives each asset its own id by default', () => {
    const a = assetFromMedia(video);
    const b = assetFromMedia(video);
    expect(a.id).toMatch(/^asset_[0-9a-f]{12}$/);
    expect(a.id).not.toBe(b.id);
  });
});
