// The web view's side of the frame decoder: HTTP range reads, WebCodecs decoding and bitmap creation.
import type { DecoderPlatform } from './frameDecoder';
import { type FetchFn, httpByteSource } from './http';
import { readTrack, type Track } from './mp4';

function configOf(track: Track): VideoDecoderConfig {
  return {
    codec: track.codec,
    description: track.description,
    codedWidth: track.width,
    codedHeight: track.height,
    hardwareAcceleration: 'prefer-hardware',
    optimizeForLatency: true,
  };
}

export function webCodecsPlatform(fetchFn: FetchFn = (url, init) => fetch(url, init)): DecoderPlatform {
  return {
    async open(address) {
      const opened = await httpByteSource(address, fetchFn);
      if (opened.kind !== 'source') return { kind: 'off' };
      const result = await readTrack(opened.source);
      if (result.kind !== 'track') return { kind: 'off' };
      const support = await VideoDecoder.isConfigSupported(configOf(result.track));
      return support.supported === true ? { kind: 'ready', track: result.track, source: opened.source } : { kind: 'off' };
    },

    async decode(track, chunks, output) {
      let failure: unknown;
      const decoder = new VideoDecoder({
        output: (frame) =>
          output({
            timestamp: frame.timestamp,
            toBitmap: (size) => createImageBitmap(frame, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'medium' }),
            close: () => frame.close(),
          }),
        error: (error) => {
          failure = error;
        },
      });
      try {
        decoder.configure(configOf(track));
        for (const chunk of chunks) {
          decoder.decode(new EncodedVideoChunk({ type: chunk.key ? 'key' : 'delta', timestamp: chunk.timestamp, data: chunk.data }));
        }
        await decoder.flush();
        if (failure !== undefined) throw failure;
      } finally {
        if (decoder.state !== 'closed') decoder.close();
      }
    },
  };
}
