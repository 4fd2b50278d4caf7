// Which files the frame decoder reads, for the stills and the viewer that ask it: the decoder's own
// check, so that what they send it and what it accepts cannot part.
import type { Asset } from '@mirvane/engine';
import { decodable } from './decodeRun';

/** Whether the frame decoder can read the asset's file: H.264 or HEVC in an MP4 or QuickTime file. */
export function usableForStills(asset: Asset, path: string): boolean {
  return decodable(asset, path);
}
