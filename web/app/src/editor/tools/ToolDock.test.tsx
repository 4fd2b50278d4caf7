// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { editorWith } from '../fixtures.test-helper';
import { DrawerFrame, ToolDock } from './ToolDock';
import { useDomRoot } from '../../testing/domRoot.test-helper';

const dom = useDomRoot();

const click = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true })));

describe('tool dock', () => {
  it('lists the ten tools with their names and hints', () => {
    const { editor } = editorWith();
    dom.render(<ToolDock editor={editor} />);
    expect([...dom.host.querySelectorAll('[data-tool]')].map((b) => [b.getAttribute('data-tool'), b.textContent, b.getAttribute('data-tooltip')])).toEqual([
      ['media', 'Media', 'Your clips, Photos and free stock'],
      ['text', 'Text', 'Titles and captions in your style'],
      ['stickers', 'Stickers', 'Arrows, badges and reactions'],
      ['effects', 'Effects', 'Glow, blur, retro and more'],
      ['transitions', 'Transitions', 'Between two clips'],
      ['music', 'Music', 'Free music and your own sound'],
      ['filters', 'Filters', 'One-tap looks'],
      ['beat', 'Beat sync', 'Cut your clips to the music'],
      ['captions', 'Captions', 'From a subtitle file'],
      ['adjust', 'Adjust', 'Light, colour, speed and sound'],
    ]);
  });

  it('opens a tool’s drawer, closes it on a second press, and marks the open one', () => {
    const { editor } = editorWith();
    dom.render(<ToolDock editor={editor} />);
    expect(editor.get().dockTool).toBe('media');
    expect(dom.host.querySelector('[data-tool="media"]')!.getAttribute('aria-pressed')).toBe('true');
    click(dom.host.querySelector('[data-tool="beat"]')!);
    expect(editor.get().dockTool).toBe('beat');
    expect(dom.host.querySelector('[data-tool="media"]')!.getAttribute('aria-pressed')).toBe('false');
    click(dom.host.querySelector('[data-tool="beat"]')!);
    expect(editor.get().dockTool).toBe('');
  });

  it('heads a drawer with the tool’s name and a Close button', () => {
    const { editor } = editorWith();
    act(() => editor.setView({ dockTool: 'adjust' }));
    dom.render(<DrawerFrame editor={editor} tool="adjust"><p>body</p></DrawerFrame>);
    expect(dom.host.querySelector('h2')!.textContent).toBe('Adjust');
    expect(dom.host.querySelector('.m-tooldrawer__body')!.textContent).toBe('body');
    click(dom.host.querySelector('button[aria-label="Close"]')!);
    expect(editor.get().dockTool).toBe('');
  });
});
