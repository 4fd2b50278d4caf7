import { describe, expect, it } from 'vitest';
import { manualTimers } from '../../kit/testing';
import type { KeyValueStorage } from '../../store/storage';
import {
  close,
  cleanLayout,
  defaultLayout,
  find,
  isShown,
  move,
  open,
  PANELS,
  resizeGroups,
  setTimelineHeight,
  setZoneWidth,
  toggle,
  toggleCollapse,
  type Group,
  type Layout,
  type PanelId,
} from './model';
import { clampSize, PANELS_KEY, readSize, resetSize, writeSize } from './sizes';
import { createLayoutStore, LAYOUT_KEY } from './store';

function memory(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

/** Every rule a layout keeps: each panel at most once, groups non-empty with an active tab among them, sizes in bounds. */
function checkLayout(layout: Layout) {
  const seen: PanelId[] = [];
  for (const zone of [layout.left, layout.right]) {
    expect(zone.width).toBeGreaterThanOrEqual(220);
    expect(zone.width).toBeLessThanOrEqual(640);
    for (const g of zone.groups) {
      expect(g.tabs.length).toBeGreaterThan(0);
      expect(g.tabs).toContain(g.active);
      expect(g.weight).toBeGreaterThan(0);
      seen.push(...g.tabs);
    }
    if (zone.groups.length > 0) expect(zone.groups.some((g) => !g.collapsed)).toBe(true);
  }
  expect(new Set(seen).size).toBe(seen.length);
  expect(layout.timeline).toBeGreaterThanOrEqual(150);
  expect(layout.timeline).toBeLessThanOrEqual(620);
}

const shape = (l: Layout) => ({
  left: l.left.groups.map((g) => [g.tabs.join(','), g.active, g.collapsed ?? false]),
  right: l.right.groups.map((g) => [g.tabs.join(','), g.active, g.collapsed ?? false]),
});

describe('panel layout operations', () => {
  it('toggling the inspector in Editing closes it, and again puts it back as the active tab', () => {
    const start = defaultLayout('editing');
    const closed = toggle(start, 'inspector');
    expect(isShown(closed, 'inspector')).toBe(false);
    expect(shape(closed).right).toEqual([['captions', 'captions', false]]);
    const back = toggle(closed, 'inspector');
    expect(shape(back).right).toEqual([['captions,inspector', 'inspector', false]]);
    [closed, back].forEach(checkLayout);
  });

  it('closing the active middle tab of three activates the one before it; closing the last tab removes the group', () => {
    const start = defaultLayout('editing');
    const activeMarkers = move(start, 'markers', { zone: 'left', index: 1, where: 'tab' });
    const closed = close(activeMarkers, 'markers');
    expect(shape(closed).left[1]).toEqual(['effects,history', 'effects', false]);
    const noBrowser = close(start, 'browser');
    expect(noBrowser.left.groups).toHaveLength(1);
    expect(close(start, 'mixer')).toBe(start);
  });

  it.each<[string, (l: Layout) => Layout, Layout['left']['groups'] extends readonly Group[] ? (string | boolean)[][] : never]>([
    ['onto its own head changes nothing', (l) => move(l, 'browser', { zone: 'left', index: 0, where: 'tab' }), [['browser', 'browser', false], ['effects,markers,history', 'effects', false]]],
    ['below its own only group changes nothing', (l) => move(l, 'browser', { zone: 'left', index: 0, where: 'below' }), [['browser', 'browser', false], ['effects,markers,history', 'effects', false]]],
    ['below another group makes a new group there', (l) => move(l, 'browser', { zone: 'left', index: 1, where: 'below' }), [['effects,markers,history', 'effects', false], ['browser', 'browser', false]]],
    ['above the first group', (l) => move(l, 'history', { zone: 'left', index: 0, where: 'above' }), [['history', 'history', false], ['browser', 'browser', false], ['effects,markers', 'effects', false]]],
    ['into another group as a tab', (l) => move(l, 'inspector', { zone: 'left', index: 0, where: 'tab' }), [['browser,inspector', 'inspector', false], ['effects,markers,history', 'effects', false]]],
  ])('dragging a tab %s', (_, op, left) => {
    const next = op(defaultLayout('editing'));
    checkLayout(next);
    expect(shape(next).left).toEqual(left);
  });

  it('moves a panel into an empty zone', () => {
    let l = close(close(defaultLayout('editing'), 'inspector'), 'captions');
    expect(l.right.groups).toHaveLength(0);
    l = move(l, 'markers', { zone: 'right', index: 0, where: 'empty' });
    expect(shape(l).right).toEqual([['markers', 'markers', false]]);
    expect(find(l, 'markers')).toEqual({ zone: 'right', index: 0 });
    checkLayout(l);
  });

  it('opens a closed panel in the largest expanded group of its zone, passing collapsed ones', () => {
    let l = toggleCollapse(defaultLayout('editing'), 'left', 0);
    l = open(l, 'scopes');
    expect(shape(l).left).toEqual([['browser', 'browser', true], ['effects,markers,history,scopes', 'scopes', false]]);
    checkLayout(l);
  });

  it('will not collapse the only expanded group of a zone, and expands a collapsed one', () => {
    const start = defaultLayout('editing');
    expect(toggleCollapse(start, 'right', 0)).toBe(start);
    const one = toggleCollapse(start, 'left', 1);
    expect(toggleCollapse(one, 'left', 0)).toBe(one);
    expect(shape(toggleCollapse(one, 'left', 1))).toEqual(shape(start));
  });

  it('never resizes a group below 0.12 of the zone', () => {
    const start = defaultLayout('editing');
    const total = 3.6;
    for (const delta of [-5, -0.5, 0.1, 5, Number.NaN]) {
      const l = resizeGroups(start, 'left', 0, delta);
      const [a, b] = l.left.groups.map((g) => g.weight);
      expect(a! + b!).toBeCloseTo(total);
      expect(Math.min(a!, b!)).toBeGreaterThanOrEqual(0.12 * total - 1e-9);
    }
    expect(resizeGroups(start, 'left', 1, 0.1)).toBe(start);
  });

  it.each([
    [100, 220],
    [900, 640],
    [333.4, 333],
  ])('a zone width of %s is kept as %s', (px, kept) => {
    expect(setZoneWidth(defaultLayout('editing'), 'left', px).left.width).toBe(kept);
  });

  it.each([
    [10, 150],
    [1000, 620],
  ])('a timeline height of %s is kept as %s', (px, kept) => {
    expect(setTimelineHeight(defaultLayout('editing'), px).timeline).toBe(kept);
  });

  it('survives a random sequence of operations with its rules intact', () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const pick = <T,>(list: readonly T[]) => list[Math.floor(rand() * list.length)]!;
    let l = defaultLayout('audio');
    for (let i = 0; i < 500; i++) {
      const panel = pick(PANELS).id;
      const zone = pick(['left', 'right'] as const);
      const index = Math.floor(rand() * 4) - 1;
      const step = pick([
        () => toggle(l, panel),
        () => close(l, panel),
        () => open(l, panel),
        () => move(l, panel, { zone, index, where: pick(['tab', 'above', 'below', 'empty'] as const) }),
        () => toggleCollapse(l, zone, index),
        () => resizeGroups(l, zone, index, rand() * 4 - 2),
        () => setZoneWidth(l, zone, rand() * 2000 - 500),
      ]);
      l = step();
      checkLayout(l);
    }
  });
});

