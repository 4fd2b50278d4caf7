// The last filters and options of animations and frame sequences.
import { hasEncoder, type Capabilities } from './capabilities';
import { ConvertError } from './errors';
import type { Pipe } from './graph';
import type { MediaFileInfo } from './info';
import { clamp } from './numbers';
import type { ConvertSettings } from './settings';
import type { Container } from './tables';

export interface StillOutput {
  readonly encoder: string;
  readonly args: readonly string[];
}

const DITHER = { smooth: 'sierra2_4a', pattern: 'bayer:bayer_scale=4', none: 'none' } as const;

/** Ends the picture pipe with the container's output filters and gives its output options. */
export function stillOutput(
  pipe: Pipe, container: Container, s: ConvertSettings, info: MediaFileInfo | undefined, caps: Capabilities,
): StillOutput {
  const encoder = (container.encoders ?? []).find((e) => hasEncoder(caps, e));
  if (!encoder) throw new ConvertError(`This copy of the video engine cannot write ${container.label}.`);
  const alpha = s.video.alpha;
  const loop = s.gif.loop;
  switch (container.key) {
    case 'gif': {
      const [a, b] = pipe.fork(['ga', 'gb']);
      const palette = pipe.graph.label('gp');
      const colours = clamp(Math.round(s.gif.colours), 2, 256);
      pipe.graph.chain([a], [`palettegen=max_colors=${colours}:stats_mode=diff`], [palette]);
      pipe.join([b, palette], `paletteuse=dither=${DITHER[s.gif.dither]}:diff_mode=rectangle`);
      return { encoder, args: ['-loop', loop ? '0' : '-1'] };
    }
    case 'webp': {
      pipe.add(alpha ? 'format=yuva420p' : 'format=yuv420p');
      const q = s.video.quality;
      const quality = q.mode === 'crf' ? Math.round(clamp(100 - 2 * q.value, 30, 95)) : 75;
      return { encoder, args: ['-c:v', encoder, '-quality', String(quality), '-compression_level', '4', '-loop', loop ? '0' : '1'] };
    }
    case 'apng':
      pipe.add(alpha ? 'format=rgba' : 'format=rgb24');
      return { encoder, args: ['-c:v', 'apng', '-plays', loop ? '0' : '1', '-pred', 'mixed'] };
    case 'png':
      pipe.add(alpha ? 'format=rgba' : (info?.video?.bitDepth ?? 8) > 8 ? 'format=rgb48be' : 'format=rgb24');
      return { encoder, args: ['-c:v', 'png', '-start_number', '1'] };
    case 'jpg':
      pipe.add('format=yuvj444p');
      return { encoder, args: ['-c:v', 'mjpeg', '-q:v', '2', '-start_number', '1'] };
    case 'tiff':
      pipe.add(alpha ? 'format=rgba' : 'format=rgb24');
      return { encoder, args: ['-c:v', 'tiff', '-compression_algo', 'deflate', '-start_number', '1'] };
    default:
      throw new ConvertError(`This copy of the video engine cannot write ${container.label}.`);
  }
}
