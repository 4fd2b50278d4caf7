// The loaded facade. Importing this module waits until the media server's address has been read
// once, so every file address the interface builds afterwards can use it.

import { createBackend, readMediaBase } from './facade';
import { createSocial } from './social';
import { shellTransport } from './transport';

const transport = shellTransport();

export const backend = createBackend(transport, { mediaBase: await readMediaBase(transport) });
export const social = createSocial(transport);
export const { fileSrc, readFile, openUrl } = backend;

export { errorCode, errorMessage, FALLBACK_MESSAGE } from './errors';
export type { Backend, Bytes, PcmRange, Theme } from './facade';
export type { Social } from './social';
export type { Transport, Unlisten } from './transport';
export type * from './types';
export { assetFromMedia } from './asset';