describe('stored layouts', () => {
  it('cleans a stored layout: repeated tabs, bad weights and widths', () => {
    const fallback = defaultLayout('editing');
    const l = cleanLayout(
      {
        left: { width: 900, groups: [{ id: 'a', tabs: ['browser', 'browser', 'nope'], weight: 150, active: 'x' }, { tabs: ['effects'], weight: 2, collapsed: true }] },
        right: { width: 'wide', groups: [{ id: 'c', tabs: ['browser', 'inspector'], weight: 0.5, active: 'inspector', collapsed: false }, 'junk'] },
        timeline: 5,
      },
      fallback,
    );
    checkLayout(l);
    expect(l.left).toMatchObject({ width: 640, groups: [{ id: 'a', tabs: ['browser'], weight: 1, active: 'browser' }, { tabs: ['effects'], weight: 2, collapsed: true }] });
    expect(l.right).toMatchObject({ width: 320, groups: [{ id: 'c', tabs: ['inspector'], weight: 0.5, active: 'inspector' }] });
    expect('collapsed' in l.right.groups[0]!).toBe(false);
    expect(l.timeline).toBe(150);
    expect(cleanLayout('x', fallback)).toBe(fallback);
    expect(cleanLayout({ left: { groups: [] }, right: {} }, fallback)).toBe(fallback);
    expect(cleanLayout({ left: { groups: [{ tabs: ['scopes'], collapsed: true }] } }, fallback).left.groups[0]!.collapsed).toBeUndefined();
  });

  it('writes once, 200 ms after the last change, and reads it back after a reload', () => {
    const storage = memory();
    const clock = manualTimers();
    const layouts = createLayoutStore({ storage, timers: clock.timers });
    layouts.update((l) => toggle(l, 'inspector'));
    clock.advance(150);
    layouts.update((l) => setZoneWidth(l, 'left', 400));
    clock.advance(199);
    expect(storage.data.has(LAYOUT_KEY)).toBe(false);
    clock.advance(1);
    const reloaded = createLayoutStore({ storage, timers: clock.timers });
    expect(shape(reloaded.get().current)).toEqual(shape(layouts.get().current));
    expect(reloaded.get().current.left.width).toBe(400);
  });

  it('writes a waiting change at once when the page is hidden', () => {
    const storage = memory();
    const clock = manualTimers();
    const layouts = createLayoutStore({ storage, timers: clock.timers });
    layouts.choosePreset('colour');
    layouts.flush();
    expect(JSON.parse(storage.data.get(LAYOUT_KEY)!)).toEqual({ preset: 'colour', layouts: {} });
    expect(clock.pendingCount()).toBe(0);
  });

  it('resets only the current preset', () => {
    const storage = memory();
    const clock = manualTimers();
    const layouts = createLayoutStore({ storage, timers: clock.timers });
    layouts.choosePreset('audio');
    layouts.update((l) => close(l, 'mixer'));
    layouts.choosePreset('colour');
    layouts.update((l) => close(l, 'scopes'));
    layouts.choosePreset('audio');
    layouts.resetPreset();
    clock.advance(200);
    expect(shape(layouts.get().current)).toEqual(shape(defaultLayout('audio')));
    const stored = JSON.parse(storage.data.get(LAYOUT_KEY)!);
    expect(Object.keys(stored.layouts)).toEqual(['colour']);
  });

  it.each([
    ['not JSON', '{', 'editing'],
    ['an unknown preset', JSON.stringify({ preset: 'cinema', layouts: {} }), 'editing'],
    ['a known preset', JSON.stringify({ preset: 'effects' }), 'effects'],
  ])('reads %s as preset %s', (_, text, preset) => {
    const layouts = createLayoutStore({ storage: memory({ [LAYOUT_KEY]: text }), timers: manualTimers().timers });
    expect(layouts.get().preset).toBe(preset);
  });
});

