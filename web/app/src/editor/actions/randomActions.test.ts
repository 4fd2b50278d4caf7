import { describe, expect, it } from 'vitest';
import { brokenInvariants, editorWith, sample } from '../fixtures.test-helper';
import { timelineHandlers } from '../timeline/handlers';
import { clipActionHandlers } from './clipActions';
import { createClipboard } from './clipboard';

/** A small seeded generator, so a failing sequence can be pinned by its seed. */
function random(seed: number) {
  let s = seed;
  return () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
}

const HOSTILE_TIMES = [Number.NaN, Number.POSITIVE_INFINITY, -5, 1e12, 0.0000001];

describe('random sequences of commands', () => {
  it.each([1, 2, 3, 42, 1234])('seed %d keeps the timeline sound through every step, undo and redo', (seed) => {
    const rand = random(seed);
    const { editor, deps } = editorWith(sample());
    const board = createClipboard();
    const handlers = { ...clipActionHandlers(deps, board), ...timelineHandlers(deps) };
    const ids = Object.keys(handlers).filter((id) => !id.startsWith('tool.'));
    for (let step = 0; step < 60; step++) {
      const project = editor.get().project!;
      const clips = project.tracks.flatMap((t) => t.clips.map((c) => c.id));
      const pick = clips.filter(() => rand() < 0.3);
      editor.select(pick);
      const hostile = rand() < 0.1;
      editor.setPlayhead(hostile ? HOSTILE_TIMES[Math.floor(rand() * HOSTILE_TIMES.length)]! : rand() * 8);
      editor.setView({ browserAsset: rand() < 0.5 ? project.assets[Math.floor(rand() * project.assets.length)]!.id : null });
      const command = ids[Math.floor(rand() * ids.length)]!;
      handlers[command]!();
      const broken = brokenInvariants(editor.get().project!);
      expect(broken, `seed ${seed}, step ${step}, ${command}`).toEqual([]);
    }
    // Every recorded step reads back as sound, walking the history both ways.
    let steps = 0;
    while (editor.get().canUndo) {
      steps++;
      editor.undo();
      expect(brokenInvariants(editor.get().project!)).toEqual([]);
    }
    while (editor.get().canRedo) {
      editor.redo();
      expect(brokenInvariants(editor.get().project!)).toEqual([]);
    }
    // The sequence did edit: most commands were not refused.
    expect(steps).toBeGreaterThan(10);
  });
});
