// Ready-made titles: pieces of text, shapes and colour cards (and sometimes markers) placed at the
// playhead in one go, sized for the project they land in.
import type { TextAnimation, TextStyle, ShapeKind } from '../project/types';

export type TitleCategory = 'text' | 'intro' | 'outro' | 'social';

export const TITLE_CATEGORIES: readonly { readonly id: TitleCategory; readonly name: string }[] = [
  { id: 'text', name: 'Titles' },
  { id: 'intro', name: 'Intros' },
  { id: 'outro', name: 'Outros' },
  { id: 'social', name: 'Social' },
];

export interface TextPiece {
  readonly type: 'text';
  readonly name?: string;
  readonly start: number;
  readonly duration: number;
  readonly text: string;
  readonly style: Partial<TextStyle>;
  /** Fractions of the frame's width and height from its centre. */
  readonly x?: number;
  readonly y?: number;
  readonly animIn?: TextAnimation;
  readonly animOut?: TextAnimation;
}

export interface ShapePiece {
  readonly type: 'shape';
  readonly name?: string;
  readonly start: number;
  readonly duration: number;
  readonly shape: ShapeKind;
  /** Fractions of the frame's width and height. */
  readonly w: number;
  readonly h: number;
  readonly x?: number;
  readonly y?: number;
  readonly colour: string;
  /** Pixels at a frame height of 1080. */
  readonly corner?: number;
  readonly opacity?: number;
}

export interface ColourPiece {
  readonly type: 'colour';
  readonly name?: string;
  readonly start: number;
  readonly duration: number;
  readonly colour: string;
}

export type TemplatePiece = TextPiece | ShapePiece | ColourPiece;

export interface TitleTemplate {
  readonly id: string;
  readonly name: string;
  readonly category: TitleCategory;
  readonly hint: string;
  readonly length: number;
  readonly format?: { readonly width: number; readonly height: number; readonly presetId: string };
  readonly pieces: readonly TemplatePiece[];
  readonly markers?: readonly { readonly t: number; readonly name: string }[];
}

const INK = '#0A0B0D';
const SKY = '#38BDF8';
const GOLD = '#FFC233';
const SOFT = '#C4C8CF';
const DARK = '#121418';
const SLATE = '#24282F';

const text = (start: number, duration: number, words: string, style: Partial<TextStyle>, more: Omit<Partial<TextPiece>, 'type'> = {}): TextPiece => ({
  type: 'text',
  start,
  duration,
  text: words,
  style,
  ...more,
});

const shape = (name: string, kind: ShapeKind, start: number, duration: number, more: Omit<ShapePiece, 'type' | 'name' | 'shape' | 'start' | 'duration'>): ShapePiece => ({
  type: 'shape',
  name,
  shape: kind,
  start,
  duration,
  ...more,
});

const colour = (start: number, duration: number, c: string): ColourPiece => ({ type: 'colour', name: 'Background', start, duration, colour: c });

const NO_SHADOW = { shadow: null } as const;

