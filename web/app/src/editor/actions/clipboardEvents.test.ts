// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { installClipboardEvents } from './clipboard';

function setup(fields: { readonly project?: boolean; readonly recent?: readonly string[] } = {}) {
  const ran: string[] = [];
  const stop = installClipboardEvents(document, {
    hasProject: () => fields.project ?? true,
    ranRecently: (word) => (fields.recent ?? []).includes(word),
    copy: () => void ran.push('copy'),
    cut: () => void ran.push('cut'),
    paste: () => void ran.push('paste'),
  });
  const fire = (type: string, target: EventTarget = document.body) => {
    const e = new Event(type, { bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  return { ran, stop, fire };
}

describe('page clipboard events', () => {
  it('reach the clip clipboard and keep the page from acting on them', () => {
    const { ran, fire, stop } = setup();
    expect([fire('copy'), fire('cut'), fire('paste')]).toEqual([true, true, true]);
    expect(ran).toEqual(['copy', 'cut', 'paste']);
    stop();
    fire('copy');
    expect(ran).toHaveLength(3);
  });

  it.each([
    ['inside a text field', {}, 'input'],
    ['without a project', { project: false }, null],
    ['right after the same shortcut ran', { recent: ['copy'] }, null],
  ] as const)('are left to the page %s', (_, fields, element) => {
    const { ran, fire, stop } = setup(fields);
    const target = element ? document.body.appendChild(document.createElement(element)) : document.body;
    expect(fire('copy', target)).toBe(false);
    expect(ran).toEqual([]);
    stop();
    document.body.innerHTML = '';
  });
});
