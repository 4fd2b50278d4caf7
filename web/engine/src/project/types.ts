// The records of a project document. Every record is read-only: a change is a new value.
import type { Rational } from '../time/rational';

export const PROJECT_VERSION = 2;

export type TrackKind = 'video' | 'audio' | 'text';
export type AssetKind = 'video' | 'audio' | 'image';
export type FitMode = 'fit' | 'fill' | 'stretch';
export type Ease = 'linear' | 'easeIn' | 'easeOut' | 'easeInOut' | 'hold';
export type TextAlign = 'left' | 'centre' | 'right';
export type TextAnimation = 'none' | 'fade' | 'rise' | 'pop' | 'typewriter' | 'slide-left' | 'slide-right' | 'blur-in';
export type ShapeKind =
  | 'rect'
  | 'roundRect'
  | 'ellipse'
  | 'star'
  | 'polygon'
  | 'arrow'
  | 'line'
  | 'heart'
  | 'burst'
  | 'speech'
  | 'blob';
export type StickerAnimation = 'none' | 'bounce' | 'wiggle' | 'pulse' | 'spin' | 'float';
export type MarkerColour = 'ember' | 'gold' | 'green' | 'blue' | 'grey';
export type LabelColour = 'ember' | 'gold' | 'green' | 'teal' | 'blue' | 'grey';

export interface ProjectSettings {
  readonly width: number;
  readonly height: number;
  readonly fps: Rational;
  readonly sampleRate: 48000 | 44100;
  readonly background: string;
  readonly presetId: string;
}

export interface Crop {
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
  readonly left: number;
}

export interface Transform {
  readonly x: number;
  readonly y: number;
  readonly scale: number;
  readonly rotation: number;
  readonly opacity: number;
  readonly crop: Crop;
  readonly fit: FitMode;
  readonly flipH: boolean;
  readonly flipV: boolean;
}

export interface LookRef {
  readonly id: string;
  readonly amount: number;
}

export interface ColourAdjust {
  readonly exposure: number;
  readonly brightness: number;
  readonly contrast: number;
  readonly saturation: number;
  readonly temperature: number;
  readonly tint: number;
  readonly highlights: number;
  readonly shadows: number;
  readonly vignette: number;
  readonly sharpen: number;
  readonly blur: number;
  readonly look?: LookRef;
}

export interface TextShadow {
  readonly colour: string;
  readonly blur: number;
  readonly x: number;
  readonly y: number;
}

export interface TextStroke {
  readonly colour: string;
  readonly width: number;
}

export interface TextBackground {
  readonly colour: string;
  readonly opacity: number;
  readonly radius: number;
  readonly padding: number;
}

export interface TextStyle {
  readonly font: string;
  readonly weight: number;
  readonly italic: boolean;
  readonly size: number;
  readonly colour: string;
  readonly align: TextAlign;
  readonly lineHeight: number;
  readonly letterSpacing: number;
  /** Null when the title is drawn without a shadow. */
  readonly shadow: TextShadow | null;
  readonly stroke?: TextStroke;
  readonly background?: TextBackground;
}

export interface ClipText {
  readonly text: string;
  readonly style: TextStyle;
  readonly animIn: TextAnimation;
  readonly animOut: TextAnimation;
  readonly animInDuration: number;
  readonly animOutDuration: number;
}

export interface Keyframe {
  readonly t: number;
  readonly v: number;
  readonly ease: Ease;
}

export type ParamValue = number | boolean | string | readonly number[];
export type Params = Readonly<Record<string, ParamValue>>;

export interface EffectInstance {
  readonly id: string;
  readonly kind: string;
  readonly params: Params;
  readonly enabled: boolean;
}

export interface Transition {
  readonly kind: string;
  readonly duration: number;
  readonly params?: Params;
}

export interface Wheel {
  readonly r: number;
  readonly g: number;
  readonly b: number;
  readonly y: number;
}

export type HueBand = 'red' | 'orange' | 'yellow' | 'green' | 'aqua' | 'blue' | 'purple' | 'magenta';
export const HUE_BANDS: readonly HueBand[] = ['red', 'orange', 'yellow', 'green', 'aqua', 'blue', 'purple', 'magenta'];

export interface HueShift {
  readonly hue: number;
  readonly saturation: number;
  readonly lightness: number;
}

export type CurvePoint = readonly [number, number];

export interface GradeCurves {
  readonly master?: readonly CurvePoint[];
  readonly r?: readonly CurvePoint[];
  readonly g?: readonly CurvePoint[];
  readonly b?: readonly CurvePoint[];
}

export type GradeLut =
  | { readonly kind: 'look'; readonly id: string; readonly strength: number }
  | { readonly kind: 'file'; readonly path: string; readonly name: string; readonly strength: number };

export interface Grade {
  readonly lift: Wheel;
  readonly gamma: Wheel;
  readonly gain: Wheel;
  readonly offset?: Wheel;
  readonly hsl: Readonly<Partial<Record<HueBand, HueShift>>>;
  readonly curves: GradeCurves;
  readonly lut?: GradeLut;
}

