// @vitest-environment happy-dom
// The scopes as the editor puts them together: the panel in the colour layout, the luma overlay
// over the viewer, and the master meters beside the timeline.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { forgetMenuSent } from '../commands/menu';
import { Editor } from '../editor/Editor';
import { closeContextMenu } from '../kit/overlays';
import type { FrameRenderer } from '../preview/viewer/contracts';
import { Root } from '../root/Root';
import { testApp } from '../root/testing';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  closeContextMenu();
  forgetMenuSent();
  vi.restoreAllMocks();
});

const dom = useDomRoot();

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);

describe('scopes in the editor', () => {
  it('puts the Scopes panel in the colour layout, the luma overlay over the viewer on request and the meters beside the timeline', async () => {
    const reads: [number, number][] = [];
    const renderer: FrameRenderer = {
      fps: 30,
      waiting: 0,
      inexact: 0,
      resize: () => undefined,
      build: () => ({}),
      render: vi.fn(),
      readSmall: (w, h) => {
        reads.push([w, h]);
        return new Uint8Array(w * h * 4).fill(255);
      },
      dispose: () => undefined,
    };
    const t = testApp();
    const Screen = (p: { app: typeof t.app }) => <Editor app={p.app} renderer={() => renderer} />;
    dom.render(<Root app={t.app} editor={Screen} />);
    act(() => t.app.files.create({ name: 'Trip', width: 1920, height: 1080, workspace: 'zaviduv' }));
    act(() => t.app.layout.choosePreset('colour'));
    await act(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
    expect($('.m-editor__left .m-scopes')).not.toBeNull();
    expect($('.m-editor__timeline .m-timeline-meters [title="Audio levels"]')).not.toBeNull();
    // Nothing has been drawn yet, so the panel has nothing to read.
    expect(reads).toEqual([]);

    act(() => t.app.editor.setView({ scopes: true }));
    expect($('.m-editor__viewer .m-luma')?.getAttribute('aria-label')).toBe('Luma');
    act(() => t.app.editor.setView({ monitor: 'source' }));
    expect($('.m-editor__viewer .m-luma')).toBeNull();
  });
});
