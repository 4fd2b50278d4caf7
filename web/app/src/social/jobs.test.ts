import { describe, expect, it } from 'vitest';
import type { JobView } from '../backend/types';
import { jobActions, jobStateText } from './jobs';

const NOW = 1_800_000_000;
const job = (over: Partial<JobView> = {}): JobView => ({
  id: 'j1',
  account: 'tiktok:1',
  platform: 'tiktok',
  file: '/v/Trip.mp4',
  title: 'Trip',
  size: 300,
  sent: 0,
  state: 'queued',
  publishAt: null,
  result: {},
  error: null,
  notes: [],
  created: 0,
  updated: 0,
  ...over,
});
const time = (s: number) => `at ${s - NOW}`;

describe('an upload job row', () => {
  it.each([
    ['queued', job(), 'Waiting to start', ['Pause', 'Cancel']],
    ['waiting', job({ state: 'waiting', publishAt: NOW + 60 }), 'Posts at 60', ['Pause', 'Cancel']],
    ['uploading', job({ state: 'uploading', sent: 299 }), 'Uploading 99%', ['Pause', 'Cancel']],
    ['uploading an empty file', job({ state: 'uploading', size: 0 }), 'Uploading 0%', ['Pause', 'Cancel']],
    ['processing', job({ state: 'processing' }), 'TikTok is getting it ready', ['Cancel']],
    ['paused', job({ state: 'paused' }), 'Paused', ['Resume', 'Cancel']],
    ['done and posted', job({ state: 'done', result: { url: 'https://t.example/1' } }), 'Posted', ['Open on TikTok', 'Remove from the list']],
    ['done and scheduled', job({ state: 'done', publishAt: NOW + 5 }), 'Scheduled for at 5', ['Remove from the list']],
    ['done with a time now past', job({ state: 'done', publishAt: NOW - 5 }), 'Posted', ['Remove from the list']],
    ['failed with an error', job({ state: 'failed', error: 'TikTok said no.' }), 'TikTok said no.', ['Try again', 'Remove from the list']],
    ['failed without one', job({ state: 'failed' }), "It didn't go up.", ['Try again', 'Remove from the list']],
    ['cancelled', job({ state: 'cancelled' }), 'Cancelled', ['Remove from the list']],
  ])('%s', (_name, j, words, actions) => {
    expect(jobStateText(j, NOW, time)).toBe(words);
    expect(jobActions(j).map((a) => a.label)).toEqual(actions);
  });

  it('sends "resume" for both Resume and Try again, and opens the post’s address', () => {
    expect(jobActions(job({ state: 'failed' }))[0]).toEqual({ label: 'Try again', kind: 'control', action: 'resume' });
    expect(jobActions(job({ state: 'done', result: { url: 'https://t.example/1' } }))[0]).toEqual({ label: 'Open on TikTok', kind: 'open', url: 'https://t.example/1' });
  });
});