export const TITLE_TEMPLATES: readonly TitleTemplate[] = [
  {
    id: 'big-title', name: 'Big title', category: 'text', hint: 'A bold word that pops in', length: 3,
    pieces: [text(0, 3, 'BIG MOMENT', { size: 150, weight: 900, letterSpacing: 2 }, { animIn: 'pop', animOut: 'fade' })],
  },
  {
    id: 'lower-third', name: 'Lower third', category: 'text', hint: 'Name and role with a sky bar', length: 5,
    pieces: [
      shape('Bar', 'roundRect', 0, 5, { w: 0.012, h: 0.11, x: -0.405, y: 0.3, colour: SKY, corner: 6 }),
      text(0.1, 4.9, 'Maya Okafor', { size: 64, weight: 800, align: 'left' }, { name: 'Name', x: -0.255, y: 0.275, animIn: 'slide-right', animOut: 'fade' }),
      text(0.3, 4.7, 'Director of photography', { size: 38, weight: 500, align: 'left', colour: SOFT }, { name: 'Role', x: -0.255, y: 0.33, animIn: 'slide-right', animOut: 'fade' }),
    ],
  },
  {
    id: 'kinetic-words', name: 'Three words', category: 'text', hint: 'Words rise one after another', length: 3,
    pieces: [
      text(0, 3, 'MAKE', { size: 120, weight: 900 }, { y: -0.18, animIn: 'rise', animOut: 'fade' }),
      text(0.35, 2.65, 'IT', { size: 120, weight: 900, colour: GOLD }, { y: 0, animIn: 'rise', animOut: 'fade' }),
      text(0.7, 2.3, 'COUNT', { size: 120, weight: 900 }, { y: 0.18, animIn: 'rise', animOut: 'fade' }),
    ],
  },
  {
    id: 'quote', name: 'Quote', category: 'text', hint: 'Words in quotes, typed out', length: 5,
    pieces: [
      text(0, 5, '“Light is everything.”', { size: 80, weight: 600, italic: true, font: 'Playfair Display' }, { y: -0.04, animIn: 'typewriter', animOut: 'fade' }),
      text(1.4, 3.6, 'Ada Lindqvist', { size: 36, weight: 500, colour: SOFT }, { y: 0.1, animIn: 'fade', animOut: 'fade' }),
    ],
  },
  {
    id: 'countdown', name: 'Countdown', category: 'text', hint: '3, 2, 1, each for a second', length: 3,
    pieces: [
      text(0, 1, '3', { size: 260, weight: 900 }, { animIn: 'pop', animOut: 'none' }),
      text(1, 1, '2', { size: 260, weight: 900 }, { animIn: 'pop', animOut: 'none' }),
      text(2, 1, '1', { size: 260, weight: 900, colour: GOLD }, { animIn: 'pop', animOut: 'fade' }),
    ],
  },
  {
    id: 'location', name: 'Location tag', category: 'text', hint: 'A place and a date, top left', length: 4,
    pieces: [
      text(0, 4, 'PORTO, PORTUGAL', { size: 44, weight: 800, letterSpacing: 6, align: 'left' }, { x: -0.3, y: -0.36, animIn: 'blur-in', animOut: 'fade' }),
      text(0.4, 3.6, 'Summer 2026', { size: 32, weight: 500, align: 'left', colour: SOFT }, { x: -0.33, y: -0.3, animIn: 'fade', animOut: 'fade' }),
    ],
  },
  {
    id: 'chapter', name: 'Chapter card', category: 'text', hint: 'A numbered chapter heading', length: 3,
    pieces: [
      text(0, 3, 'CHAPTER ONE', { size: 34, weight: 700, letterSpacing: 8, colour: SKY }, { y: -0.08, animIn: 'fade', animOut: 'fade' }),
      text(0.2, 2.8, 'The harbour', { size: 96, weight: 800 }, { y: 0.03, animIn: 'rise', animOut: 'fade' }),
    ],
  },
  {
    id: 'intro-bold', name: 'Bold intro', category: 'intro', hint: 'Ink card, title and a gold line', length: 4,
    pieces: [
      colour(0, 4, INK),
      text(0.2, 3.6, 'Summer in Porto', { size: 120, weight: 900 }, { y: -0.03, animIn: 'rise', animOut: 'fade' }),
      shape('Line', 'rect', 0.6, 3.2, { w: 0.12, h: 0.006, y: 0.07, colour: GOLD }),
      text(0.8, 3, 'A short film', { size: 40, weight: 500, colour: SOFT }, { y: 0.13, animIn: 'fade', animOut: 'fade' }),
    ],
  },
  {
    id: 'intro-clean', name: 'Clean fade', category: 'intro', hint: 'A quiet title over your first shot', length: 4,
    pieces: [text(0.3, 3.4, 'Episode one', { size: 96, weight: 700, letterSpacing: 1 }, { animIn: 'blur-in', animOut: 'fade' })],
  },
  {
    id: 'intro-episode', name: 'Episode opener', category: 'intro', hint: 'Show name, number and title', length: 4,
    pieces: [
      colour(0, 4, DARK),
      text(0, 4, 'THE MAKERS', { size: 40, weight: 800, letterSpacing: 10, colour: SKY }, { y: -0.12, animIn: 'fade', animOut: 'fade' }),
      text(0.3, 3.7, 'Episode 4', { size: 120, weight: 900 }, { y: 0, animIn: 'pop', animOut: 'fade' }),
      text(0.7, 3.3, 'Clay, fire and patience', { size: 44, weight: 500, colour: SOFT }, { y: 0.12, animIn: 'rise', animOut: 'fade' }),
    ],
  },
  {
    id: 'outro-thanks', name: 'Thanks for watching', category: 'outro', hint: 'A thank-you and a call to follow', length: 5,
    pieces: [
      colour(0, 5, INK),
      text(0.2, 4.8, 'Thanks for watching', { size: 96, weight: 800 }, { y: -0.06, animIn: 'rise', animOut: 'fade' }),
      shape('Button', 'roundRect', 0.8, 4.2, { w: 0.22, h: 0.09, y: 0.1, colour: GOLD, corner: 40 }),
      text(0.8, 4.2, 'Follow for more', { size: 40, weight: 800, colour: INK, ...NO_SHADOW }, { y: 0.1, animIn: 'pop', animOut: 'fade' }),
    ],
  },
  {
    id: 'outro-endcard', name: 'End card', category: 'outro', hint: 'Two boxes for videos to watch next', length: 10,
    pieces: [
      colour(0, 10, DARK),
      text(0, 10, 'Watch next', { size: 64, weight: 800 }, { y: -0.32, animIn: 'fade', animOut: 'fade' }),
      shape('Video box', 'roundRect', 0.2, 9.8, { w: 0.34, h: 0.34, x: -0.2, y: 0.04, colour: SLATE, corner: 24 }),
      shape('Video box', 'roundRect', 0.4, 9.6, { w: 0.34, h: 0.34, x: 0.2, y: 0.04, colour: SLATE, corner: 24 }),
    ],
  },
  {
    id: 'social-hook', name: 'Vertical hook', category: 'social', hint: '9:16 with a hook up top and a call to action', length: 15,
    format: { width: 1080, height: 1920, presetId: 'tiktok' },
    pieces: [
      text(0, 3, 'You won’t believe this view', { size: 84, weight: 900, background: { colour: INK, opacity: 0.8, radius: 18, padding: 22 } }, { name: 'Hook', y: -0.3, animIn: 'pop', animOut: 'fade' }),
      text(12, 3, 'Follow for part two', { size: 64, weight: 800, colour: INK, ...NO_SHADOW, background: { colour: GOLD, opacity: 1, radius: 40, padding: 24 } }, { name: 'Call to action', y: 0.3, animIn: 'rise', animOut: 'fade' }),
    ],
  },
  {
    id: 'social-steps', name: 'Three steps', category: 'social', hint: '9:16 how-to with numbered steps and chapters', length: 30,
    format: { width: 1080, height: 1920, presetId: 'shorts' },
    pieces: [
      text(0, 3, 'How to shoot golden hour', { size: 80, weight: 900 }, { y: -0.3, animIn: 'rise', animOut: 'fade' }),
      ...['1. Face the light', '2. Lower your exposure', '3. Wait ten minutes'].map((words, i) =>
        text(3 + 9 * i, 9, words, { size: 64, weight: 800, background: { colour: INK, opacity: 0.75, radius: 16, padding: 18 } }, { y: 0.32, animIn: 'slide-right', animOut: 'fade' }),
      ),
    ],
    markers: [
      { t: 3, name: 'Step 1' },
      { t: 12, name: 'Step 2' },
      { t: 21, name: 'Step 3' },
    ],
  },
  {
    id: 'social-square-quote', name: 'Square quote', category: 'social', hint: '1:1 with a quote card for the feed', length: 8,
    format: { width: 1080, height: 1080, presetId: 'instagram-square' },
    pieces: [
      shape('Card', 'roundRect', 0, 8, { w: 0.8, h: 0.5, colour: INK, opacity: 0.82, corner: 36 }),
      text(0.3, 7.7, '“Make the thing you wish existed.”', { size: 64, weight: 700, italic: true, ...NO_SHADOW }, { y: -0.03, animIn: 'typewriter', animOut: 'fade' }),
      text(1.5, 6.5, '@yourname', { size: 34, weight: 600, colour: SKY, ...NO_SHADOW }, { y: 0.14, animIn: 'fade', animOut: 'fade' }),
    ],
  },
  {
    id: 'social-youtube', name: 'Channel video', category: 'social', hint: '16:9 with an intro title and chapter markers', length: 6,
    format: { width: 1920, height: 1080, presetId: 'youtube' },
    pieces: [
      text(0.3, 4, 'Episode one', { size: 120, weight: 900 }, { animIn: 'pop', animOut: 'fade' }),
      text(0.8, 3.5, 'Subscribe for more', { size: 40, weight: 600, colour: SOFT }, { y: 0.12, animIn: 'fade', animOut: 'fade' }),
    ],
    markers: [
      { t: 0, name: 'Intro' },
      { t: 6, name: 'Main part' },
    ],
  },
];
