// The web view's side of the frame decoder: HTTP range reads, WebCodecs decoding and bitmap creation.
import type { DecoderPlatform } from './frameDecoder';
import type { OpenStream } from './playStreams';
import { type FetchFn, httpByteSource } from './http';
import { readTrack, type Track } from './mp4';

function configOf(track: Track, hardwareAcceleration: HardwareAcceleration): VideoDecoderConfig {
  return {
    codec: track.codec,
    description: track.description,
    codedWidth: track.width,
    codedHeight: track.height,
    hardwareAcceleration,
    optimizeForLatency: true,
  };
}

// Hardware decoding first; a view that refuses it (no GPU device, or a browser that answers
// "unsupported" for the hint alone) still decodes in software before the source is given up.
async function supportedConfig(track: Track): Promise<VideoDecoderConfig | undefined> {
  for (const acceleration of ['prefer-hardware', 'no-preference'] as const) {
    const config = configOf(track, acceleration);
    const support = await VideoDecoder.isConfigSupported(config);
    if (support.supported === true) return config;
  }
  return undefined;
}

/** A decoder kept open: chunks go in one by one, frames come out through `output`. */
function openStream(track: Track, output: Parameters<OpenStream>[1], failed: Parameters<OpenStream>[2], config: VideoDecoderConfig | undefined): ReturnType<OpenStream> {
  const decoder = new VideoDecoder({
    output: (frame) =>
      output({
        timestamp: frame.timestamp,
        toBitmap: (size) => createImageBitmap(frame, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'medium' }),
        close: () => frame.close(),
      }),
    error: (error) => failed(error),
  });
  const close = () => {
    if (decoder.state !== 'closed') decoder.close();
  };
  try {
    decoder.configure(config ?? configOf(track, 'no-preference'));
  } catch (error) {
    close();
    throw error;
  }
  return {
    decode: (chunk) => decoder.decode(new EncodedVideoChunk({ type: chunk.key ? 'key' : 'delta', timestamp: chunk.timestamp, data: chunk.data })),
    queued: () => decoder.decodeQueueSize,
    flush: () => decoder.flush(),
    close,
  };
}

export function webCodecsPlatform(fetchFn: FetchFn = (url, init) => fetch(url, init)): DecoderPlatform {
  const configs = new WeakMap<Track, VideoDecoderConfig>();
  return {
    async open(address) {
      const opened = await httpByteSource(address, fetchFn);
      if (opened.kind !== 'source') return { kind: 'off' };
      const result = await readTrack(opened.source);
      if (result.kind !== 'track') return { kind: 'off' };
      const config = await supportedConfig(result.track);
      if (config === undefined) return { kind: 'off' };
      configs.set(result.track, config);
      return { kind: 'ready', track: result.track, source: opened.source };
    },

    stream: (track, output, failed) => openStream(track, output, failed, configs.get(track)),

    async decode(track, chunks, output, signal) {
      let failure: unknown;
      const stream = openStream(track, output, (error) => (failure = error), configs.get(track));
      // Closing the decoder rejects its flush: a run given up ends here too.
      signal?.addEventListener('abort', () => stream.close(), { once: true });
      try {
        for (const chunk of chunks) stream.decode(chunk);
        await stream.flush();
        if (failure !== undefined) throw failure;
      } finally {
        stream.close();
      }
    },
  };
}
