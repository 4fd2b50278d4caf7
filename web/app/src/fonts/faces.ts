// Which faces a project draws with, and which files of a catalogue font a face needs. Nothing in
// this file may touch the page: it only reads the project and the catalogue records.
import type { Project, TextStyle } from '@mirvane/engine';
import { FONTSOURCE_FILES } from './catalogue';
import type { FontInfo, FontStyle } from './types';

export interface FaceRequest {
  readonly family: string;
  readonly weight: number;
  readonly italic: boolean;
  /** Every text drawn in the face, so that the subsets its characters need are loaded. */
  readonly text: string;
}

/** Each distinct family, weight and italic flag of the titles and caption tracks, with their texts. */
export function projectFaceRequests(project: Project): FaceRequest[] {
  const faces = new Map<string, { family: string; weight: number; italic: boolean; texts: string[] }>();
  const add = (style: TextStyle, text: string) => {
    if (style.font.trim() === '') return;
    const key = `${style.font}|${style.weight}|${style.italic}`;
    const face = faces.get(key) ?? { family: style.font, weight: style.weight, italic: style.italic, texts: [] };
    face.texts.push(text);
    faces.set(key, face);
  };
  for (const track of project.tracks) for (const clip of track.clips) if (clip.text) add(clip.text.style, clip.text.text);
  for (const track of project.captions) add(track.style, track.captions.map((cue) => cue.text).join(' '));
  return [...faces.values()].map(({ texts, ...face }) => ({ ...face, text: texts.join(' ') }));
}

/** The key under which calls for the same face and characters share one attempt. */
export function loadKey(family: string, weight: number, italic: boolean, text: string): string {
  const chars = [...new Set(text)].sort().slice(0, 64).join('');
  return `${family.toLowerCase()}|${weight}|${italic ? 'italic' : 'normal'}|${chars}`;
}

/** The available weight nearest to the one asked for; on a tie the heavier. */
export function nearestWeight(weights: readonly number[], asked: number): number {
  let best = weights[0] ?? 400;
  for (const w of weights) {
    const d = Math.abs(w - asked);
    const bd = Math.abs(best - asked);
    if (d < bd || (d === bd && w > best)) best = w;
  }
  return best;
}

const SCRIPT_SUBSETS: readonly (readonly [string, number, number])[] = [
  ['latin-ext', 0x0100, 0x024f],
  ['cyrillic', 0x0400, 0x04ff],
  ['cyrillic-ext', 0x0500, 0x052f],
  ['greek', 0x0370, 0x03ff],
  ['vietnamese', 0x1ea0, 0x1ef9],
];

/** The font's default subset plus those the text's characters fall in, where the font has them. */
export function subsetsFor(font: Pick<FontInfo, 'subsets' | 'defSubset'>, text: string): string[] {
  const out = [font.defSubset];
  for (const [subset, lo, hi] of SCRIPT_SUBSETS) {
    if (out.includes(subset) || !font.subsets.includes(subset)) continue;
    for (const ch of text) {
      const c = ch.codePointAt(0) ?? 0;
      if (c >= lo && c <= hi) {
        out.push(subset);
        break;
      }
    }
  }
  return out;
}

/** The address of one subset file of a catalogue font; the id and subset were checked on entry. */
export function catalogueFileUrl(id: string, subset: string, weight: number, style: FontStyle): string {
  return `${FONTSOURCE_FILES}/fontsource/fonts/${id}@latest/${subset}-${weight}-${style}.woff2`;
}

/** The families CSS always has: asking for them needs no file. */
export const GENERIC_FAMILIES: ReadonlySet<string> = new Set([
  'serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'ui-serif', 'ui-sans-serif', 'ui-monospace', 'ui-rounded', 'math', 'emoji', 'fangsong',
]);
