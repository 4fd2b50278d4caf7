// Default values of the nested records of a clip and of titles.
import type { ClipText, ColourAdjust, TextBackground, TextShadow, TextStroke, TextStyle, Transform } from './types';

export const DEFAULT_TRANSFORM: Transform = {
  x: 0,
  y: 0,
  scale: 1,
  rotation: 0,
  opacity: 1,
  crop: { top: 0, right: 0, bottom: 0, left: 0 },
  fit: 'fit',
  flipH: false,
  flipV: false,
};

export const DEFAULT_COLOUR_ADJUST: ColourAdjust = {
  exposure: 0,
  brightness: 0,
  contrast: 0,
  saturation: 0,
  temperature: 0,
  tint: 0,
  highlights: 0,
  shadows: 0,
  vignette: 0,
  sharpen: 0,
  blur: 0,
};

export const DEFAULT_TEXT_SHADOW: TextShadow = { colour: '#000000', blur: 8, x: 0, y: 2 };

export const DEFAULT_TEXT_STYLE: TextStyle = {
  font: 'Inter',
  weight: 700,
  italic: false,
  size: 72,
  colour: '#FFFFFF',
  align: 'centre',
  lineHeight: 1.15,
  letterSpacing: 0,
  shadow: DEFAULT_TEXT_SHADOW,
};

/** What the inspector's switches put on a title when the user turns a part on. */
export const TEXT_STROKE_ON: TextStroke = { colour: '#000000', width: 4 };
export const TEXT_SHADOW_ON: TextShadow = { colour: '#000000', blur: 18, x: 0, y: 6 };
export const TEXT_BACKGROUND_ON: TextBackground = { colour: '#0A0B0D', opacity: 0.75, radius: 12, padding: 20 };

export const DEFAULT_CLIP_TEXT: ClipText = {
  text: '',
  style: DEFAULT_TEXT_STYLE,
  animIn: 'none',
  animOut: 'none',
  animInDuration: 0.3,
  animOutDuration: 0.3,
};

export const TEXT_ANIMATIONS = ['none', 'fade', 'rise', 'pop', 'typewriter', 'slide-left', 'slide-right', 'blur-in'] as const;
export const EASES = ['linear', 'easeIn', 'easeOut', 'easeInOut', 'hold'] as const;
export const MARKER_COLOURS = ['ember', 'gold', 'green', 'blue', 'grey'] as const;

export function isHexColour(value: unknown): value is string {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value);
}
