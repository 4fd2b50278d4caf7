// The transitions catalogue: 58 built on ffmpeg's xfade filter and 123 shader
// transitions from the gl-transitions collection (drawn by the preview, and rendered
// to pictures for the export).
import glCollection from 'gl-transitions/gl-transitions.json';

export type XfadeCategory = 'dissolve' | 'wipe' | 'slide' | 'shape' | 'zoom' | 'blur';
export type ShaderCategory =
  | 'shapes and patterns'
  | 'light and colour'
  | 'motion and 3D'
  | 'wipe and slide'
  | 'distort'
  | 'glitch'
  | 'zoom'
  | 'blur';
export type TransitionCategory = XfadeCategory | ShaderCategory;

export type UniformType = 'float' | 'int' | 'bool' | 'vec2' | 'ivec2' | 'vec3' | 'vec4';

export type TransitionParam =
  | {
      readonly kind: 'number';
      readonly key: string;
      readonly name: string;
      readonly min: number;
      readonly max: number;
      readonly step: number;
      readonly default: number;
      readonly integer?: true;
    }
  | { readonly kind: 'boolean'; readonly key: string; readonly name: string; readonly default: boolean }
  | {
      readonly kind: 'rgba';
      readonly key: string;
      readonly name: string;
      readonly size: 3 | 4;
      readonly default: readonly number[];
    }
  | {
      readonly kind: 'vector';
      readonly key: string;
      readonly name: string;
      readonly size: number;
      readonly integer: boolean;
      readonly default: readonly number[];
    };

export interface TransitionDef {
  readonly id: string;
  readonly name: string;
  readonly category: TransitionCategory;
  readonly params: readonly TransitionParam[];
  readonly thumbnail: string;
  readonly preview: string;
  readonly export: { readonly xfade: string } | { readonly frames: true };
  /** Shader entries only: credits from the collection. */
  readonly author?: string;
  readonly licence?: string;
}

/** What the preview needs to draw a shader transition. */
export interface ShaderSource {
  readonly id: string;
  /** The transition's name in the collection. */
  readonly source: string;
  readonly uniforms: Readonly<Record<string, UniformType>>;
  readonly glsl: string;
}

