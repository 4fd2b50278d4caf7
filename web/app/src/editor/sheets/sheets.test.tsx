// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import type { NoticeOptions } from '../../kit/notices';
import type { ActionDeps } from '../actions/deps';
import { editorWith, expectSound, sample } from '../fixtures.test-helper';
import { ReframeSheet } from './ReframeSheet';
import { SequenceSheet } from './SequenceSheet';
import { ShareSheet } from './ShareSheet';
import { TemplatesSheet } from './TemplatesSheet';
import type { ShareTarget } from './share';
import { useDomRoot } from '../../testing/domRoot.test-helper';

const dom = useDomRoot();

interface Shown {
  readonly text: string;
  readonly options: NoticeOptions | undefined;
}

/** A store with the project open, deps that keep every notice with its options, and a close counter. */
function setup(project: Project = sample()) {
  const base = editorWith(project);
  const notices: Shown[] = [];
  const deps: ActionDeps = { ...base.deps, toast: (text, options) => void notices.push({ text, options }) };
  const closed = { count: 0 };
  return { editor: base.editor, errors: base.toasts, deps, notices, closed, onClose: () => void closed.count++ };
}

const sized = (width: number, height: number): Project => {
  const p = sample();
  return { ...p, settings: { ...p.settings, width, height } };
};

function undoLabels(editor: ReturnType<typeof editorWith>['editor']): string[] {
  const labels: string[] = [];
  while (editor.get().canUndo) {
    labels.push(editor.get().undoLabel);
    act(() => editor.undo());
  }
  return labels;
}

const button = (text: string) => {
  const el = [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);
  if (!el) throw new Error(`no button ${text}`);
  return el;
};
const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const field = (label: string) => document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
const select = (label: string) => document.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
const chosen = (label: string) => {
  const s = select(label);
  return s.options[s.selectedIndex]?.textContent ?? '';
};

