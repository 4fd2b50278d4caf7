import { describe, expect, it } from 'vitest';
import { changeSettings, findClip } from '../project/model';
import { EditError } from '../project/errors';
import { writeProject } from '../project/write';
import { readProject } from '../project/read';
import { brokenInvariants, env, sample } from '../testing/fixtures';
import { PROJECT_TEMPLATES, TITLE_CATEGORIES, TITLE_TEMPLATES, applyTitleTemplate, type TitleTemplate } from './index';

const byId = (id: string): TitleTemplate => TITLE_TEMPLATES.find((t) => t.id === id)!;

function apply(id: string, size?: [number, number], time = 1) {
  let p = sample();
  if (size) p = changeSettings(p, { width: size[0], height: size[1], presetId: 'custom' }, env());
  const r = applyTitleTemplate(p, byId(id), time, env());
  if (r instanceof EditError) throw r;
  return r;
}

describe('title templates', () => {
  it('holds sixteen templates, each in a known category, with pieces inside its length', () => {
    expect(TITLE_TEMPLATES).toHaveLength(16);
    expect(new Set(TITLE_TEMPLATES.map((t) => t.id)).size).toBe(16);
    const categories = new Set(TITLE_CATEGORIES.map((c) => c.id));
    for (const t of TITLE_TEMPLATES) {
      expect(categories.has(t.category)).toBe(true);
      for (const piece of t.pieces) expect(piece.start + piece.duration).toBeLessThanOrEqual(t.length + 1e-9);
    }
  });

  it.each<[string, [number, number], number]>([
    ['big-title', [1920, 1080], 150],
    ['big-title', [3840, 2160], 300],
    ['big-title', [1080, 1920], 150],
    ['countdown', [1280, 720], 173],
  ])('%s in a %j project has text size %d', (id, size, expected) => {
    const { project, clipIds } = apply(id, size);
    expect(findClip(project, clipIds[0]!)!.clip.text!.style.size).toBe(expected);
  });

  it('a template with its own format turns the project first, then places by the new size', () => {
    const { project, clipIds } = apply('social-steps', [1920, 1080], 2);
    expect([project.settings.width, project.settings.height, project.settings.presetId]).toEqual([1080, 1920, 'shorts']);
    const steps = clipIds.slice(1).map((id) => findClip(project, id)!.clip);
    expect(steps.map((c) => c.transform.y)).toEqual([614, 614, 614]);
    expect(steps.map((c) => c.start)).toEqual([5, 14, 23]);
    expect(steps[0]!.name).toBe('1. Face the light');
    expect(project.markers.filter((m) => m.name.startsWith('Step')).map((m) => [m.t, m.colour])).toEqual([[5, 'blue'], [14, 'blue'], [23, 'blue']]);
  });

  it('places every template in a project that stays whole and reads back as written', () => {
    for (const t of TITLE_TEMPLATES) {
      const r = applyTitleTemplate(sample(), t, 0.5, env());
      if (r instanceof EditError) throw new Error(`${t.id}: ${r.message}`);
      expect(r.clipIds, t.id).toHaveLength(t.pieces.length);
      expect(brokenInvariants(r.project), t.id).toEqual([]);
      const text = writeProject(r.project);
      expect(readProject(JSON.parse(text)), t.id).toEqual(r.project);
    }
  });

  it('fills each kind of piece as the template says', () => {
    const { project, clipIds } = apply('outro-thanks', [1920, 1080], 0);
    const [card, title, button, follow] = clipIds.map((id) => findClip(project, id)!.clip);
    expect([card!.name, card!.colour]).toEqual(['Background', '#0A0B0D']);
    expect([title!.name, title!.text!.animIn, title!.text!.animOut, title!.text!.animInDuration]).toEqual(['Thanks for watching', 'rise', 'fade', 0.4]);
    expect(button!.shape).toMatchObject({ kind: 'roundRect', width: 422, height: 97, cornerRadius: 40, fill: { type: 'solid', colour: '#FFC233' } });
    expect([button!.name, button!.transform.y, button!.transform.opacity]).toEqual(['Button', 108, 1]);
    expect(follow!.text!.style.shadow).toBeNull();
  });

  it('an animation of none has no length', () => {
    const { project, clipIds } = apply('countdown', [1920, 1080]);
    const first = findClip(project, clipIds[0]!)!.clip.text!;
    expect([first.animIn, first.animInDuration, first.animOut, first.animOutDuration]).toEqual(['pop', 0.4, 'none', 0]);
  });
});

describe('project templates', () => {
  it('offers eight starting points with sizes and gradients', () => {
    expect(PROJECT_TEMPLATES.map((t) => t.id)).toEqual(['tiktok-hook', 'reels-beat', 'shorts-howto', 'youtube-intro', 'insta-post', 'podcast-clip', 'linkedin', 'travel']);
    for (const t of PROJECT_TEMPLATES) expect(t.art).toMatch(/^linear-gradient\(/);
  });
});
