import { createClip, createProject, type Project } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { manualTimers } from '../kit/testing';
import { OFF_SCREEN_MS, OFF_SCREEN_WAITING, createPictureQueue } from './pictures';

// A project whose picture track has a clip from 0 s to 10 s.
function shown(id: string): Project {
  const p = createProject(id, { id });
  const [video, ...rest] = p.tracks;
  return { ...p, tracks: [{ ...video!, clips: [createClip({ start: 0, duration: 10, colour: '#0000ff' })] }, ...rest] };
}

function queue() {
  const clock = manualTimers();
  const q = createPictureQueue(clock.timers);
  const heads = () => q.requests.get().map((r) => r.project.id);
  // Each answer by project id, as it comes.
  const answered: [string, number | null][] = [];
  const take = (id: string, playhead = 5) => q.take(shown(id), playhead).then((jpeg) => void answered.push([id, jpeg === null ? null : jpeg[2]!]));
  return { q, clock, heads, answered, take };
}

describe('the queue of closed projects’ pictures', () => {
  it('answers none at once for a project that shows nothing at its playhead', async () => {
    const { heads, answered, take } = queue();
    await take('project_000000000001', 12);
    expect(answered).toEqual([['project_000000000001', null]]);
    expect(heads()).toEqual([]);
  });

  it('draws one at a time and gives each its full time from when its turn comes', async () => {
    const { q, clock, heads, answered, take } = queue();
    const first = take('project_000000000001');
    const second = take('project_000000000002');
    expect(heads()).toEqual(['project_000000000001', 'project_000000000002']);
    clock.advance(OFF_SCREEN_MS - 1);
    q.answer(q.requests.get()[0]!, new Uint8Array([0xff, 0xd8, 7]));
    await first;
    expect(heads()).toEqual(['project_000000000002']);
    // The second's time starts now, not when it was asked for.
    clock.advance(OFF_SCREEN_MS - 1);
    expect(heads()).toEqual(['project_000000000002']);
    clock.advance(1);
    await second;
    expect(heads()).toEqual([]);
    expect(answered).toEqual([['project_000000000001', 7], ['project_000000000002', null]]);
  });

  it('takes a later request for the same project in place of the earlier one, and lets the oldest waiting give way', async () => {
    const { q, heads, answered, take } = queue();
    const ids = Array.from({ length: OFF_SCREEN_WAITING + 1 }, (_, i) => `project_00000000000${i}`);
    const all = [take(ids[0]!, 2), take(ids[1]!), take(ids[0]!, 4)];
    expect(heads()).toEqual([ids[1], ids[0]]);
    expect(q.requests.get()[1]!.playhead).toBe(4);
    all.push(...ids.slice(2).map((id) => take(id)));
    // The one being drawn keeps its place; the oldest of those waiting gives way to the newest.
    expect(heads()).toEqual([ids[1], ...ids.slice(2)]);
    await Promise.all([all[0], all[2]]);
    expect(answered).toEqual([[ids[0], null], [ids[0], null]]);
  });
});