/** [id, name, category, xfade transition name] */
export const XFADE_TRANSITIONS = [
  ['cross-dissolve', 'Cross dissolve', 'dissolve', 'fade'],
  ['fade-black', 'Fade through black', 'dissolve', 'fadeblack'],
  ['fade-white', 'Fade through white', 'dissolve', 'fadewhite'],
  ['fade-grey', 'Fade through grey', 'dissolve', 'fadegrays'],
  ['fade-fast', 'Quick fade', 'dissolve', 'fadefast'],
  ['fade-slow', 'Slow fade', 'dissolve', 'fadeslow'],
  ['dissolve', 'Dissolve', 'dissolve', 'dissolve'],
  ['colour-distance', 'Colour distance', 'dissolve', 'distance'],
  ['wipe-left', 'Wipe left', 'wipe', 'wipeleft'],
  ['wipe-right', 'Wipe right', 'wipe', 'wiperight'],
  ['wipe-up', 'Wipe up', 'wipe', 'wipeup'],
  ['wipe-down', 'Wipe down', 'wipe', 'wipedown'],
  ['wipe-top-left', 'Wipe from top left', 'wipe', 'wipetl'],
  ['wipe-top-right', 'Wipe from top right', 'wipe', 'wipetr'],
  ['wipe-bottom-left', 'Wipe from bottom left', 'wipe', 'wipebl'],
  ['wipe-bottom-right', 'Wipe from bottom right', 'wipe', 'wipebr'],
  ['smooth-left', 'Soft wipe left', 'wipe', 'smoothleft'],
  ['smooth-right', 'Soft wipe right', 'wipe', 'smoothright'],
  ['smooth-up', 'Soft wipe up', 'wipe', 'smoothup'],
  ['smooth-down', 'Soft wipe down', 'wipe', 'smoothdown'],
  ['diag-top-left', 'Diagonal from top left', 'wipe', 'diagtl'],
  ['diag-top-right', 'Diagonal from top right', 'wipe', 'diagtr'],
  ['diag-bottom-left', 'Diagonal from bottom left', 'wipe', 'diagbl'],
  ['diag-bottom-right', 'Diagonal from bottom right', 'wipe', 'diagbr'],
  ['radial', 'Clock wipe', 'wipe', 'radial'],
  ['slide-left', 'Slide left', 'slide', 'slideleft'],
  ['slide-right', 'Slide right', 'slide', 'slideright'],
  ['slide-up', 'Slide up', 'slide', 'slideup'],
  ['slide-down', 'Slide down', 'slide', 'slidedown'],
  ['cover-left', 'Cover from the right', 'slide', 'coverleft'],
  ['cover-right', 'Cover from the left', 'slide', 'coverright'],
  ['cover-up', 'Cover from below', 'slide', 'coverup'],
  ['cover-down', 'Cover from above', 'slide', 'coverdown'],
  ['reveal-left', 'Reveal to the left', 'slide', 'revealleft'],
  ['reveal-right', 'Reveal to the right', 'slide', 'revealright'],
  ['reveal-up', 'Reveal upwards', 'slide', 'revealup'],
  ['reveal-down', 'Reveal downwards', 'slide', 'revealdown'],
  ['squeeze-horizontal', 'Squeeze across', 'slide', 'squeezeh'],
  ['squeeze-vertical', 'Squeeze down', 'slide', 'squeezev'],
  ['circle-open', 'Circle open', 'shape', 'circleopen'],
  ['circle-close', 'Circle close', 'shape', 'circleclose'],
  ['circle-crop', 'Circle through black', 'shape', 'circlecrop'],
  ['rect-crop', 'Box through black', 'shape', 'rectcrop'],
  ['vert-open', 'Open from the middle', 'shape', 'vertopen'],
  ['vert-close', 'Close to the middle', 'shape', 'vertclose'],
  ['horz-open', 'Open across the middle', 'shape', 'horzopen'],
  ['horz-close', 'Close across the middle', 'shape', 'horzclose'],
  ['slice-left', 'Slices to the left', 'shape', 'hlslice'],
  ['slice-right', 'Slices to the right', 'shape', 'hrslice'],
  ['slice-up', 'Slices upwards', 'shape', 'vuslice'],
  ['slice-down', 'Slices downwards', 'shape', 'vdslice'],
  ['wind-left', 'Wind to the left', 'shape', 'hlwind'],
  ['wind-right', 'Wind to the right', 'shape', 'hrwind'],
  ['wind-up', 'Wind upwards', 'shape', 'vuwind'],
  ['wind-down', 'Wind downwards', 'shape', 'vdwind'],
  ['zoom-in', 'Zoom in', 'zoom', 'zoomin'],
  ['blur', 'Blur', 'blur', 'hblur'],
  ['pixelate', 'Pixelate', 'blur', 'pixelize'],
] as const satisfies readonly (readonly [string, string, XfadeCategory, string])[];

