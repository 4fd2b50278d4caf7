import { type Clip, DEFAULT_CLIP_TEXT, createClip } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { loadProjectFonts, projectFaces } from './fonts';
import { videoProject } from './testing';

const title = (id: string, font: string, weight = 400, italic = false): Clip =>
  createClip({ id, start: 0, duration: 1, text: { ...DEFAULT_CLIP_TEXT, text: id, style: { ...DEFAULT_CLIP_TEXT.style, font, weight, italic } } });

describe('the fonts of an export', () => {
  it('names each face once, with hostile family names kept inside their quotes', async () => {
    const p = videoProject(2, { above: [title('a', 'Inter'), title('b', 'Inter'), title('c', 'Inter', 700, true), title('d', 'x"; y\\')] });
    expect(projectFaces(p)).toEqual(['400 16px "Inter"', 'italic 700 16px "Inter"', '400 16px "x; y"']);
    const asked: string[] = [];
    await loadProjectFonts(p, { load: async (face: string) => (asked.push(face), face.includes('x;') ? Promise.reject(new Error('no')) : []) } as never);
    expect(asked).toHaveLength(3);
    await expect(loadProjectFonts(p, undefined)).resolves.toBeUndefined();
  });
});
