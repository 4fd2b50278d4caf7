// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import type { Project } from '@mirvane/engine';
import { createBackend } from '../../backend/facade';
import { fakeTransport, type Call } from '../../backend/testing';
import { asset, editorWith, sample, track } from '../fixtures.test-helper';
import { LinkImportSheet, ManagementSheet, RelinkSheet } from './Sheets';
import { useDomRoot } from '../../testing/domRoot.test-helper';

const dom = useDomRoot();

const project = (): Project => ({ ...sample(), assets: [asset({ id: 'gone', name: 'beach.mp4', hash: 'hb' }), asset({ id: 'pic', kind: 'image', duration: 0 })], tracks: [track('Main', 'video', [], { main: true })] });
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text);
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

function setup(answer: (call: Call) => unknown) {
  const t = editorWith(project());
  const fake = fakeTransport(answer);
  return { ...t, fake, deps: { ...t.deps, backend: createBackend(fake.transport, { mediaBase: null }) } };
}

describe('sheets', () => {
  it('the relink sheet names the file and shows a refusal in place', async () => {
    const s = setup((call) => (call.command === 'pick_relink' ? '/x.wav' : [{ ok: { path: '/x.wav', name: 'x.wav', kind: 'audio', hash: 'hx', size: 1, duration: 1, hasAudio: true } }]));
    let closed = 0;
    dom.render(<RelinkSheet deps={s.deps} assetId="gone" onClose={() => void closed++} />);
    expect(document.querySelector('.m-sheet__title')!.textContent).toBe("Mirvane can't find beach.mp4.");
    act(() => button('Find it')!.click());
    await flush();
    expect(document.querySelector('[role="alert"]')!.textContent).toBe('That is a sound file, not a video.');
    expect(closed).toBe(0);
  });

  it('a stopped link download shows no error; Stop sends the job id', async () => {
    let fail: (e: unknown) => void = () => undefined;
    const s = setup((call) => (call.command === 'link_download' ? new Promise((_, reject) => (fail = reject)) : true));
    dom.render(<LinkImportSheet deps={s.deps} onClose={() => undefined} now={() => 35} />);
    expect(button('Import')!.disabled).toBe(true);
    const field = document.querySelector<HTMLInputElement>('input[type="url"]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, 'https://example.com/a.mp4');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => button('Import')!.click());
    await flush();
    expect(document.querySelector('.m-link-progress')!.textContent).toContain('Starting');
    act(() => button('Stop')!.click());
    expect(s.fake.calls.find((c) => c.command === 'cancel_job')!.args).toEqual({ id: 'download:link-z' });
    fail({ code: 'cancelled', message: 'Download cancelled.' });
    await flush();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(button('Import')).toBeDefined();
  });

  it('media management lists missing files with a way to find them', () => {
    const s = setup(() => null);
    act(() => s.editor.setView({ missing: ['gone'] }));
    const found: string[] = [];
    dom.render(<ManagementSheet deps={s.deps} onClose={() => undefined} onFind={(id) => void found.push(id)} />);
    expect(button('All optimised')).toBeDefined();
    act(() => button('Find file')!.click());
    expect(found).toEqual(['gone']);
    expect([...document.querySelectorAll('.m-manage__row .m-tag')].map((e) => e.textContent)).toEqual(['Original']);
  });
});