/** [id, name, name in the collection, category] */
export const SHADER_TRANSITIONS = [
  ['gl-advanced-mosaic', 'Advanced mosaic', 'AdvancedMosaic', 'shapes and patterns'],
  ['gl-angular', 'Angular', 'angular', 'shapes and patterns'],
  ['gl-bow-tie-horizontal', 'Bow tie horizontal', 'BowTieHorizontal', 'shapes and patterns'],
  ['gl-bow-tie-vertical', 'Bow tie vertical', 'BowTieVertical', 'shapes and patterns'],
  ['gl-bow-tie-with-parameter', 'Bow tie with parameter', 'BowTieWithParameter', 'shapes and patterns'],
  ['gl-box', 'Box', 'Box', 'shapes and patterns'],
  ['gl-cannabisleaf', 'Leaf', 'cannabisleaf', 'shapes and patterns'],
  ['gl-chessboard', 'Chessboard', 'chessboard', 'shapes and patterns'],
  ['gl-circle', 'Circle', 'circle', 'shapes and patterns'],
  ['gl-circle-crop', 'Circle crop', 'CircleCrop', 'shapes and patterns'],
  ['gl-crosshatch', 'Crosshatch', 'crosshatch', 'shapes and patterns'],
  ['gl-crosswarp', 'Cross warp', 'crosswarp', 'shapes and patterns'],
  ['gl-heart', 'Heart', 'heart', 'shapes and patterns'],
  ['gl-hexagonalize', 'Hexagonalise', 'hexagonalize', 'shapes and patterns'],
  ['gl-kaleidoscope', 'Kaleidoscope', 'kaleidoscope', 'shapes and patterns'],
  ['gl-mosaic', 'Mosaic', 'Mosaic', 'shapes and patterns'],
  ['gl-mosaic-transition', 'Mosaic tiles', 'mosaic_transition', 'shapes and patterns'],
  ['gl-pinwheel', 'Pinwheel', 'pinwheel', 'shapes and patterns'],
  ['gl-pixelize', 'Pixelize', 'pixelize', 'shapes and patterns'],
  ['gl-polar-function', 'Polar function', 'polar_function', 'shapes and patterns'],
  ['gl-polka-dots-curtain', 'Polka dots curtain', 'PolkaDotsCurtain', 'shapes and patterns'],
  ['gl-power-kaleido', 'Power kaleidoscope', 'powerKaleido', 'shapes and patterns'],
  ['gl-puzzle-right', 'Puzzle right', 'PuzzleRight', 'shapes and patterns'],
  ['gl-radial', 'Radial', 'Radial', 'shapes and patterns'],
  ['gl-randomsquares', 'Random squares', 'randomsquares', 'shapes and patterns'],
  ['gl-rectangle', 'Rectangle', 'Rectangle', 'shapes and patterns'],
  ['gl-rectangle-crop', 'Rectangle crop', 'RectangleCrop', 'shapes and patterns'],
  ['gl-squareswire', 'Squares wire', 'squareswire', 'shapes and patterns'],
  ['gl-tiles-wave', 'Tiles wave', 'TilesWave', 'shapes and patterns'],
  ['gl-wind', 'Wind', 'wind', 'shapes and patterns'],
  ['gl-windowblinds', 'Window blinds', 'windowblinds', 'shapes and patterns'],
  ['gl-windowslice', 'Window slice', 'windowslice', 'shapes and patterns'],
  ['gl-block-dissolve', 'Block dissolve', 'BlockDissolve', 'light and colour'],
  ['gl-burn', 'Burn', 'burn', 'light and colour'],
  ['gl-burn0', 'Burn glow', 'burn0', 'light and colour'],
  ['gl-colorphase', 'Colour phase', 'colorphase', 'light and colour'],
  ['gl-colour-distance', 'Colour distance', 'ColourDistance', 'light and colour'],
  ['gl-dissolve', 'Dissolve', 'dissolve', 'light and colour'],
  ['gl-dreamy', 'Dreamy', 'Dreamy', 'light and colour'],
  ['gl-fade', 'Fade', 'fade', 'light and colour'],
  ['gl-fadecolor', 'Fade to colour', 'fadecolor', 'light and colour'],
  ['gl-fadegrayscale', 'Fade through grey', 'fadegrayscale', 'light and colour'],
  ['gl-film-burn', 'Film burn', 'FilmBurn', 'light and colour'],
  ['gl-hsvfade', 'HSV fade', 'HSVfade', 'light and colour'],
  ['gl-luminance-melt', 'Luminance melt', 'luminance_melt', 'light and colour'],
  ['gl-multiply-blend', 'Multiply blend', 'multiply_blend', 'light and colour'],
  ['gl-overexposure', 'Overexposure', 'Overexposure', 'light and colour'],
  ['gl-undulating-burn-out', 'Undulating burn out', 'undulatingBurnOut', 'light and colour'],
  ['gl-book-flip', 'Book flip', 'BookFlip', 'motion and 3D'],
  ['gl-cube', 'Cube', 'cube', 'motion and 3D'],
  ['gl-doorway', 'Doorway', 'doorway', 'motion and 3D'],
  ['gl-fold', 'Fold', 'Fold', 'motion and 3D'],
  ['gl-grid-flip', 'Grid flip', 'GridFlip', 'motion and 3D'],
  ['gl-inverted-page-curl', 'Inverted page curl', 'InvertedPageCurl', 'motion and 3D'],
  ['gl-morph', 'Morph', 'morph', 'motion and 3D'],
  ['gl-revolve-left', 'Revolve left', 'Revolve_Left', 'motion and 3D'],
  ['gl-rotate-transition', 'Rotate transition', 'rotateTransition', 'motion and 3D'],
  ['gl-simple-flip', 'Simple flip', 'SimpleFlip', 'motion and 3D'],
  ['gl-squeeze', 'Squeeze', 'squeeze', 'motion and 3D'],
  ['gl-stereo-viewer', 'Stereo viewer', 'StereoViewer', 'motion and 3D'],
  ['gl-swirl', 'Swirl', 'Swirl', 'motion and 3D'],
  ['gl-bounce', 'Bounce', 'Bounce', 'wipe and slide'],
  ['gl-circleopen', 'Circle open', 'circleopen', 'wipe and slide'],
  ['gl-directional', 'Directional', 'Directional', 'wipe and slide'],
  ['gl-directional-easing', 'Directional easing', 'directional-easing', 'wipe and slide'],
  ['gl-directionalwarp', 'Directional warp', 'directionalwarp', 'wipe and slide'],
  ['gl-directionalwipe', 'Directional wipe', 'directionalwipe', 'wipe and slide'],
  ['gl-horizontal-close', 'Horizontal close', 'HorizontalClose', 'wipe and slide'],
  ['gl-horizontal-open', 'Horizontal open', 'HorizontalOpen', 'wipe and slide'],
  ['gl-left-right', 'Left right', 'LeftRight', 'wipe and slide'],
  ['gl-rolls', 'Rolls', 'Rolls', 'wipe and slide'],
  ['gl-slides', 'Slides', 'Slides', 'wipe and slide'],
  ['gl-split-slide-in-horizontal', 'Split slide in horizontal', 'splitSlideInHorizontal', 'wipe and slide'],
  ['gl-split-slide-in-out-horizontal', 'Split slide in out horizontal', 'splitSlideInOutHorizontal', 'wipe and slide'],
  ['gl-split-slide-in-out-vertical', 'Split slide in out vertical', 'splitSlideInOutVertical', 'wipe and slide'],
  ['gl-split-slide-in-vertical', 'Split slide in vertical', 'splitSlideInVertical', 'wipe and slide'],
  ['gl-split-slide-out-horizontal', 'Split slide out horizontal', 'splitSlideOutHorizontal', 'wipe and slide'],
  ['gl-split-slide-out-vertical', 'Split slide out vertical', 'splitSlideOutVertical', 'wipe and slide'],
  ['gl-star-wipe', 'Star wipe', 'StarWipe', 'wipe and slide'],
  ['gl-swap', 'Swap', 'swap', 'wipe and slide'],
  ['gl-top-bottom', 'Top bottom', 'TopBottom', 'wipe and slide'],
  ['gl-vertical-close', 'Vertical close', 'VerticalClose', 'wipe and slide'],
  ['gl-vertical-open', 'Vertical open', 'VerticalOpen', 'wipe and slide'],
  ['gl-wipe-down', 'Wipe down', 'wipeDown', 'wipe and slide'],
  ['gl-wipe-left', 'Wipe left', 'wipeLeft', 'wipe and slide'],
  ['gl-wipe-right', 'Wipe right', 'wipeRight', 'wipe and slide'],
  ['gl-wipe-up', 'Wipe up', 'wipeUp', 'wipe and slide'],
  ['gl-x-axis-translation', 'X axis slide', 'x_axis_translation', 'wipe and slide'],
  ['gl-butterfly-wave-scrawler', 'Butterfly wave scrawler', 'ButterflyWaveScrawler', 'distort'],
  ['gl-coord-from-in', 'Coordinates from in', 'coord-from-in', 'distort'],
  ['gl-crazy-parametric-fun', 'Crazy parametric fun', 'CrazyParametricFun', 'distort'],
  ['gl-doom-screen-transition', 'Doom screen transition', 'DoomScreenTransition', 'distort'],
  ['gl-edge-transition', 'Edge transition', 'EdgeTransition', 'distort'],
  ['gl-flyeye', 'Fly eye', 'flyeye', 'distort'],
  ['gl-fragment', 'Fragment', 'fragment', 'distort'],
  ['gl-perlin', 'Perlin', 'perlin', 'distort'],
  ['gl-ripple', 'Ripple', 'ripple', 'distort'],
  ['gl-water-drop', 'Water drop', 'WaterDrop', 'distort'],
  ['gl-cross-zoom', 'Cross zoom', 'CrossZoom', 'zoom'],
  ['gl-directional-scaled', 'Directional scaled', 'DirectionalScaled', 'zoom'],
  ['gl-dreamy-zoom', 'Dreamy zoom', 'DreamyZoom', 'zoom'],
  ['gl-rotate-scale-fade', 'Rotate, scale and fade', 'rotate_scale_fade', 'zoom'],
  ['gl-rotate-scale-vanish', 'Rotate scale vanish', 'RotateScaleVanish', 'zoom'],
  ['gl-scale-in', 'Scale in', 'scale-in', 'zoom'],
  ['gl-simple-zoom', 'Simple zoom', 'SimpleZoom', 'zoom'],
  ['gl-simple-zoom-out', 'Simple zoom out', 'SimpleZoomOut', 'zoom'],
  ['gl-zoom-in-circles', 'Zoom in circles', 'ZoomInCircles', 'zoom'],
  ['gl-zoom-in-out', 'Zoom in out', 'zoomInOut', 'zoom'],
  ['gl-zoom-left-wipe', 'Zoom left wipe', 'ZoomLeftWipe', 'zoom'],
  ['gl-zoom-rigth-wipe', 'Zoom right wipe', 'ZoomRigthWipe', 'zoom'],
  ['gl-defocus-blur', 'Defocus blur', 'DefocusBlur', 'blur'],
  ['gl-linear-blur', 'Linear blur', 'LinearBlur', 'blur'],
  ['gl-tangent-motion-blur', 'Tangent motion blur', 'tangentMotionBlur', 'blur'],
  ['gl-drop-zone-flicker', 'Drop zone flicker', 'Drop_Zone_Flicker', 'glitch'],
  ['gl-glitch-displace', 'Glitch displace', 'GlitchDisplace', 'glitch'],
  ['gl-glitch-memories', 'Glitch memories', 'GlitchMemories', 'glitch'],
  ['gl-old-tv-lost-signal', 'Old TV lost signal', 'old_tv_lost_signal', 'glitch'],
  ['gl-parametric-glitch', 'Parametric glitch', 'parametric_glitch', 'glitch'],
  ['gl-random-noisex', 'Random noise', 'randomNoisex', 'glitch'],
  ['gl-static-fade', 'Static fade', 'StaticFade', 'glitch'],
  ['gl-static-wipe', 'Static wipe', 'static_wipe', 'glitch'],
  ['gl-strip-datamosh-glitch', 'Strip datamosh glitch', 'StripDatamoshGlitch', 'glitch'],
  ['gl-tvstatic', 'TV static', 'TVStatic', 'glitch'],
] as const satisfies readonly (readonly [string, string, string, ShaderCategory])[];

