// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { createSocial } from '../backend/social';
import type { JobView, UploadAction, UploadState } from '../backend/types';
import { account, click, flush, job, socialTransport, useDomRoot, type Answers } from './social.test-helper';
import { createSocialStore } from './store';
import { noteLines, UploadsList } from './Uploads';

const dom = useDomRoot();

const row = (id: string) => document.querySelector<HTMLElement>(`li[data-job="${id}"]`);
const button = (id: string, label: string) => [...row(id)!.querySelectorAll('button')].find((b) => b.textContent === label) ?? null;
const labels = (id: string) => [...row(id)!.querySelectorAll('button')].map((b) => b.textContent);

const ann = account({ name: 'Ann', handle: '@ann' });

async function mount(jobs: JobView[], answers: Answers = {}) {
  const fake = socialTransport({ accounts: [ann], uploads: jobs }, answers);
  const social = createSocialStore(createSocial(fake.transport));
  await social.load();
  const opened: string[] = [];
  const deps = { social, fileSrc: (p: string) => `media:${p}`, openUrl: (url: string) => (opened.push(url), Promise.resolve(null)), now: () => 1000 };
  dom.render(<UploadsList deps={deps} />);
  await flush();
  return { fake, opened };
}

describe('the uploads list', () => {
  it('follows upload events: progress, a busy bar while the platform works, and new jobs first', async () => {
    const { fake } = await mount([job({ state: 'uploading', sent: 0 })]);
    const bar = () => row('j1')!.querySelector('[role="progressbar"]')!;
    expect(bar().getAttribute('aria-label')).toBe('Ann upload');

    act(() => fake.emit('social-upload', job({ state: 'uploading', sent: 101 })));
    expect(row('j1')!.textContent).toContain('Uploading 50%');
    expect(bar().getAttribute('aria-valuenow')).toBe('50');

    act(() => fake.emit('social-upload', job({ state: 'processing', sent: 200 })));
    expect(row('j1')!.textContent).toContain('YouTube is getting it ready');
    expect(bar().hasAttribute('aria-valuenow')).toBe(false);

    act(() => fake.emit('social-upload', job({ id: 'j2', account: 'x:9', platform: 'x', notes: ['Trimmed the caption.'] })));
    const ids = [...document.querySelectorAll('li[data-job]')].map((li) => li.getAttribute('data-job'));
    expect(ids).toEqual(['j2', 'j1']);
    // An account that is gone is named by its platform.
    expect(row('j2')!.querySelector('.m-upload__name')!.textContent).toBe('X');
    expect(row('j2')!.textContent).toContain('Trimmed the caption.');

    act(() => fake.emit('social-upload', job({ state: 'done', sent: 200, result: { url: 'https://y.example/v' } })));
    expect(bar().getAttribute('aria-valuenow')).toBe('100');
    expect(row('j1')!.textContent).toContain('Posted');
  });

  it.each<[UploadState, string[], string, UploadAction]>([
    ['queued', ['Pause', 'Cancel'], 'Pause', 'pause'],
    ['uploading', ['Pause', 'Cancel'], 'Cancel', 'cancel'],
    ['waiting', ['Pause', 'Cancel'], 'Pause', 'pause'],
    ['processing', ['Cancel'], 'Cancel', 'cancel'],
    ['paused', ['Resume', 'Cancel'], 'Resume', 'resume'],
    ['failed', ['Try again', 'Remove from the list'], 'Try again', 'resume'],
    ['cancelled', ['Remove from the list'], 'Remove from the list', 'forget'],
  ])('a %s job offers %j, and %s sends %s', async (state, offered, label, action) => {
    const { fake } = await mount([job({ state, publishAt: state === 'waiting' ? 5000 : null })]);
    expect(labels('j1')).toEqual(offered);
    await click(button('j1', label));
    await flush();
    expect(fake.calls.filter((c) => c.command === 'social_upload_control').map((c) => c.args)).toEqual([{ id: 'j1', action }]);
    expect(row('j1') === null).toBe(action === 'forget');
  });

  it('opens a posted video and keeps a job whose control failed, with the message', async () => {
    const { opened } = await mount([job({ state: 'done', result: { url: 'https://y.example/v' } }), job({ id: 'j2', state: 'paused' })], {
      social_upload_control: () => Promise.reject({ code: 'not_found', message: 'That upload is gone.' }),
    });
    await click(button('j1', 'Open on YouTube'));
    expect(opened).toEqual(['https://y.example/v']);
    await click(button('j2', 'Resume'));
    await flush();
    expect(row('j2')!.querySelector('[role="alert"]')!.textContent).toBe('That upload is gone.');
  });
});

describe('notes of a job', () => {
  it.each<[unknown, string[]]>([
    [null, []],
    ['One\n\nTwo', ['One', 'Two']],
    [['One', 3, '', 'Two'], ['One', 'Two']],
    [{ text: 'x' }, []],
  ])('%j reads as %j', (notes, lines) => {
    expect(noteLines(notes as never)).toEqual(lines);
  });
});
