// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import type { Call } from '../backend/testing';
import { editorWith, memoryStorage } from '../editor/fixtures.test-helper';
import { createPreferences } from '../store/prefs';
import { ExportDialog, type ExportDialogDeps } from './ExportDialog';
import { createRunStore } from './run';
import { blankPainter, exportBackend, videoProject } from './testing';
import { useDomRoot } from '../testing/domRoot.test-helper';

const dom = useDomRoot();

const button = (text: string, within = 'body') => [...document.querySelectorAll<HTMLButtonElement>(`${within} button`)].find((b) => b.textContent?.startsWith(text));
const title = () => document.querySelector('.m-sheet__title')?.textContent;
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function open(answer: (call: Call) => unknown = () => undefined, project = videoProject(3)) {
  const { editor } = editorWith({ ...project, settings: { ...project.settings, presetId: 'youtube-1080' } });
  const fake = exportBackend(answer);
  const prefs = createPreferences(memoryStorage(), () => undefined);
  prefs.set('revealAfterExport', false);
  const deps: ExportDialogDeps = { backend: fake.backend, editor, prefs, toast: () => undefined, painter: blankPainter, now: () => 1700000000000, runs: createRunStore() };
  let closed = 0;
  const show = () => dom.render(<ExportDialog key={closed} deps={deps} onClose={() => closed++} />);
  show();
  await flush();
  return { ...fake, editor, deps, show, closed: () => closed };
}