/** Ranges that differ from the general rule, or that the rule would not make whole. */
const RANGE_OVERRIDES: Readonly<Record<string, Readonly<Record<string, readonly [number, number, boolean]>>>> = {
  'gl-box': { rectIn: [0, 3, true], location: [0, 1, true] },
  'gl-doom-screen-transition': { bars: [0, 90, true] },
  'gl-dreamy-zoom': { scale: [0, 4, false] },
  'gl-film-burn': { Seed: [0, 7, false] },
  'gl-hexagonalize': { steps: [0, 150, true] },
  'gl-kaleidoscope': { power: [0, 5, false] },
  'gl-mosaic': { endx: [0, 6, true], endy: [-3, 3, true] },
  'gl-perlin': { seed: [0, 39, false] },
  'gl-pixelize': { steps: [0, 150, true] },
  'gl-polar-function': { segments: [0, 15, true] },
  'gl-power-kaleido': { z: [0, 5, false] },
  'gl-revolve-left': { direction: [-3, 3, false], maxRotation: [0, 6, false], peakZoom: [0, 7, false], swirl: [0, 9, false] },
  'gl-rolls': { type: [0, 1, true] },
  'gl-slides': { type: [0, 1, true] },
  'gl-squareswire': { smoothness: [0, 5, false] },
};

