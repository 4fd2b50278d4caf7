// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { ConvertJobIn, ConvertJobView, MediaInfoReport } from '../backend/types';
import { Root } from '../root/Root';
import { testApp } from '../root/testing';
import { ConvertScreen, converterFor } from './ConvertScreen';
import { infoSheet } from './InfoSheet';
import { ALL_CAPS } from './testing';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  infoSheet.set(null);
});

const dom = useDomRoot();

const flush = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
const click = async (el: Element | undefined) => {
  expect(el).toBeDefined();
  await act(async () => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 })));
  await flush();
};

const REPORT: MediaInfoReport = {
  probe: {
    format: { format_name: 'mov,mp4,m4a,3gp,3g2,mj2', duration: '12.5', bit_rate: '4000000' },
    streams: [
      { index: 0, codec_type: 'video', codec_name: 'h264', width: 1280, height: 720, pix_fmt: 'yuv420p', avg_frame_rate: '25/1', r_frame_rate: '25/1', field_order: 'progressive' },
      { index: 1, codec_type: 'audio', codec_name: 'aac', sample_rate: '48000', channels: 2 },
    ],
  },
  keyframes: [0, 2],
  size: 6_250_000,
};

function view(job: ConvertJobIn, over: Partial<ConvertJobView> = {}): ConvertJobView {
  return { id: job.id, name: job.name, state: 'queued', fraction: 0, speed: 0, step: 'Waiting', output: `/m/${job.stem}.mp4`, sequence: false, fellBack: false, ...over };
}

function setup() {
  const sent: ConvertJobIn[] = [];
  const t = testApp({
    detect_encoders: () => ALL_CAPS.encoders,
    detect_filters: () => ALL_CAPS.filters,
    media_info: () => REPORT,
    filmstrip: () => ['data:image/jpeg;base64,AAAA'],
    convert_list: () => [],
    convert_add: (call) => {
      const jobs = (call.args as { jobs: ConvertJobIn[] }).jobs;
      sent.push(...jobs);
      return jobs.map((j) => view(j));
    },
  });
  return { ...t, sent };
}

describe('the converter screen', () => {
  it('is what the root shows for the convert screen', async () => {
    const t = setup();
    dom.render(<Root app={t.app} convert={ConvertScreen} />);
    await flush();
    act(() => t.app.nav.go('convert'));
    await flush();
    expect(document.querySelector('.m-conv h1')?.textContent).toBe('Convert');
    expect(document.body.textContent).toContain('Drop videos, sound or pictures');
  });

  it('takes dropped files, sends them to the queue and runs the queue controls', async () => {
    const t = setup();
    dom.render(<ConvertScreen app={t.app} />);
    await flush();
    expect(t.calls('detect_encoders')).toHaveLength(1);
    await act(async () => t.fake.emit('media-dropped', { paths: ['/m/one.mp4', '/m/two.mp4', '/m/one.mp4'], x: 0, y: 0 }));
    await flush();
    const rows = document.querySelectorAll('[data-item]');
    expect(rows).toHaveLength(2);
    expect(rows[0]!.textContent).toContain('one.mp4');
    expect(rows[0]!.textContent).toContain('1280×720 · H.264 · 0:12 · 6 MB');
    expect(document.body.textContent).toContain('2 files');

    await click(button('Convert 2 files'));
    expect(t.sent.map((j) => j.stem)).toEqual(['one', 'two']);
    expect(t.app.notices.store.get().map((n) => n.text)).toContain('2 files added to the queue');
    expect(document.querySelector('[data-testid="queue-status"]')?.textContent).toBe('0 converting, 2 waiting');

    const [a, b] = t.sent;
    await act(async () => {
      t.fake.emit('convert-progress', view(a!, { state: 'running', fraction: 0.42, speed: 2, eta: 30 }));
      t.fake.emit('convert-progress', view(b!, { state: 'done', fraction: 1, bytes: 2_000_000 }));
    });
    const running = document.querySelector(`[data-job="${a!.id}"]`)!;
    expect(running.textContent).toContain('42%');
    expect(running.textContent).toContain('About 30 seconds left');
    await click([...running.querySelectorAll('button')].find((x) => x.textContent === 'Pause'));
    await click([...running.querySelectorAll('button')].find((x) => x.textContent === 'Cancel'));
    const done = document.querySelector(`[data-job="${b!.id}"]`)!;
    await click([...done.querySelectorAll('button')].find((x) => x.textContent === 'Show in folder'));
    await click([...done.querySelectorAll('button')].find((x) => x.textContent === 'Open'));
    await click(button('Pause all'));
    expect(t.fake.calls.filter((c) => c.command.startsWith('convert_') && c.command !== 'convert_add' && c.command !== 'convert_list')
      .map((c) => [c.command, c.args])).toEqual([
      ['convert_pause', { id: a!.id }],
      ['convert_cancel', { id: a!.id }],
      ['convert_reveal', { id: b!.id }],
      ['convert_open', { id: b!.id }],
      ['convert_hold', { held: true }],
    ]);
  });

  it('opens the media info sheet from a row, and goes home on Escape', async () => {
    const t = setup();
    dom.render(<Root app={t.app} convert={ConvertScreen} />);
    act(() => t.app.nav.go('convert'));
    await flush();
    await act(() => converterFor(t.app).addPaths(['/m/one.mp4']));
    await flush();
    await click(document.querySelector('[data-item] button[aria-label="Info"]') ?? undefined);
    await flush();
    expect(document.querySelector('[role="dialog"][aria-label="Media info"]')?.textContent).toContain('Every 2 s');
    act(() => infoSheet.set(null));
    act(() => t.app.nav.go('convert'));
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(t.app.nav.store.get().screen).toBe('home');
  });

  it('changes the shared settings from the advanced section and clears the preset', async () => {
    const t = setup();
    dom.render(<ConvertScreen app={t.app} />);
    await act(() => converterFor(t.app).addPaths(['/m/one.mp4']));
    await flush();
    const advanced = [...document.querySelectorAll('label')].find((l) => l.textContent?.includes('Advanced'))?.querySelector('input');
    await click(advanced ?? undefined);
    for (const heading of ['Format', 'Picture', 'Time', 'Sound', 'Subtitles and details']) {
      expect([...document.querySelectorAll('h3')].map((h) => h.textContent)).toContain(heading);
    }
    await click(button('By bitrate'));
    const state = converterFor(t.app).store.get();
    expect(state.settings.video.quality).toEqual({ mode: 'bitrate', kbps: 8000 });
    expect(state.presetId).toBeNull();
    expect(document.querySelector('.m-conv__summary')?.textContent).toBe('MP4 · HEVC (H.265) · up to 1920×1080 · AAC 128 kb/s');
  });
});