describe('simple workspace sizes', () => {
  it('clamps, persists and resets', () => {
    const storage = memory();
    expect(readSize(storage, 'rorivev.timeline')).toBe(262);
    expect(writeSize(storage, 'rorivev.timeline', 900)).toBe(560);
    expect(writeSize(storage, 'rorivev.drawer', 10.4)).toBe(300);
    expect(readSize(storage, 'rorivev.timeline')).toBe(560);
    expect(resetSize(storage, 'rorivev.timeline')).toBe(262);
    expect(JSON.parse(storage.data.get(PANELS_KEY)!)).toEqual({ 'rorivev.drawer': 300 });
    resetSize(storage, 'rorivev.drawer');
    expect(storage.data.has(PANELS_KEY)).toBe(false);
  });

  it('treats unreadable or out-of-range stored sizes safely', () => {
    expect(readSize(memory({ [PANELS_KEY]: '[1]' }), 'rorivev.drawer')).toBe(372);
    expect(readSize(memory({ [PANELS_KEY]: '{"rorivev.drawer": 9000}' }), 'rorivev.drawer')).toBe(560);
    expect(readSize(memory({ [PANELS_KEY]: '{"rorivev.drawer": "x"}' }), 'rorivev.drawer')).toBe(372);
    expect(clampSize('rorivev.timeline', Number.NaN)).toBe(262);
  });
});

describe('a zone never ends up with only collapsed groups', () => {
  it('expands the first group when the only expanded one is closed', () => {
    let l = toggleCollapse(defaultLayout('editing'), 'left', 1);
    l = close(l, 'browser');
    expect(shape(l).left).toEqual([['effects,markers,history', 'effects', false]]);
  });
});