interface CollectionEntry {
  readonly name: string;
  readonly paramsTypes: Readonly<Record<string, string>>;
  readonly defaultParams: Readonly<Record<string, unknown>>;
  readonly glsl: string;
  readonly author?: string;
  readonly license?: string;
}

const COLLECTION = new Map((glCollection as unknown as readonly CollectionEntry[]).map((e) => [e.name, e]));

/** "pixelSize" -> "Pixel size", "shadow_colour" -> "Shadow colour", "uSpreadClr" -> "U spread clr". */
export function keyToWords(key: string): string {
  const words = key
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[_\s]+/)
    .filter((w) => w !== '')
    .map((w) => w.toLowerCase());
  const text = words.join(' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function numberRange(d: number, integer: boolean): { min: number; max: number; step: number } {
  if (!integer && d > 0 && d < 1) return { min: 0, max: 1, step: 0.01 };
  if (d === 0) return { min: 0, max: 1, step: integer ? 1 : 0.01 };
  let max = 3 * Math.abs(d);
  if (!Number.isInteger(max)) max = Math.ceil(max);
  const min = d < 0 ? -max : 0;
  return { min, max, step: integer ? 1 : (max - min) / 100 };
}

const numbers = (v: unknown, size: number): number[] =>
  Array.from({ length: size }, (_, i) => (Array.isArray(v) && typeof v[i] === 'number' ? (v[i] as number) : 0));

