// @vitest-environment happy-dom
import { ProjectError, fixedEnv, readProject, writeProject } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { brokenInvariants, sample } from '../editor/fixtures.test-helper';
import { testApp } from '../root/testing';
import { assistantContext, runCall } from './bridge';

/** A small seeded generator, so a failing sequence can be pinned by its seed. */
function random(seed: number) {
  let s = seed;
  return () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
}

const HOSTILE: readonly unknown[] = [Number.NaN, 'NaN', '1e309', -5, 1e12, '', ' ', null, {}, [], true, '0x10', 'x'.repeat(300), { valueOf: 3 }];

describe('random sequences of assistant calls', () => {
  it.each([1, 7, 42, 2026])('seed %d keeps the project sound, shows the user nothing and undoes to the start', async (seed) => {
    const rand = random(seed);
    const pickOf = <T,>(list: readonly T[]): T => list[Math.floor(rand() * list.length)]!;
    const t = testApp();
    const start = sample();
    t.app.editor.open(start, '/p.mirvane');
    t.app.nav.go('editor');
    const ctx = assistantContext(t.app, { env: fixedEnv(0, 1), now: () => 1 });
    const value = (good: () => unknown) => (rand() < 0.15 ? pickOf(HOSTILE) : good());
    const time = () => value(() => Math.round(rand() * 80) / 10);

    let answered = 0;
    for (let step = 0; step < 80; step++) {
      const project = t.app.editor.get().project!;
      const clips = project.tracks.flatMap((tr) => tr.clips.map((c) => c.id));
      const clipId = () => value(() => pickOf(clips));
      const calls: readonly (() => readonly [string, Record<string, unknown>])[] = [
        () => ['timeline.add', { assetId: value(() => pickOf(project.assets).id), mode: pickOf(['append', 'insert', 'overwrite', 'connect']), at: time(), trackId: value(() => pickOf(project.tracks).id), in: rand() < 0.3 ? time() : undefined }],
        () => ['timeline.split', { at: time() }],
        () => ['timeline.trim', { clipId: clipId(), start: rand() < 0.5 ? time() : undefined, end: rand() < 0.5 ? time() : undefined, ripple: rand() < 0.5 }],
        () => ['timeline.move', { clipIds: [clipId()], delta: value(() => rand() * 4 - 2), trackId: rand() < 0.3 ? pickOf(project.tracks).id : undefined }],
        () => ['timeline.delete', { clipIds: [clipId()], ripple: rand() < 0.5 }],
        () => ['clip.update', { clipId: clipId(), speed: rand() < 0.5 ? value(() => 0.5 + rand() * 2) : undefined, volume: rand() < 0.5 ? value(() => rand() * 2) : undefined, fadeIn: rand() < 0.3 ? time() : undefined, name: rand() < 0.3 ? value(() => 'Cut') : undefined, reverse: rand() < 0.2 ? true : undefined }],
        () => ['clip.look', { clipId: clipId(), look: pickOf(['noir', 'matte', 'nope']), strength: value(() => rand()) }],
        () => ['clip.transition', { clipId: clipId(), kind: 'dissolve', duration: value(() => rand()) }],
        () => ['text.add', { text: value(() => 'Hello'), at: time(), duration: value(() => 1 + rand() * 3) }],
        () => ['shape.add', { kind: pickOf(['rect', 'ellipse', 'nope']), at: time(), duration: value(() => 2) }],
        () => ['sticker.add', { stickerId: value(() => '1f600'), at: time() }],
        () => ['captions.add', { captions: [{ start: time(), end: time(), text: value(() => 'Hi') }] }],
        () => ['beats.cut', { musicClipId: value(() => 'music'), every: pickOf([1, 2, 4, 3]) }],
      ];
      const [method, params] = pickOf(calls)();
      const answer = await runCall(ctx, method, params);
      const where = `seed ${seed}, step ${step}, ${method} ${JSON.stringify(params)}`;
      if (answer.ok) answered++;
      else expect(answer.error, where).toMatch(/\S/);
      const now = t.app.editor.get().project!;
      expect(brokenInvariants(now), where).toEqual([]);
      // Whatever was stored must read back from the project file.
      expect(readProject(writeProject(now)), where).not.toBeInstanceOf(ProjectError);
    }
    expect(t.app.notices.store.get()).toEqual([]);
    expect(answered).toBeGreaterThan(20);
    while (t.app.editor.get().canUndo) t.app.editor.undo();
    expect(t.app.editor.get().project).toBe(start);
  });
});
