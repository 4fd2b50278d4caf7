// The nine ready-made title styles: a line of text and a look, added at the playhead as a title.
import { DEFAULT_TEXT_STYLE, type TextStyle } from '@mirvane/engine';

export interface TitleStyleEntry {
  readonly name: string;
  readonly text: string;
  readonly style: Partial<TextStyle>;
}

export const TITLE_STYLES = [
  { name: 'Title', text: 'Your title', style: { size: 120, weight: 800 } },
  { name: 'Subtitle', text: 'A short line', style: { size: 64, weight: 500 } },
  { name: 'Lower third', text: 'Name Surname', style: { size: 54, weight: 600, align: 'left', background: { colour: '#0A0B0D', opacity: 0.75, radius: 10, padding: 22 } } },
  { name: 'Bold caption', text: 'SAY IT LOUD', style: { size: 92, weight: 800, stroke: { colour: '#000000', width: 6 } } },
  { name: 'Golden', text: 'Golden', style: { size: 110, weight: 800, colour: '#FFC233', shadow: { colour: '#F5A30A', blur: 30, x: 0, y: 0 } } },
  { name: 'Sky glow', text: 'Glow', style: { size: 110, weight: 700, colour: '#7DD3FC', shadow: { colour: '#38BDF8', blur: 34, x: 0, y: 0 } } },
  { name: 'Quiet', text: 'quiet words', style: { size: 56, weight: 400, italic: true, letterSpacing: 4 } },
  { name: 'Label', text: 'NEW', style: { size: 48, weight: 700, colour: '#0A0B0D', background: { colour: '#FFFFFF', opacity: 1, radius: 40, padding: 24 }, letterSpacing: 6 } },
  { name: 'Soft shadow', text: 'Soft shadow', style: { size: 96, weight: 700, shadow: { colour: '#000000', blur: 24, x: 0, y: 8 } } },
] as const satisfies readonly TitleStyleEntry[];

/** The whole style a title of this entry gets: the entry's parts over the default title look. */
export function fullTitleStyle(entry: TitleStyleEntry): TextStyle {
  return { ...DEFAULT_TEXT_STYLE, ...entry.style };
}

export const titleStyleHint = (name: string) => `${name}: click to add at the playhead`;
