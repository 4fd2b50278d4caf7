// @vitest-environment happy-dom
import { act, useState, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { IconButton, List, NumberField, SearchField, Segmented, Slider, Switch } from './controls';
import { NoticeHost } from './hosts';
import { createNotices } from './notices';
import { Menu, Sheet } from './overlays';
import type { MenuEntry } from './menu';
import { manualTimers } from './testing';
import { useDomRoot } from '../testing/domRoot.test-helper';

const dom = useDomRoot();

function render(node: ReactNode) {
  dom.render(node);
}

function key(target: EventTarget, key: string, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector)!;

function SliderHarness(props: { onCommit: (v: number) => void; start?: number }) {
  const [value, setValue] = useState(props.start ?? 0.5);
  return <Slider label="Opacity" value={value} min={0} max={1} reset={1} onChange={setValue} onCommit={props.onCommit} />;
}

describe('slider', () => {
  it('Shift+Right from 0.5 gives 0.6, commits it, and does not pass the key on', () => {
    const commits: number[] = [];
    const outer = vi.fn();
    document.addEventListener('keydown', outer);
    render(<SliderHarness onCommit={(v) => commits.push(v)} />);
    const track = $('[role="slider"]');
    const event = key(track, 'ArrowRight', { shiftKey: true });
    expect(track.getAttribute('aria-valuenow')).toBe('0.6');
    expect($('.m-slider__value').textContent).toBe('0.60');
    expect(commits).toEqual([0.6]);
    expect(event.defaultPrevented).toBe(true);
    expect(outer).not.toHaveBeenCalled();
    document.removeEventListener('keydown', outer);
  });

  it('a double click on the track or the label returns to the reset value and commits', () => {
    const commits: number[] = [];
    render(<SliderHarness onCommit={(v) => commits.push(v)} />);
    act(() => {
      $('[role="slider"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    });
    expect($('[role="slider"]').getAttribute('aria-valuenow')).toBe('1');
    key($('[role="slider"]'), 'ArrowLeft');
    act(() => {
      $('.m-slider__label').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    });
    expect(commits).toEqual([1, 0.99, 1]);
  });

  it.each([
    [0.5, true],
    [0.996, false],
    [1, false],
  ])('at %d the label is marked changed: %s', (start, changed) => {
    render(<SliderHarness start={start} onCommit={() => undefined} />);
    expect($('.m-slider__label').classList.contains('m-changed')).toBe(changed);
    expect($('.m-slider__label').getAttribute('data-tooltip')).toBe('Double-click to reset');
  });

  it('keyframe buttons: previous and next are disabled without callbacks; the middle one adds or removes', () => {
    const toggle = vi.fn();
    render(<Slider label="Scale" value={1} min={0} max={2} onChange={() => undefined} keyframes={{ here: false, onToggle: toggle, onNext: () => undefined }} />);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('.m-slider__keys button')];
    expect(buttons.map((b) => [b.getAttribute('aria-label'), b.disabled])).toEqual([
      ['Previous keyframe', true],
      ['Add keyframe', false],
      ['Next keyframe', false],
    ]);
    act(() => buttons[1]!.click());
    expect(toggle).toHaveBeenCalledOnce();
    render(<Slider label="Scale" value={1} min={0} max={2} onChange={() => undefined} keyframes={{ here: true, onToggle: toggle }} />);
    expect($('.m-slider__keys button:nth-child(2)').getAttribute('aria-label')).toBe('Remove keyframe');
  });
});

function FieldHarness({ step, start = 3, changes }: { step: number; start?: number; changes: number[] }) {
  const [value, setValue] = useState(start);
  return (
    <NumberField
      label="X"
      value={value}
      step={step}
      min={0}
      max={100}
      onChange={(v) => {
        changes.push(v);
        setValue(v);
      }}
    />
  );
}

function type(input: HTMLInputElement, text: string) {
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('number field', () => {
  it.each([
    [0.25, '3.00'],
    [1, '3'],
    [0.5, '3.0'],
  ])('with step %d shows %s', (step, shown) => {
    render(<FieldHarness step={step} changes={[]} />);
    expect($<HTMLInputElement>('input').value).toBe(shown);
  });

  it.each<[string, string, string | null, number[], string]>([
    ['a number is taken when the field loses focus', '7.5', null, [7.5], '7.50'],
    ['a non-number keeps the old value', 'abc', null, [], '3.00'],
    ['a number above the maximum is held to it', '250', null, [100], '100.00'],
    ['Escape drops the pending text', '9', 'Escape', [], '3.00'],
    ['Enter takes the text and leaves the field', '8', 'Enter', [8], '8.00'],
  ])('%s', (_name, text, press, changes, shown) => {
    const seen: number[] = [];
    render(<FieldHarness step={0.25} changes={seen} />);
    const input = $<HTMLInputElement>('input');
    act(() => input.focus());
    type(input, text);
    if (press) key(input, press);
    act(() => input.blur());
    expect(seen).toEqual(changes);
    expect(input.value).toBe(shown);
  });

  it('keys typed in the field are not passed on', () => {
    const outer = vi.fn();
    render(
      <div onKeyDown={outer}>
        <FieldHarness step={1} changes={[]} />
      </div>,
    );
    key($('input'), 's');
    expect(outer).not.toHaveBeenCalled();
  });
});

describe('menu', () => {
  function items(log: string[]): MenuEntry[] {
    return [
      { label: 'Cut', shortcut: 'Ctrl+X', onSelect: () => log.push('cut') },
      { label: 'Copy', checked: true, onSelect: () => log.push('copy') },
      'gap',
      { label: 'Delete', danger: true, onSelect: () => log.push('delete') },
      { label: 'Paste', disabled: true, onSelect: () => log.push('paste') },
    ];
  }

  it('opens on its first item with real focus; Down wraps from the item before a disabled last item to the first; Enter closes, then runs', () => {
    const log: string[] = [];
    const close = () => log.push('close');
    render(<Menu items={items(log)} anchor={{ x: 10, y: 10 }} onClose={close} />);
    const focused = () => document.querySelector('.m-menu__item.m-focused')?.textContent;
    expect(focused()).toContain('Cut');
    expect(document.activeElement?.textContent).toContain('Cut');
    key(document.body, 'ArrowDown');
    key(document.body, 'ArrowDown');
    expect(focused()).toContain('Delete');
    key(document.body, 'ArrowDown');
    expect(focused()).toContain('Cut');
    key(document.body, 'ArrowUp');
    expect(focused()).toContain('Delete');
    expect(document.activeElement?.textContent).toContain('Delete');
    const enter = key(document.body, 'Enter');
    expect(enter.defaultPrevented).toBe(true);
    expect(log).toEqual(['close', 'delete']);
  });

  it('Escape closes it and is taken before anything else', () => {
    const close = vi.fn();
    const outer = vi.fn();
    window.addEventListener('keydown', outer);
    render(<Menu items={items([])} anchor={{ x: 10, y: 10 }} onClose={close} />);
    key(document.body, 'Escape');
    expect(close).toHaveBeenCalledOnce();
    expect(outer).not.toHaveBeenCalled();
    window.removeEventListener('keydown', outer);
  });

  it('a checked item shows a check, a shortcut is shown, a disabled item does nothing when clicked', () => {
    const log: string[] = [];
    render(<Menu items={items(log)} anchor={{ x: 10, y: 10 }} onClose={() => log.push('close')} />);
    const rows = [...document.querySelectorAll<HTMLElement>('.m-menu__item')];
    expect(rows[1]!.querySelector('[data-icon="check"]')).not.toBeNull();
    expect(rows[0]!.querySelector('kbd')?.textContent).toBe('Ctrl+X');
    expect(rows[2]!.classList.contains('m-danger')).toBe(true);
    act(() => rows[3]!.click());
    expect(log).toEqual([]);
  });
});

describe('sheet', () => {
  it.each<[string, (scrim: HTMLElement, dialog: HTMLElement) => void, boolean]>([
    ['Escape closes it', () => key(document.body, 'Escape'), true],
    ['a press on the scrim closes it', (scrim) => act(() => void scrim.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))), true],
    ['a press inside the dialog does not', (_s, dialog) => act(() => void dialog.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))), false],
    ['the close button closes it', () => act(() => $<HTMLButtonElement>('.m-sheet__close').click()), true],
  ])('%s', (_name, act_, closes) => {
    const close = vi.fn();
    render(
      <Sheet label="Export" title="Export" onClose={close}>
        <p>Body</p>
      </Sheet>,
    );
    act_($('.m-scrim'), $('[role="dialog"]'));
    expect(close).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  it('without a close callback it has no close button and ignores Escape', () => {
    render(
      <Sheet label="Working">
        <p>Body</p>
      </Sheet>,
    );
    expect(document.querySelector('.m-sheet__close')).toBeNull();
    const event = key(document.body, 'Escape');
    expect(event.defaultPrevented).toBe(true);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    expect($('[role="dialog"]').getAttribute('aria-label')).toBe('Working');
  });

  it('the close button carries the tooltip "Close" and the key "Esc"', () => {
    render(
      <Sheet label="Export" onClose={() => undefined}>
        x
      </Sheet>,
    );
    const button = $('.m-sheet__close');
    expect(button.getAttribute('data-tooltip')).toBe('Close');
    expect(button.getAttribute('data-kbd')).toBe('Esc');
  });
});

describe('small controls', () => {
  it('an icon button splits its key hint from its label', () => {
    render(<IconButton label="Split (S)" icon="split" active />);
    const button = $('button');
    expect(button.getAttribute('aria-label')).toBe('Split');
    expect(button.getAttribute('data-tooltip')).toBe('Split');
    expect(button.getAttribute('data-kbd')).toBe('S');
    expect(button.getAttribute('aria-pressed')).toBe('true');
  });

  it('a segmented choice marks the selected option and tells the thumb where it sits', () => {
    const chosen: string[] = [];
    render(
      <Segmented
        options={[
          { value: 'a', label: 'Fit' },
          { value: 'b', icon: 'grid', title: 'Grid' },
          { value: 'c', label: 'Fill' },
        ]}
        value="c"
        onChange={(v) => chosen.push(v)}
      />,
    );
    const group = $('[role="radiogroup"]');
    expect(group.style.getPropertyValue('--m-seg-count')).toBe('3');
    expect(group.style.getPropertyValue('--m-seg-index')).toBe('2');
    const radios = [...document.querySelectorAll('[role="radio"]')];
    expect(radios.map((r) => r.getAttribute('aria-checked'))).toEqual(['false', 'false', 'true']);
    expect(radios[1]!.getAttribute('data-tooltip')).toBe('Grid');
    expect(radios[0]!.getAttribute('data-tooltip')).toBeNull();
    act(() => (radios[1] as HTMLElement).click());
    expect(chosen).toEqual(['b']);
    // The arrows choose the next option round the ends, and focus goes with the choice.
    (radios[2] as HTMLElement).focus();
    key(radios[2]!, 'ArrowRight');
    expect(chosen).toEqual(['b', 'a']);
    expect(document.activeElement).toBe(radios[0]);
  });

  it('a switch reports the new state', () => {
    const seen: boolean[] = [];
    render(<Switch checked={false} label="Notify me when an export finishes" onChange={(v) => seen.push(v)} />);
    act(() => $<HTMLInputElement>('input[role="switch"]').click());
    expect(seen).toEqual([true]);
  });

  it('a list gives the chosen value back in its own type', () => {
    const seen: (number | string)[] = [];
    render(
      <List<number | string>
        options={[
          { value: 24, label: '24 fps' },
          { value: '30', label: '30 (text)' },
        ]}
        value={24}
        onChange={(v) => seen.push(v)}
      />,
    );
    const select = $<HTMLSelectElement>('select');
    act(() => {
      select.value = '1';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    act(() => {
      select.value = '0';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(seen).toEqual(['30', 24]);
  });

  it('a search field clears with Escape and with its Clear button, and keeps its keys', () => {
    const seen: string[] = [];
    const outer = vi.fn();
    render(
      <div onKeyDown={outer}>
        <SearchField value="cat" onChange={(v) => seen.push(v)} />
      </div>,
    );
    expect($<HTMLInputElement>('input').placeholder).toBe('Search');
    key($('input'), 'Escape');
    act(() => $<HTMLButtonElement>('button[aria-label="Clear"]').click());
    expect(seen).toEqual(['', '']);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe('notice host', () => {
  it('shows each notice with its icon, text and action in a polite live region', () => {
    const clock = manualTimers();
    const list = createNotices(clock.timers);
    const retried = vi.fn();
    render(<NoticeHost list={list} />);
    act(() => {
      list.toast('Exported');
      list.toast('That file is missing.', { tone: 'error', action: { label: 'Retry', run: retried } });
    });
    expect($('.m-notices').getAttribute('aria-live')).toBe('polite');
    const shown = [...document.querySelectorAll('.m-notice')];
    expect(shown.map((n) => [n.querySelector('[data-icon]')?.getAttribute('data-icon'), n.textContent])).toEqual([
      ['info', 'Exported'],
      ['warning', 'That file is missing.Retry'],
    ]);
    act(() => $<HTMLButtonElement>('.m-notice__action').click());
    expect(retried).toHaveBeenCalledOnce();
    expect(document.querySelectorAll('.m-notice')).toHaveLength(1);
  });
});

describe('pointer gestures', () => {
  const box = (left: number, width: number) =>
    ({ left, width, top: 0, height: 18, right: left + width, bottom: 18, x: left, y: 0, toJSON: () => ({}) }) as DOMRect;

  it('pressing the slider track sets the value where it was pressed, moving keeps setting it, releasing commits once', () => {
    const changes: number[] = [];
    const commits: number[] = [];
    function Harness() {
      const [value, setValue] = useState(0.5);
      return (
        <Slider
          label="Mix"
          value={value}
          min={0}
          max={1}
          onChange={(v) => {
            changes.push(v);
            setValue(v);
          }}
          onCommit={(v) => commits.push(v)}
        />
      );
    }
    render(<Harness />);
    const track = $('[role="slider"]');
    track.getBoundingClientRect = () => box(100, 200);
    const pointer = (type: string, clientX: number) =>
      act(() => void track.dispatchEvent(new PointerEvent(type, { clientX, button: 0, pointerId: 1, bubbles: true })));
    pointer('pointerdown', 150);
    pointer('pointermove', 250);
    pointer('pointermove', 400);
    expect(commits).toEqual([]);
    pointer('pointerup', 400);
    pointer('pointermove', 120);
    expect(changes).toEqual([0.25, 0.75, 1]);
    expect(commits).toEqual([1]);
    expect(track.getAttribute('aria-valuenow')).toBe('1');
  });

  it('dragging a number field label sideways changes the value by the step for every two pixels', () => {
    const seen: number[] = [];
    render(<FieldHarness step={0.5} start={10} changes={seen} />);
    const label = $('.m-number__label');
    const pointer = (type: string, clientX: number) =>
      act(() => void label.dispatchEvent(new PointerEvent(type, { clientX, button: 0, pointerId: 1, bubbles: true })));
    pointer('pointerdown', 100);
    pointer('pointermove', 101);
    pointer('pointermove', 106);
    pointer('pointermove', 90);
    pointer('pointerup', 90);
    pointer('pointermove', 200);
    expect(seen).toEqual([11.5, 7.5]);
    expect(label.getAttribute('data-tooltip')).toBe('Drag to change');
  });

  it('hovering a menu item focuses it; a disabled item takes no focus', () => {
    render(
      <Menu
        items={[
          { label: 'One', onSelect: () => undefined },
          { label: 'Two', disabled: true, onSelect: () => undefined },
        ]}
        anchor={{ x: 0, y: 0 }}
        onClose={() => undefined}
      />,
    );
    const rows = [...document.querySelectorAll<HTMLElement>('.m-menu__item')];
    act(() => void rows[0]!.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })));
    expect(rows[0]!.classList.contains('m-focused')).toBe(true);
    act(() => void rows[1]!.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })));
    expect(rows[1]!.classList.contains('m-focused')).toBe(false);
  });
});
