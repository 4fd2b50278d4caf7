import { describe, expect, it } from 'vitest';
import { projectDuration } from '@mirvane/engine';
import { editorWith, sample } from '../fixtures.test-helper';
import { fitZoom } from './geometry';
import { timelineHandlers, type LaneScroll } from './handlers';

// The sample project lasts 6.5 s; the lane area is 900 px wide.
function setup(scrollLeft: number, zoom: number) {
  const t = editorWith(sample());
  t.editor.setView({ zoom });
  const lanes: LaneScroll = { clientWidth: 900, scrollLeft };
  const run = timelineHandlers({ ...t.deps, laneWidth: () => lanes.clientWidth, lanes: () => lanes });
  return { ...t, lanes, run: (id: string) => run[id]!() };
}

describe('timeline view commands', () => {
  it('zoom to fit shows the whole project from 0, wherever the lanes were scrolled', () => {
    const s = setup(2200, 80);
    s.run('tl.fit');
    const project = s.editor.get().project!;
    expect(projectDuration(project)).toBe(6.5);
    expect(s.editor.get().zoom).toBe(fitZoom(project, 900));
    expect(s.lanes.scrollLeft).toBe(0);
    expect(projectDuration(project) * s.editor.get().zoom).toBeLessThanOrEqual(900);
  });

  it.each([
    // command, zoom, scroll before, playhead after, scroll after
    ['play.start', 400, 2500, 0, 0],
    ['play.end', 400, 0, 6.5, 6.5 * 400 - 900 + 40],
    ['play.end', 400, 2500, 6.5, 2500],
    ['play.end', 80, 0, 6.5, 0],
  ])('%s at zoom %d from scroll %d puts the playhead at %d and scrolls to %d', (command, zoom, before, playhead, after) => {
    const s = setup(before, zoom);
    s.editor.seek(4);
    s.editor.setView({ playing: true });
    s.run(command);
    expect(s.editor.get().playhead).toBe(playhead);
    expect(s.editor.get().playing).toBe(false);
    expect(s.lanes.scrollLeft).toBe(after);
    const x = playhead * zoom - s.lanes.scrollLeft;
    expect(x >= 0 && x <= 900 - 40).toBe(true);
  });
});
