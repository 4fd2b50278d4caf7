// The icon set: line drawings on a 24 x 24 grid, stroked in the current text colour with round caps
// and joins; play and pause (and any icon asked for as filled) are filled instead.

import { useId, type CSSProperties } from 'react';

const n = (v: number) => Number(v.toFixed(2));
/** A circle as a path. */
const C = (x: number, y: number, r: number) => `M${n(x - r)} ${y}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
/** A rectangle with rounded corners as a path. */
const R = (x: number, y: number, w: number, h: number, r = 0) =>
  r === 0
    ? `M${x} ${y}h${w}v${h}h${-w}z`
    : `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1 ${-r} ${r}h${-(w - 2 * r)}a${r} ${r} 0 0 1 ${-r} ${-r}v${-(h - 2 * r)}a${r} ${r} 0 0 1 ${r} ${-r}z`;
/** A closed polygon through points given by angle (degrees from up) and radius about (12, 12). */
const polar = (points: [number, number][]) =>
  points
    .map(([deg, r], i) => {
      const a = (deg * Math.PI) / 180;
      return `${i === 0 ? 'M' : 'L'}${n(12 + r * Math.sin(a))} ${n(12 - r * Math.cos(a))}`;
    })
    .join('') + 'z';
const star = polar(Array.from({ length: 10 }, (_, i) => [i * 36, i % 2 === 0 ? 9.5 : 4] as [number, number]));
const gear =
  polar(
    Array.from({ length: 32 }, (_, i) => {
      const tooth = Math.floor(i / 4);
      const step = i % 4;
      return [tooth * 45 + [-12, -6, 6, 12][step]!, step === 0 || step === 3 ? 7 : 9.5] as [number, number];
    }),
  ) + C(12, 12, 3);
const rays = Array.from({ length: 8 }, (_, i) => {
  const a = (i * 45 * Math.PI) / 180;
  return `M${n(12 + 6.5 * Math.sin(a))} ${n(12 - 6.5 * Math.cos(a))}L${n(12 + 9 * Math.sin(a))} ${n(12 - 9 * Math.cos(a))}`;
}).join('');
const link = 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1';
const speaker = 'M11 5L6 9H3v6h3l5 4z';
const cloud = 'M7 18a4 4 0 0 1-.6-7.96A5.5 5.5 0 0 1 17.1 9 4.5 4.5 0 0 1 17 18z';
const frame = R(3, 3, 18, 18, 2);
const lens = C(11, 11, 7) + 'M20 20l-4-4';

const drawings = {
  add: 'M12 5v14M5 12h14',
  'add-circle': C(12, 12, 9) + 'M12 8v8M8 12h8',
  adjust: 'M4 7h10M18 7h2M4 17h4M12 17h8' + C(16, 7, 2) + C(10, 17, 2),
  'arrow-left': 'M19 12H5M11 6l-6 6 6 6',
  'arrow-right': 'M5 12h14M13 6l6 6-6 6',
  aspect: R(3, 5, 18, 14, 2) + 'M7 12V9h3M17 12v3h-3',
  'audio-fx': 'M4 10v4M8 6v12M12 9v6M17 5l1 2.5 2.5 1-2.5 1-1 2.5-1-2.5-2.5-1 2.5-1z',
  beat: 'M3 12h4l2-5 3 10 2-5h7',
  blade: 'M4 20l8-8M12 12l6.5-6.5a2 2 0 0 1 2.8 2.8L14.8 14.8z',
  blur: C(6, 6, 1) + C(12, 6, 1.5) + C(18, 6, 1) + C(6, 12, 1.5) + C(12, 12, 2.5) + C(18, 12, 1.5) + C(6, 18, 1) + C(12, 18, 1.5) + C(18, 18, 1),
  camera: 'M3 8a2 2 0 0 1 2-2h2l2-2h6l2 2h2a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z' + C(12, 13, 3.5),
  captions: R(3, 5, 18, 14, 2) + 'M7 12h4M14 12h3M7 15h10',
  check: 'M5 12.5l4.5 4.5L19 7',
  'check-circle': C(12, 12, 9) + 'M8 12.5l3 3 5-6',
  'chevron-down': 'M6 9l6 6 6-6',
  'chevron-left': 'M15 6l-6 6 6 6',
  'chevron-right': 'M9 6l6 6-6 6',
  'chevron-up': 'M6 15l6-6 6 6',
  'chroma-key': R(3, 4, 18, 16, 2) + C(12, 10, 2.5) + 'M7 20a5 5 0 0 1 10 0',
  clock: C(12, 12, 9) + 'M12 7v5l3 2',
  close: 'M6 6l12 12M18 6L6 18',
  cloud,
  'cloud-check': cloud + 'M9.5 13.5l2 2 3.5-3.5',
  colour: 'M12 3a9 9 0 1 0 0 18c1.1 0 1.7-.9 1.2-1.9-.6-1.1.2-2.1 1.4-2.1H17a4 4 0 0 0 4-4c0-5-4-10-9-10z' + C(7.5, 11, 1) + C(10, 7, 1) + C(15, 7.5, 1),
  crop: 'M6 2v14a2 2 0 0 0 2 2h14M2 6h14a2 2 0 0 1 2 2v14',
  curves: frame + 'M6 18c4 0 4-12 12-12',
  'detach-audio': R(3, 4, 18, 7, 1.5) + 'M5 17v2M9 15v6M13 16v4M17 15v6',
  devices: R(2, 5, 13, 10, 1.5) + 'M6 19h5M8.5 15v4' + R(17, 8, 5, 12, 1),
  download: 'M12 4v11M7 10l5 5 5-5M5 20h14',
  duplicate: R(8, 8, 13, 13, 2) + 'M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3',
  effect: 'M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9zM19 16l.8 2.2L22 19l-2.2.8L19 22l-.8-2.2L16 19l2.2-.8z',
  'exit-fullscreen': 'M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5',
  export: 'M12 15V3M7 8l5-5 5 5M5 13v6a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-6',
  'external-link': 'M14 4h6v6M20 4l-9 9M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4',
  eye: 'M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z' + C(12, 12, 3),
  'eye-off':
    'M3 3l18 18M10.6 5.1A10 10 0 0 1 12 5c6.5 0 10 7 10 7a17 17 0 0 1-3.2 4.1M6.6 6.6C3.8 8.4 2 12 2 12s3.5 7 10 7a9.7 9.7 0 0 0 5.4-1.6M9.9 9.9a3 3 0 0 0 4.2 4.2',
  'fade-in': 'M3 19L14 6h7M3 19h18',
  'fast-forward': 'M4 6l8 6-8 6zM12 6l8 6-8 6z',
  film: frame + 'M7 3v18M17 3v18M3 8h4M3 12h4M3 16h4M17 8h4M17 12h4M17 16h4',
  filter: C(12, 8.5, 5) + C(8.5, 15, 5) + C(15.5, 15, 5),
  'flip-horizontal': 'M12 3v18M9 7L4 17h5zM15 7l5 10h-5z',
  'flip-vertical': 'M3 12h18M7 9L17 4v5zM7 15l10 5v-5z',
  folder: 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
  'folder-open':
    'M3 17V7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1M3 17l2.6-6.2A1.5 1.5 0 0 1 7 10h13.5a1 1 0 0 1 .9 1.4L19 17.8a2 2 0 0 1-1.8 1.2H5a2 2 0 0 1-2-2',
  'frame-back': 'M6 5v14M18 6l-8 6 8 6z',
  'frame-forward': 'M18 5v14M6 6l8 6-8 6z',
  freeze: 'M12 2v20M3.3 7l17.4 10M3.3 17L20.7 7M9 4l3 2 3-2M9 20l3-2 3 2',
  fullscreen: 'M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5',
  grid: R(3, 3, 7, 7, 1) + R(14, 3, 7, 7, 1) + R(3, 14, 7, 7, 1) + R(14, 14, 7, 7, 1),
  grip: C(9, 6, 1) + C(15, 6, 1) + C(9, 12, 1) + C(15, 12, 1) + C(9, 18, 1) + C(15, 18, 1),
  hand: 'M8 13V5.5a1.5 1.5 0 0 1 3 0V11M11 10V4a1.5 1.5 0 0 1 3 0v6M14 10.5V6a1.5 1.5 0 0 1 3 0v8a7 7 0 0 1-7 7h-.5a6 6 0 0 1-5-2.7L4.2 16a1.5 1.5 0 0 1 2.5-1.7L8 16',
  heart: 'M12 20s-8-4.8-8-10.5A4.5 4.5 0 0 1 12 7a4.5 4.5 0 0 1 8 2.5C20 15.2 12 20 12 20z',
  help: C(12, 12, 9) + 'M9.5 9.5a2.5 2.5 0 0 1 4.9.7c0 1.7-2.4 2.3-2.4 3.8M12 17h.01',
  import: 'M12 3v12M7 10l5 5 5-5M5 13v6a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-6',
  info: C(12, 12, 9) + 'M12 11v5M12 8h.01',
  keyboard: R(2, 6, 20, 12, 2) + 'M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10',
  keyframe: 'M12 3l9 9-9 9-9-9z',
  'keyframe-add': 'M10 5l7 7-7 7-7-7zM19 3v6M16 6h6',
  laptop: R(4, 5, 16, 11, 1.5) + 'M2 19h20',
  layers: 'M12 3l9 5-9 5-9-5zM3 13l9 5 9-5',
  link,
  list: 'M9 6h11M9 12h11M9 18h11M4 6h.01M4 12h.01M4 18h.01',
  lock: R(5, 11, 14, 10, 2) + 'M8 11V7a4 4 0 0 1 8 0v4',
  loop: 'M17 2l3 3-3 3M20 5H8a4 4 0 0 0-4 4v2M7 22l-3-3 3-3M4 19h12a4 4 0 0 0 4-4v-2',
  lut: 'M12 3l8 4.5v9L12 21l-8-4.5v-9zM4 7.5l8 4.5 8-4.5M12 12v9',
  magnet: 'M5 4h4v8a3 3 0 0 0 6 0V4h4v8a7 7 0 0 1-14 0zM5 8h4M15 8h4',
  marker: 'M6 3h12v13l-6 5-6-5z',
  mask: R(3, 3, 18, 18, 3) + C(12, 12, 5),
  mic: R(9, 2, 6, 12, 3) + 'M5 11a7 7 0 0 0 14 0M12 18v3',
  minus: 'M5 12h14',
  moon: 'M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z',
  'more-horizontal': C(5, 12, 1) + C(12, 12, 1) + C(19, 12, 1),
  music: 'M9 18V5l11-2v13' + C(6, 18, 3) + C(17, 16, 3),
  mute: speaker + 'M16 9l6 6M22 9l-6 6',
  'panel-bottom': frame + 'M3 15h18',
  'panel-left': frame + 'M9 3v18',
  'panel-right': frame + 'M15 3v18',
  pause: R(6, 4, 4, 16, 1) + R(14, 4, 4, 16, 1),
  photos: frame + C(8.5, 8.5, 1.5) + 'M21 15l-5-5L5 21',
  play: 'M7 4.5v15a1 1 0 0 0 1.5.86l12-7.5a1 1 0 0 0 0-1.72l-12-7.5A1 1 0 0 0 7 4.5z',
  'play-box': R(3, 4, 18, 16, 2) + 'M10 9v6l5-3z',
  zaviduv: R(3, 4, 18, 16, 2) + 'M3 13h18M9 4v9M15 4v9',
  record: C(12, 12, 7),
  redo: 'M15 4l5 5-5 5M20 9H9a5 5 0 0 0 0 10h3',
  reverse: 'M20 7H4M8 3L4 7l4 4M4 17h16M16 13l4 4-4 4',
  rewind: 'M20 6l-8 6 8 6zM12 6l-8 6 8 6z',
  'ripple-delete': R(3, 7, 5, 10, 1) + R(16, 7, 5, 10, 1) + 'M14 12H9.5M11.5 10l-2 2 2 2',
  roll: 'M12 4v16M8 8l-4 4 4 4M16 8l4 4-4 4',
  rotate: 'M21 12a9 9 0 1 1-2.6-6.4M21 3v6h-6',
  'safe-area': R(2, 4, 20, 16, 2) + R(6, 8, 12, 8, 1),
  scissors: C(6, 6, 3) + C(6, 18, 3) + 'M20 4L8.1 15.9M14.5 14.5L20 20M8.1 8.1L12 12',
  scopes: 'M3 3v18h18M6 17l4-6 3 3 5-8',
  search: lens,
  select: 'M5 3l14 8-6 1.5L10 19z',
  settings: gear,
  shape: C(8.5, 8.5, 5.5) + R(11, 11, 10, 10, 1),
  share: C(18, 5, 3) + C(6, 12, 3) + C(18, 19, 3) + 'M8.6 13.5l6.8 4M15.4 6.5l-6.8 4',
  rorivev: R(4, 5, 16, 14, 3) + 'M4 14h16',
  'short-video': R(7, 2, 10, 20, 2.5) + 'M11 9.5v5l4-2.5z',
  'skip-back': 'M6 5v14M19 5l-10 7 10 7z',
  'skip-forward': 'M18 5v14M5 5l10 7-10 7z',
  slide: R(8, 8, 8, 8, 1) + 'M3 12h3M18 12h3M4.5 10L3 12l1.5 2M19.5 10l1.5 2-1.5 2',
  slip: R(3, 7, 18, 10, 1.5) + 'M8 12h8M10 10l-2 2 2 2M14 10l2 2-2 2',
  sort: 'M7 4v16M4 17l3 3 3-3M17 20V4M14 7l3-3 3 3',
  speed: 'M12 14l4-4M4 18a9 9 0 1 1 16 0',
  split: 'M12 3v18' + R(3, 7, 6, 10, 1.5) + R(15, 7, 6, 10, 1.5),
  star,
  sticker: 'M20 12V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h6zM12 20v-6a2 2 0 0 1 2-2h6',
  stop: R(5, 5, 14, 14, 2),
  sun: C(12, 12, 4) + rays,
  template: frame + 'M3 9h18M9 9v12',
  text: 'M5 6V4h14v2M12 4v16M9 20h6',
  theme: C(12, 12, 9) + 'M12 3v18M12 8h5M12 12h7M12 16h5',
  timecode: R(2, 6, 20, 12, 2) + 'M6 10v4M9 10v4M12 11h.01M12 13h.01M15 10v4M18 10v4',
  title: R(3, 4, 18, 16, 2) + 'M7 9h10M12 9v7',
  transition: 'M3 5l9 7-9 7zM21 5l-9 7 9 7z',
  trash: 'M4 7h16M10 11v6M14 11v6M5 7l1 12a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2l1-12M9 7V4h6v3',
  trim: 'M9 4H6v16h3M15 4h3v16h-3M10 12h4',
  undo: 'M9 4L4 9l5 5M4 9h11a5 5 0 0 1 0 10h-3',
  unlink: link + 'M3 3l18 18',
  unlock: R(5, 11, 14, 10, 2) + 'M8 11V7a4 4 0 0 1 7.7-1.5',
  upload: 'M12 20V9M7 14l5-5 5 5M5 4h14',
  user: C(12, 8, 4) + 'M4 21a8 8 0 0 1 16 0',
  volume: speaker + 'M15.5 8.5a5 5 0 0 1 0 7M18.5 5.5a9 9 0 0 1 0 13',
  'volume-low': speaker + 'M15.5 8.5a5 5 0 0 1 0 7',
  wand: 'M4 20L15 9M14 3v3M20 9h-3M18.5 4.5l-2 2M17.5 11l-2-2',
  warning: 'M10.3 4l-8 14a2 2 0 0 0 1.7 3h16a2 2 0 0 0 1.7-3l-8-14a2 2 0 0 0-3.4 0zM12 9v5M12 17h.01',
  waveform: 'M3 12h1M7 8v8M11 4v16M15 7v10M19 10v4',
  wheels: C(5.5, 12, 3.5) + C(12, 12, 3.5) + C(18.5, 12, 3.5),
  'zoom-in': lens + 'M8 11h6M11 8v6',
  'zoom-out': lens + 'M8 11h6',
  home: 'M3 11l9-7 9 7M5 10v10h5v-6h4v6h5V10',
  dot: C(12, 12, 3),
  command:
    'M9 9V6.5A2.5 2.5 0 1 0 6.5 9zM15 9V6.5A2.5 2.5 0 1 1 17.5 9zM9 15v2.5A2.5 2.5 0 1 1 6.5 15zM15 15v2.5a2.5 2.5 0 1 0 2.5-2.5zM9 9h6v6H9z',
  ripple: R(3, 7, 8, 10, 1.5) + 'M14 12h7M18 9l3 3-3 3',
  'track-select': 'M3 12h5M6 10l2 2-2 2' + R(11, 6, 10, 5, 1) + R(11, 13, 10, 5, 1),
  'mark-in': 'M9 4H6v16h3M13 8l4 4-4 4',
  'mark-out': 'M15 4h3v16h-3M11 8l-4 4 4 4',
  'align-left': 'M4 6h16M4 10h10M4 14h16M4 18h10',
  'align-centre': 'M4 6h16M7 10h10M4 14h16M7 18h10',
  'align-right': 'M4 6h16M10 10h10M4 14h16M10 18h10',
  font: 'M3 19l5-14 5 14M5 14h6' + C(17.5, 15.5, 3) + 'M20.5 12v7',
} as const satisfies Record<string, string>;

export type IconName = keyof typeof drawings;

export const ICON_ALIASES = {
  toStart: 'skip-back',
  toEnd: 'skip-forward',
  plus: 'add',
  looks: 'filter',
  system: 'laptop',
  chevronDown: 'chevron-down',
  chevronRight: 'chevron-right',
  chevronLeft: 'chevron-left',
  chevronUp: 'chevron-up',
  cloudUp: 'upload',
  pointer: 'select',
  zoomIn: 'zoom-in',
  zoomOut: 'zoom-out',
  fit: 'aspect',
  diamond: 'keyframe',
  eyeOff: 'eye-off',
  speaker: 'volume',
  desktop: 'devices',
  sparkle: 'effect',
  image: 'photos',
  wave: 'waveform',
  relink: 'link',
  safe: 'safe-area',
  hash: 'grid',
  quality: 'scopes',
  more: 'more-horizontal',
  open: 'folder-open',
} as const satisfies Record<string, IconName>;

export type IconAlias = keyof typeof ICON_ALIASES;
export type AnyIconName = IconName | IconAlias;

export const ICON_NAMES = Object.keys(drawings) as IconName[];
const FILLED: ReadonlySet<IconName> = new Set(['play', 'pause']);

export function resolveIcon(name: AnyIconName): IconName {
  return name in ICON_ALIASES ? ICON_ALIASES[name as IconAlias] : (name as IconName);
}

export function iconPath(name: AnyIconName): string {
  return drawings[resolveIcon(name)];
}

export type IconProps = {
  readonly name: AnyIconName;
  readonly size?: number;
  readonly filled?: boolean;
  readonly className?: string;
  readonly style?: CSSProperties;
  /** When given, the icon is announced with this name; otherwise it is hidden from assistive technology. */
  readonly label?: string;
};

export function Icon({ name, size = 16, filled, className, style, label }: IconProps) {
  const resolved = resolveIcon(name);
  const solid = filled ?? FILLED.has(resolved);
  return (
    <svg
      className={className ? `m-icon ${className}` : 'm-icon'}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill={solid ? 'currentColor' : 'none'}
      stroke={solid ? 'none' : 'currentColor'}
      strokeWidth={1.75}
      strokeLinecap="round"
      strokeLinejoin="round"
      style={style}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      focusable="false"
      data-icon={resolved}
    >
      <path d={drawings[resolved]} />
    </svg>
  );
}

export type MarkProps = {
  readonly size?: number;
  readonly large?: boolean;
  /** Draw in the current text colour instead of the gold accents. */
  readonly mono?: boolean;
  readonly className?: string;
};

/** The program's mark: a gold lens with a play wedge. */
export function Mark({ size, large, mono, className }: MarkProps) {
  const id = useId().replace(/:/g, '');
  const px = size ?? (large ? 64 : 22);
  const fill = mono ? 'currentColor' : `url(#${id}-fire)`;
  return (
    <svg
      className={className ? `m-mark ${className}` : 'm-mark'}
      width={px}
      height={px}
      viewBox="0 0 64 64"
      role="img"
      aria-label="Mirvane"
    >
      {!mono && (
        <defs>
          <linearGradient id={`${id}-fire`} x1="0" y1="0" x2="1" y2="1">
            <stop offset="0" stopColor="var(--m-gold-1)" />
            <stop offset="0.55" stopColor="var(--m-gold-2)" />
            <stop offset="1" stopColor="var(--m-gold-3)" />
          </linearGradient>
        </defs>
      )}
      <path
        fill={fill}
        fillRule="evenodd"
        d="M32 4a28 28 0 1 1 0 56 28 28 0 0 1 0-56zm0 8a20 20 0 1 0 0 40 20 20 0 0 0 0-40zM26 21.5v21a1.5 1.5 0 0 0 2.3 1.3l16.5-10.5a1.5 1.5 0 0 0 0-2.6L28.3 20.2a1.5 1.5 0 0 0-2.3 1.3z"
      />
    </svg>
  );
}
