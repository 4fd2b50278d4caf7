// Turns a probed media description into a project asset with a fresh id.

import { newId, type Asset, type IdPrefix } from '@mirvane/engine';
import type { MediaInfo } from './types';

export function assetFromMedia(info: MediaInfo, makeId: (prefix: IdPrefix) => string = newId): Asset {
  return {
    id: makeId('asset'),
    kind: info.kind,
    name: info.name,
    path: info.path,
    hash: info.hash,
    size: info.size,
    duration: info.duration,
    hasAudio: info.hasAudio,
    ...(info.width !== undefined ? { width: info.width } : {}),
    ...(info.height !== undefined ? { height: info.height } : {}),
    ...(info.fps !== undefined ? { fps: info.fps } : {}),
    ...(info.rotation !== undefined ? { rotation: info.rotation } : {}),
    ...(info.audioChannels !== undefined ? { audioChannels: info.audioChannels } : {}),
    ...(info.codec !== undefined ? { codec: info.codec } : {}),
  };
}