function type(el: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function pick(label: string, text: string) {
  const s = select(label);
  const index = [...s.options].findIndex((o) => o.textContent === text);
  if (index < 0) throw new Error(`no ${text} in ${label}`);
  act(() => {
    s.value = String(index);
    s.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

const alertText = () => document.querySelector('[role="alert"]')?.textContent ?? null;

describe('sequence settings sheet', () => {
  it.each([
    ['1081', '1080', null, 'Use even numbers, so every video format can encode it.'],
    ['2048', '858', '2.39', null],
    ['1920', '1080', '16:9', null],
    ['3840', '1600', '12:5', null],
    ['', '1080', '', 'Type a width and a height.'],
    ['8', '1080', '0.01', 'The smallest size is 16 by 16.'],
    ['10000', '1080', '9.26', 'The largest size is 8192 on either side.'],
  ])('%s × %s shows the aspect %s and the error %s', (w, h, aspect, error) => {
    const s = setup();
    dom.render(<SequenceSheet deps={s.deps} onClose={s.onClose} />);
    type(field('Width'), w);
    type(field('Height'), h);
    if (aspect !== null) expect(document.querySelector('[data-testid="aspect"]')!.textContent).toBe(aspect);
    expect(alertText()).toBe(error);
    expect(button('Apply').disabled).toBe(error !== null);
    click(button('Apply'));
    expect(s.closed.count).toBe(error === null ? 1 : 0);
  });

  it('shows the format of the typed size, sets the size from a format and swaps the sides', () => {
    const s = setup();
    dom.render(<SequenceSheet deps={s.deps} onClose={s.onClose} />);
    expect(chosen('Format')).toBe('Landscape 16:9');
    type(field('Width'), '1922');
    expect(chosen('Format')).toBe('Custom size');
    pick('Format', 'Portrait 4:5');
    expect([field('Width').value, field('Height').value]).toEqual(['1080', '1350']);
    click(button('Swap width and height'));
    expect([field('Width').value, field('Height').value]).toEqual(['1350', '1080']);
  });

  it('warns that clips move only when the rate differs from the project', () => {
    const s = setup();
    dom.render(<SequenceSheet deps={s.deps} onClose={s.onClose} />);
    const note = 'Clips move to the nearest frame of the new rate.';
    expect(chosen('Frame rate')).toBe('30 fps');
    expect(document.body.textContent).not.toContain(note);
    pick('Frame rate', '25 fps');
    expect(document.body.textContent).toContain(note);
    pick('Frame rate', '30 fps');
    expect(document.body.textContent).not.toContain(note);
  });

  it('applies size, rate, sound and background as one step and says so', () => {
    const s = setup();
    const before = s.editor.get().project!;
    dom.render(<SequenceSheet deps={s.deps} onClose={s.onClose} />);
    type(field('Width'), '2048');
    type(field('Height'), '858');
    pick('Frame rate', '23.976 fps');
    pick('Sound', '44.1 kHz');
    type(field('Background'), '#aabbcc');
    click(button('Apply'));
    const after = s.editor.get().project!;
    expect(after.settings).toMatchObject({ width: 2048, height: 858, presetId: 'custom', fps: { num: 24000, den: 1001 }, sampleRate: 44100, background: '#AABBCC' });
    expectSound(after);
    expect(s.notices.map((n) => n.text)).toEqual(['Sequence settings changed.']);
    expect(s.closed.count).toBe(1);
    expect(undoLabels(s.editor)).toEqual(['Sequence settings']);
    expect(s.editor.get().project).toBe(before);
  });

  it('closes without a step or a notice on Cancel, and on Apply when nothing changed', () => {
    const s = setup();
    dom.render(<SequenceSheet deps={s.deps} onClose={s.onClose} />);
    type(field('Width'), '1080');
    click(button('Cancel'));
    dom.render(<></>);
    dom.render(<SequenceSheet deps={s.deps} onClose={s.onClose} />);
    click(button('Apply'));
    expect(s.closed.count).toBe(2);
    expect(s.editor.get().canUndo).toBe(false);
    expect(s.notices).toEqual([]);
  });
});

describe('auto reframe sheet', () => {
  const target = (id: string) => document.querySelector<HTMLButtonElement>(`[data-target="${id}"]`)!;

  it('on a vertical project disables the vertical target and starts on the wide one', () => {
    const s = setup(sized(1080, 1920));
    dom.render(<ReframeSheet deps={s.deps} onClose={s.onClose} />);
    expect(target('9:16').disabled).toBe(true);
    expect(target('16:9').getAttribute('aria-checked')).toBe('true');
    expect(['1:1', '4:5', '16:9'].map((id) => target(id).disabled)).toEqual([false, false, false]);
    expect(document.body.textContent).toContain('It does not look for faces');
  });

  it('reframes in the chosen mode as one step with an undo in its notice', () => {
    const s = setup();
    const before = s.editor.get().project!;
    dom.render(<ReframeSheet deps={s.deps} onClose={s.onClose} />);
    expect(target('16:9').disabled).toBe(true);
    expect(target('9:16').getAttribute('aria-checked')).toBe('true');
    click(target('1:1'));
    click(button('Fit the whole picture'));
    click(button('Reframe'));
    const after = s.editor.get().project!;
    expect(after.settings).toMatchObject({ width: 1080, height: 1080, presetId: 'instagram-square' });
    expect(after.tracks.flatMap((t) => t.clips).find((c) => c.id === 'm1')!.transform.fit).toBe('fit');
    expect(s.closed.count).toBe(1);
    expect(s.notices.map((n) => [n.text, n.options?.action?.label])).toEqual([['Reframed to Square 1:1.', 'Undo']]);
    act(() => s.notices[0]!.options!.action!.run());
    expect(s.editor.get().project).toBe(before);
    act(() => s.editor.redo());
    expect(undoLabels(s.editor)).toEqual(['Reframe to 1:1']);
  });
});

describe('templates sheet', () => {
  const card = (id: string) => document.querySelector<HTMLButtonElement>(`[data-template="${id}"]`)!;
  const cards = () => [...document.querySelectorAll('[data-template]')].map((c) => c.getAttribute('data-template'));

  it('shows the templates of the chosen category', () => {
    const s = setup();
    dom.render(<TemplatesSheet deps={s.deps} onClose={s.onClose} />);
    expect(cards()).toEqual(['big-title', 'lower-third', 'kinetic-words', 'quote', 'countdown', 'location', 'chapter']);
    click(button('Intros'));
    expect(cards()).toEqual(['intro-bold', 'intro-clean', 'intro-episode']);
    click(button('Close'));
    expect(s.closed.count).toBe(1);
  });

  it.each([
    ['Titles', 'big-title', 2, ['BIG MOMENT']],
    ['Intros', 'intro-bold', 0, ['Colour', 'Summer in Porto', 'Line', 'A short film']],
  ])('in %s, %s lands at %i as one step and selects its first text or shape', (category, id, at, names) => {
    const s = setup();
    act(() => s.editor.setPlayhead(2));
    const before = s.editor.get().project!;
    dom.render(<TemplatesSheet deps={s.deps} onClose={s.onClose} />);
    click(button(category));
    const name = card(id).querySelector('.m-tcard__name')!.textContent!;
    click(card(id));
    const after = s.editor.get().project!;
    expectSound(after);
    const old = new Set(before.tracks.flatMap((t) => t.clips.map((c) => c.id)));
    const added = after.tracks.flatMap((t) => t.clips).filter((c) => !old.has(c.id));
    expect(added.map((c) => c.name).sort()).toEqual([...names].map((n) => (n === 'Colour' ? 'Background' : n)).sort());
    expect(Math.min(...added.map((c) => c.start))).toBeCloseTo(at, 6);
    const selected = added.find((c) => c.id === s.editor.get().selection[0]);
    expect(selected?.text ?? selected?.shape).toBeDefined();
    expect(s.notices.map((n) => [n.text, n.options?.action?.label])).toEqual([[`${name} added. Select any part to change it.`, 'Undo']]);
    expect(s.closed.count).toBe(1);
    expect(undoLabels(s.editor)).toEqual([`Template: ${name}`]);
    expect(s.editor.get().project).toBe(before);
  });
  it('takes the shape of a vertical template first, then places its steps and chapters, all in one step', () => {
    const s = setup();
    const before = s.editor.get().project!;
    act(() => s.editor.setPlayhead(4));
    dom.render(<TemplatesSheet deps={s.deps} onClose={s.onClose} />);
    click(button('Social'));
    click(card('social-steps'));
    const after = s.editor.get().project!;
    expect(after.settings).toMatchObject({ width: 1080, height: 1920, presetId: 'shorts' });
    const steps = after.tracks.flatMap((t) => t.clips).filter((c) => /^\d\. /.test(c.text?.text ?? '')).sort((a, b) => a.start - b.start);
    expect(steps.map((c) => [c.start, c.transform.y, c.text!.style.size])).toEqual([
      [3, 614, 64],
      [12, 614, 64],
      [21, 614, 64],
    ]);
    expect(after.markers.filter((m) => !before.markers.includes(m)).map((m) => [m.t, m.name, m.colour])).toEqual([
      [3, 'Step 1', 'blue'],
      [12, 'Step 2', 'blue'],
      [21, 'Step 3', 'blue'],
    ]);
    expectSound(after);
    expect(undoLabels(s.editor)).toEqual(['Template: Three steps']);
    expect(s.editor.get().project!.settings).toMatchObject({ width: 1920, height: 1080 });
  });
});

describe('share sheet', () => {
  function open(project: Project) {
    const exported: ShareTarget[] = [];
    const closed = { count: 0 };
    dom.render(<ShareSheet project={project} onClose={() => void closed.count++} onExport={(t) => void exported.push(t)} />);
    return { exported, closed };
  }
  const card = (id: string) => document.querySelector<HTMLButtonElement>(`[data-target="${id}"]`)!;
  const footer = () => document.querySelector('.m-sheet__foot')!.textContent;

  it('starts on the first place of the project shape and hands the chosen one to the export', () => {
    const s = open(sized(1080, 1920));
    expect(card('tiktok').getAttribute('aria-checked')).toBe('true');
    expect(card('tiktok').textContent).toContain('Vertical');
    expect(card('youtube').textContent).toContain('Widescreen');
    expect(footer()).toContain('1080×1920, H264');
    click(card('youtube'));
    expect(footer()).toContain('1920×1080, H264');
    click(button('Export for YouTube'));
    expect(s.exported.map((t) => t.id)).toEqual(['youtube']);
    expect(s.closed.count).toBe(1);
  });

  it('goes on at once on a double click', () => {
    const s = open(sample());
    expect(card('youtube').getAttribute('aria-checked')).toBe('true');
    act(() => void card('linkedin').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(s.exported.map((t) => t.id)).toEqual(['linkedin']);
  });
});