function shaderParam(id: string, key: string, type: string, value: unknown): TransitionParam {
  const name = keyToWords(key);
  switch (type) {
    case 'float':
    case 'int': {
      const integer = type === 'int';
      const d = typeof value === 'number' ? value : 0;
      const over = RANGE_OVERRIDES[id]?.[key];
      const range = over
        ? { min: over[0], max: over[1], step: over[2] ? 1 : (over[1] - over[0]) / 100 }
        : numberRange(d, integer);
      const base = { kind: 'number' as const, key, name, ...range, default: d };
      return integer || over?.[2] ? { ...base, integer: true } : base;
    }
    case 'bool':
      return { kind: 'boolean', key, name, default: value === true };
    case 'vec3':
      return { kind: 'rgba', key, name, size: 3, default: numbers(value, 3) };
    case 'vec4':
      return { kind: 'rgba', key, name, size: 4, default: numbers(value, 4) };
    case 'vec2':
    case 'ivec2':
      return { kind: 'vector', key, name, size: 2, integer: type === 'ivec2', default: numbers(value, 2) };
    default:
      throw new Error(`The shader transition ${id} has a uniform of unknown type ${type}`);
  }
}

function buildCatalogue(): { defs: TransitionDef[]; shaders: Map<string, ShaderSource> } {
  const defs: TransitionDef[] = [];
  const shaders = new Map<string, ShaderSource>();
  for (const [id, name, category, xfade] of XFADE_TRANSITIONS) {
    defs.push({ id, name, category, params: [], thumbnail: `${category}:${id}`, preview: `xfade:${xfade}`, export: { xfade } });
  }
  for (const [id, name, source, category] of SHADER_TRANSITIONS) {
    const entry = COLLECTION.get(source);
    if (!entry) throw new Error(`The shader transition ${source} is missing from the collection`);
    const params = Object.entries(entry.paramsTypes).map(([key, type]) =>
      shaderParam(id, key, type, entry.defaultParams[key]),
    );
    const def: TransitionDef = {
      id,
      name,
      category,
      params,
      thumbnail: `${category}:${id}`,
      preview: `gl:${id}`,
      export: { frames: true },
      ...(entry.author !== undefined ? { author: entry.author } : {}),
      ...(entry.license !== undefined ? { licence: entry.license } : {}),
    };
    defs.push(def);
    shaders.set(id, { id, source, uniforms: entry.paramsTypes as Record<string, UniformType>, glsl: entry.glsl });
  }
  return { defs, shaders };
}

const BUILT = buildCatalogue();

export const TRANSITIONS: readonly TransitionDef[] = BUILT.defs;
const BY_ID = new Map(TRANSITIONS.map((t) => [t.id, t]));

export const UNKNOWN_TRANSITION = 'That transition is not in this version of Mirvane.';

export function transition(id: string): TransitionDef | undefined {
  return BY_ID.get(id);
}

/** The xfade name of a transition, or nothing for a shader transition or an unknown id. */
export function xfadeName(id: string): string | undefined {
  const def = BY_ID.get(id);
  return def && 'xfade' in def.export ? def.export.xfade : undefined;
}

/** Whether the export receives the transition as pictures drawn by the preview's program. */
export function drawnAsFrames(id: string): boolean {
  const def = BY_ID.get(id);
  return def !== undefined && 'frames' in def.export;
}

/** The shader text and uniform types of a shader transition. */
export function shaderSource(id: string): ShaderSource | undefined {
  return BUILT.shaders.get(id);
}

export type TransitionParamValue = number | boolean | readonly number[];

/**
 * Every parameter of the entry: the stored value when there is one, else the default.
 * Values are passed on as they stand, in or out of range.
 */
export function transitionParamValues(id: string, stored: unknown): Record<string, TransitionParamValue> {
  const def = BY_ID.get(id);
  if (!def) return {};
  const src = typeof stored === 'object' && stored !== null ? (stored as Record<string, unknown>) : {};
  const out: Record<string, TransitionParamValue> = {};
  for (const p of def.params) {
    const v = src[p.key];
    const usable =
      p.kind === 'number'
        ? typeof v === 'number'
        : p.kind === 'boolean'
          ? typeof v === 'boolean'
          : Array.isArray(v) && v.every((x) => typeof x === 'number');
    out[p.key] = usable ? (v as TransitionParamValue) : p.default;
  }
  return out;
}

/** Categories in catalogue order, each once, as they first occur. */
export function transitionCategories(): TransitionCategory[] {
  return [...new Set(TRANSITIONS.map((t) => t.category))];
}