describe('the export dialog', () => {
  it('opens on the project preset and turns Custom when a setting changes', async () => {
    await open();
    expect(title()).toBe('YouTube 1080p');
    expect(document.body.textContent).toContain('1920×1080 · 10 fps · H.264');
    expect(document.body.textContent).toContain('About ');
    expect(document.querySelector('[aria-label="Custom settings"]')).toBeNull();
    act(() => button('Custom')!.click());
    expect(title()).toBe('Custom');
    expect(document.querySelector('[aria-label="Custom settings"]')).not.toBeNull();
    act(() => button('TikTok')!.click());
    expect(title()).toBe('TikTok');
    expect(document.body.textContent).toContain('This is a different shape from your project');
    // The custom settings stay open; a new width there makes the preset Custom.
    const width = document.querySelector<HTMLInputElement>('input[aria-label="W"]')!;
    act(() => {
      width.focus();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(width, '721');
      width.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => width.blur());
    expect(title()).toBe('Custom');
    expect(document.body.textContent).toContain('722×1920');
  });

  it('offers the In to Out range and shows its length when it is on', async () => {
    const d = await open();
    const figures = () => document.querySelector('.m-export__figures')!.textContent;
    expect(figures()).toContain('3.0s');
    expect(document.body.textContent).not.toContain('Only In to Out');
    act(() => d.editor.setView({ inPoint: 0.5, outPoint: 2 }));
    const range = [...document.querySelectorAll<HTMLInputElement>('input[role="switch"]')].find((i) => i.closest('label')!.textContent!.startsWith('Only In to Out (1.5s)'))!;
    act(() => range.click());
    expect(figures()).toContain('1.5s');
  });

  it('exports, shows the ring while encoding and the file when done', async () => {
    let finish!: (path: string) => void;
    const d = await open((c) => (c.command === 'start_export' ? new Promise((r) => (finish = r)) : undefined));
    act(() => button('Export')!.click());
    await flush();
    await flush();
    const start = d.calls.find((c) => c.command === 'start_export')!;
    expect((start.args as { jobId: string }).jobId).toBe('1700000000000');
    act(() => d.emit('export-progress', { jobId: '1700000000000', fraction: 0.5, outTime: 1, speed: 2, eta: 30 }));
    expect(title()).toBe('Exporting Holiday');
    expect(document.querySelector('[role="progressbar"]')!.textContent).toBe('54%');
    expect(document.body.textContent).toContain('About 30 seconds left · 2.0x');
    // Closed and opened again, the dialog shows the run that carries on and starts no other.
    act(() => button('Keep editing')!.click());
    d.show();
    expect(title()).toBe('Exporting Holiday');
    act(() => button('Cancel')!.click());
    expect(d.calls.at(-1)).toEqual({ command: 'cancel_job', args: { id: 'export:1700000000000' } });
    expect(button('Cancelling')!.disabled).toBe(true);
    await act(async () => finish('/home/u/Videos/Holiday.mp4'));
    await flush();
    expect(title()).toBe('Exported');
    expect(document.body.textContent).toContain('Holiday.mp4');
  });

  it('says first what happens to the captions, and burns them when the switch is on', async () => {
    const cues = [{ id: 'q1', start: 0, end: 1, text: 'Hello' }, { id: 'q2', start: 1, end: 2, text: 'there' }];
    const track = { id: 'ct', name: 'Captions', language: 'en', burnIn: false, style: {} as never, position: 0.85, captions: cues };
    const d = await open((c) => (c.command === 'start_export' ? '/home/u/Videos/Holiday.mp4' : undefined), { ...videoProject(3), captions: [track] });
    const section = document.querySelector('.m-export__captions')!;
    // Above the preset cards, where it is seen without scrolling.
    expect(section.compareDocumentPosition(document.querySelector('.m-export__group')!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(section.textContent).toContain('This project has captions. They are left out of this video.');
    act(() => section.querySelector<HTMLInputElement>('input[role="switch"]')!.click());
    expect(section.textContent).toContain('2 captions are drawn into the picture.');
    act(() => button('Export')!.click());
    for (let i = 0; i < 5; i++) await flush();
    const written = d.calls.filter((c) => c.command === 'write_overlay_png').map((c) => JSON.stringify(c.headers));
    expect(written.filter((w) => w.includes('cap-q'))).toHaveLength(2);
    // The choice stays with the project: the next export starts with the captions burnt in, and
    // turning them off there is remembered the same way.
    const burnSwitch = () => document.querySelector('.m-export__captions')!.querySelector<HTMLInputElement>('input[role="switch"]')!;
    const again = async () => {
      act(() => button('Done')!.click());
      d.deps.runs.set(null);
      dom.render(<div />);
      d.show();
      await flush();
    };
    await again();
    expect(title()).toBe('YouTube 1080p');
    expect(burnSwitch().checked).toBe(true);
    expect(d.editor.get().project!.captions[0]!.burnIn).toBe(true);
    act(() => burnSwitch().click());
    dom.render(<div />);
    d.show();
    await flush();
    expect(burnSwitch().checked).toBe(false);
  });

  it('opened again after a run that ended while it was closed, shows the settings', async () => {
    let finish!: (path: string) => void;
    const d = await open((c) => (c.command === 'start_export' ? new Promise((r) => (finish = r)) : undefined));
    act(() => button('Export')!.click());
    await flush();
    await flush();
    act(() => button('Keep editing')!.click());
    dom.render(<div />);
    await act(async () => finish('/home/u/Videos/Holiday.mp4'));
    await flush();
    d.show();
    expect(title()).toBe('YouTube 1080p');
  });

  it('offers the set-up platforms to publish to, and opens publishing with the written file', async () => {
    const d = await open((c) => (c.command === 'start_export' ? '/home/u/Videos/Holiday.mp4' : undefined));
    const published: [string, readonly string[]][] = [];
    const deps: ExportDialogDeps = {
      ...d.deps,
      providers: async () => [
        { platform: 'youtube', name: 'YouTube', configured: true },
        { platform: 'tiktok', name: 'TikTok', configured: true },
        { platform: 'x', name: 'X', configured: false },
      ],
      publish: (file, platforms) => void published.push([file, platforms]),
    };
    let closed = 0;
    dom.render(<ExportDialog deps={deps} onClose={() => closed++} />);
    await flush();
    const chips = [...document.querySelectorAll('[aria-label="Then publish to"] button')];
    expect(chips.map((c) => c.textContent)).toEqual(['YouTube', 'TikTok']);
    expect(chips[1]!.getAttribute('data-tooltip')).toBe('Choose the TikTok account and words after the export');
    act(() => button('TikTok', '[aria-label="Then publish to"]')!.click());
    act(() => button('Export and publish')!.click());
    await flush();
    await flush();
    expect(title()).toBe('Exported');
    expect(published).toEqual([['/home/u/Videos/Holiday.mp4', ['tiktok']]]);
    act(() => button('Publish')!.click());
    expect(published[1]).toEqual(['/home/u/Videos/Holiday.mp4', []]);
    expect(closed).toBe(1);
  });

  it('says publishing is not set up when no platform is', async () => {
    const d = await open();
    dom.render(<ExportDialog deps={{ ...d.deps, providers: async () => [{ platform: 'x', name: 'X', configured: false }], publish: () => undefined }} onClose={() => undefined} />);
    await flush();
    expect(document.querySelector('[aria-label="Then publish to"]')!.textContent).toContain("Publishing isn't set up in this build yet.");
    expect(button('Export')!.textContent).toBe('Export');
  });

  it('shows a refusal in the failed view and goes back to the settings', async () => {
    const d = await open((c) => (c.command === 'start_export' ? Promise.reject({ code: 'ffmpeg', message: 'ffmpeg stopped.' }) : undefined));
    act(() => button('Export')!.click());
    await flush();
    await flush();
    expect(title()).toBe('Export stopped');
    expect(document.querySelector('[role="alert"]')!.textContent).toBe('ffmpeg stopped.');
    act(() => button('Try again')!.click());
    expect(title()).toBe('YouTube 1080p');
    act(() => button('Export')!.click());
    await flush();
    await flush();
    act(() => button('Close')!.click());
    expect(d.closed()).toBe(1);
    expect(d.deps.runs.get()).toBeNull();
  });
});
