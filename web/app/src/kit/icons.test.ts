import { describe, expect, it } from 'vitest';
import { ICON_ALIASES, ICON_NAMES, iconPath, resolveIcon } from './icons';

const NAMES = `add add-circle adjust arrow-left arrow-right aspect audio-fx beat blade blur camera captions check
  check-circle chevron-down chevron-left chevron-right chevron-up chroma-key clock close cloud cloud-check colour crop
  curves detach-audio devices download duplicate effect exit-fullscreen export external-link eye eye-off fade-in
  fast-forward film filter flip-horizontal flip-vertical folder folder-open frame-back frame-forward freeze fullscreen
  grid grip hand heart help import info keyboard keyframe keyframe-add laptop layers link list lock loop lut magnet
  marker mask mic minus moon more-horizontal music mute panel-bottom panel-left panel-right pause photos play play-box
  zaviduv record redo reverse rewind ripple-delete roll rotate safe-area scissors scopes search select settings shape
  share rorivev short-video skip-back skip-forward slide slip sort speed split star sticker stop sun template text
  theme timecode title transition trash trim undo unlink unlock upload user volume volume-low wand warning waveform
  wheels zoom-in zoom-out home dot command ripple track-select mark-in mark-out align-left align-centre align-right font`
  .split(/\s+/)
  .filter(Boolean);

describe('icons', () => {
  it('has exactly the named set', () => {
    expect([...ICON_NAMES].sort()).toEqual([...NAMES].sort());
  });

  it.each(NAMES)('%s is a drawing that stays on the 24 x 24 grid', (name) => {
    const d = iconPath(name as never);
    expect(d).toMatch(/^M/);
    // Absolute coordinates (after M and L, or the ends of commands written in absolute form) lie on the grid.
    for (const match of d.matchAll(/[ML](-?[\d.]+)[ ,](-?[\d.]+)/g)) {
      expect(Number(match[1])).toBeGreaterThanOrEqual(0);
      expect(Number(match[1])).toBeLessThanOrEqual(24);
      expect(Number(match[2])).toBeGreaterThanOrEqual(0);
      expect(Number(match[2])).toBeLessThanOrEqual(24);
    }
  });

  it.each(Object.entries(ICON_ALIASES))('the alias %s draws %s', (alias, name) => {
    expect(resolveIcon(alias as never)).toBe(name);
    expect(iconPath(alias as never)).toBe(iconPath(name as never));
  });

  it.each([
    ['toStart', 'skip-back'],
    ['looks', 'filter'],
    ['system', 'laptop'],
    ['cloudUp', 'upload'],
    ['diamond', 'keyframe'],
    ['open', 'folder-open'],
    ['more', 'more-horizontal'],
  ])('%s stands for %s', (alias, name) => {
    expect(resolveIcon(alias as never)).toBe(name);
  });
});
