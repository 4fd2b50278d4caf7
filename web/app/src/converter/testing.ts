// Small factories for the converter's tests.
import type { Capabilities } from './capabilities';
import type { ConvertFile } from './checks';
import type { AudioStreamInfo, MediaFileInfo, VideoStreamInfo } from './info';

export const ALL_CAPS: Capabilities = {
  encoders: [
    'libx264', 'libx265', 'libsvtav1', 'libaom-av1', 'libvpx-vp9', 'prores_ks', 'dnxhd', 'cfhd', 'mjpeg', 'ffv1',
    'gif', 'libwebp_anim', 'libwebp', 'apng', 'png', 'tiff', 'aac', 'libopus', 'libmp3lame', 'flac', 'alac',
    'pcm_s16le', 'pcm_s24le',
  ],
  filters: [
    'bwdif', 'yadif', 'zscale', 'tonemap', 'nlmeans', 'hqdn3d', 'vidstabdetect', 'vidstabtransform', 'deshake',
    'subtitles', 'minterpolate', 'loudnorm',
  ],
};

export function videoStream(over: Partial<VideoStreamInfo> = {}): VideoStreamInfo {
  const width = over.width ?? 1920;
  const height = over.height ?? 1080;
  return {
    index: 0, codec: 'h264', profile: 'High', width, height, displayWidth: width, displayHeight: height,
    fps: 30, pixFmt: 'yuv420p', bitDepth: 8, fieldOrder: 'progressive', ...over,
  };
}

export function audioStream(over: Partial<AudioStreamInfo> = {}): AudioStreamInfo {
  return { index: 1, codec: 'aac', sampleRate: 48000, channels: 2, bitrate: 128000, ...over };
}

/** A described file; `video: undefined` or `audio: undefined` leave the stream out. */
export function media(over: Partial<MediaFileInfo> = {}, path = '/media/clip.mp4'): MediaFileInfo {
  return {
    path, name: path.split('/').pop() ?? path, size: 1_000_000, duration: 60, kind: 'video', format: 'mov,mp4,m4a,3gp,3g2,mj2',
    video: videoStream(), audio: audioStream(), subtitles: [], keyframes: [], ...over,
  };
}

export function file(over: Partial<MediaFileInfo> = {}, path = '/media/clip.mp4'): ConvertFile {
  return { path, info: media(over, path) };
}