export interface GradientStop {
  readonly at: number;
  readonly colour: string;
  readonly opacity?: number;
}

export type ShapeFill =
  | { readonly type: 'solid'; readonly colour: string; readonly opacity?: number }
  | { readonly type: 'linear'; readonly angle: number; readonly stops: readonly GradientStop[] }
  | { readonly type: 'radial'; readonly cx: number; readonly cy: number; readonly radius: number; readonly stops: readonly GradientStop[] };

export interface ShapeStroke {
  readonly colour: string;
  readonly width: number;
}

export interface ShapeShadow {
  readonly colour: string;
  readonly opacity?: number;
  readonly blur: number;
  readonly x: number;
  readonly y: number;
}

export interface Shape {
  readonly kind: ShapeKind;
  readonly width: number;
  readonly height: number;
  readonly cornerRadius: number;
  readonly points: number;
  readonly innerRadius: number;
  readonly seed: number;
  readonly fill?: ShapeFill;
  readonly stroke?: ShapeStroke;
  readonly tail?: { readonly x: number; readonly y: number };
  readonly shadow?: ShapeShadow;
}

export interface Sticker {
  readonly set: string;
  readonly id: string;
  readonly size: number;
  readonly animated?: true;
  readonly animation?: StickerAnimation;
}

export interface Clip {
  readonly id: string;
  readonly name: string;
  readonly start: number;
  readonly duration: number;
  readonly in: number;
  readonly out: number;
  readonly speed: number;
  readonly reverse: boolean;
  readonly keepPitch: boolean;
  readonly volume: number;
  readonly fadeIn: number;
  readonly fadeOut: number;
  readonly pan: number;
  readonly audioDetached: boolean;
  readonly transform: Transform;
  readonly colourAdjust: ColourAdjust;
  readonly keyframes: Readonly<Record<string, readonly Keyframe[]>>;
  readonly assetId?: string;
  readonly colour?: string;
  readonly text?: ClipText;
  readonly shape?: Shape;
  readonly sticker?: Sticker;
  readonly adjustment?: true;
  readonly transitionIn?: Transition;
  readonly linkedTo?: string;
  readonly freeze?: true;
  readonly effects?: readonly EffectInstance[];
  readonly audioEffects?: readonly EffectInstance[];
  readonly grade?: Grade;
  readonly label?: string;
}

export interface Track {
  readonly id: string;
  readonly kind: TrackKind;
  readonly name: string;
  readonly main: boolean;
  readonly muted: boolean;
  readonly locked: boolean;
  readonly hidden: boolean;
  readonly gainDb: number;
  readonly pan?: number;
  readonly solo?: true;
  readonly clips: readonly Clip[];
}

export interface Credit {
  readonly provider: string;
  readonly providerName: string;
  readonly itemId: string;
  readonly licence: string;
  readonly attribution: string;
  readonly attributionRequired: boolean;
  readonly commercial: boolean;
  readonly title?: string;
  readonly author?: string;
  readonly authorUrl?: string;
  readonly licenceUrl?: string;
  readonly sourceUrl?: string;
}

export interface Beats {
  readonly bpm: number;
  readonly beats: readonly number[];
  readonly downbeats: readonly number[];
  readonly confidence: number;
}

export interface Asset {
  readonly id: string;
  readonly kind: AssetKind;
  readonly name: string;
  readonly path: string;
  readonly hash: string;
  readonly size: number;
  readonly duration: number;
  readonly hasAudio: boolean;
  readonly width?: number;
  readonly height?: number;
  readonly fps?: Rational;
  readonly rotation?: 0 | 90 | 180 | 270;
  readonly audioChannels?: number;
  readonly codec?: string;
  readonly proxyPath?: string;
  readonly credit?: Credit;
  readonly beats?: Beats;
  readonly loudness?: number;
  readonly binId?: string;
  readonly label?: LabelColour;
  readonly note?: string;
}

export interface Marker {
  readonly id: string;
  readonly t: number;
  readonly name: string;
  readonly colour: MarkerColour;
  readonly todo?: true;
  readonly done?: true;
  readonly note?: string;
}

export interface Bin {
  readonly id: string;
  readonly name: string;
  readonly parentId?: string;
}

export interface Caption {
  readonly id: string;
  readonly start: number;
  readonly end: number;
  readonly text: string;
}

export interface CaptionTrack {
  readonly id: string;
  readonly name: string;
  readonly language: string;
  readonly burnIn: boolean;
  readonly style: TextStyle;
  readonly position: number;
  readonly captions: readonly Caption[];
}

export interface CloudState {
  readonly enabled: true;
  readonly etag?: string;
  readonly synced?: string;
}

export interface Project {
  readonly version: typeof PROJECT_VERSION;
  readonly id: string;
  readonly name: string;
  readonly created: string;
  readonly modified: string;
  readonly settings: ProjectSettings;
  readonly assets: readonly Asset[];
  readonly tracks: readonly Track[];
  readonly markers: readonly Marker[];
  readonly captions: readonly CaptionTrack[];
  readonly bins?: readonly Bin[];
  readonly cloud?: CloudState;
}
