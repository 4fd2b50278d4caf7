// Times the edit operations, the undo step, and reading and writing, on a generated project of
// 1,000 clips on 10 tracks. Prints the median of many runs in microseconds and its ratio to the goal
// (any edit plus its undo step under 1 ms; reading and writing under 20 ms).
//
// Run from web/:  npx rolldown engine/bench/edits.ts --platform node --format esm --file /tmp/mirvane-edits.mjs && node /tmp/mirvane-edits.mjs
import { fixedEnv } from '../src/ids';
import { createClip, createProject } from '../src/project/model';
import { readProjectOrThrow } from '../src/project/read';
import { writeProject } from '../src/project/write';
import type { Asset, Clip, Project, Track, TrackKind } from '../src/project/types';
import { cut, trimEnd } from '../src/edit/trim';
import { move } from '../src/edit/arrange';
import { EditError } from '../src/project/errors';
import { newHistory, push, undo } from '../src/history/history';

const env = fixedEnv(0, 1);

function generate(): Project {
  const base = createProject('Bench', { id: 'project_bench' }, env);
  const assets: Asset[] = [
    { id: 'v', kind: 'video', name: 'v', path: '/m/v.mp4', hash: 'a', size: 1, duration: 600, hasAudio: true },
    { id: 'a', kind: 'audio', name: 'a', path: '/m/a.wav', hash: 'b', size: 1, duration: 600, hasAudio: true },
  ];
  const kinds: TrackKind[] = ['text', 'text', 'video', 'video', 'video', 'video', 'audio', 'audio', 'audio'];
  const tracks: Track[] = [];
  const clipsFor = (prefix: string, kind: TrackKind, packed: boolean): Clip[] =>
    Array.from({ length: 100 }, (_, i) =>
      createClip(
        {
          id: `${prefix}_${i}`,
          name: `${prefix} ${i}`,
          start: packed ? i * 3 : i * 3 + 0.5,
          duration: packed ? 3 : 2,
          in: 1,
          out: packed ? 4 : 3,
          ...(kind === 'text' ? {} : { assetId: kind === 'audio' ? 'a' : 'v' }),
          ...(kind === 'text' ? { colour: '#202020' } : {}),
          keyframes: { opacity: [{ t: 0, v: 0, ease: 'linear' }, { t: 1, v: 1, ease: 'easeOut' }] },
        },
        env,
      ),
    );
  kinds.forEach((kind, n) => {
    if (kind === 'audio' && n === 6) tracks.push({ id: 'main', kind: 'video', name: 'Main', main: true, muted: false, locked: false, hidden: false, gainDb: 0, clips: clipsFor('m', 'video', true) });
    tracks.push({ id: `t${n}`, kind, name: `T${n}`, main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips: clipsFor(`c${n}`, kind, false) });
  });
  return { ...base, assets, tracks };
}

function median(run: () => void, times: number): number {
  for (let i = 0; i < 20; i++) run();
  const samples: number[] = [];
  for (let i = 0; i < times; i++) {
    const t0 = performance.now();
    run();
    samples.push((performance.now() - t0) * 1000);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

function must(result: Project | EditError): Project {
  if (result instanceof EditError) throw new Error(result.message);
  return result;
}

const project = generate();
const clips = project.tracks.reduce((n, t) => n + t.clips.length, 0);
console.log(`project: ${clips} clips on ${project.tracks.length} tracks`);

const withUndo = (edit: (p: Project) => Project | EditError) => () => {
  const after = must(edit(project));
  undo(push(newHistory(project), after, 'Edit', 0));
};

const rows: [string, number, number][] = [
  ['split (cut one clip)', median(withUndo((p) => cut(p, { time: 151, clipIds: ['m_50'] }, env)), 300), 1000],
  ['move across tracks', median(withUndo((p) => move(p, { clipIds: ['c2_40'], delta: 1, trackId: 't3' }, env)), 300), 1000],
  ['trim end', median(withUndo((p) => trimEnd(p, { clipId: 'm_20', time: 62 }, env)), 300), 1000],
  ['undo step alone', median(() => undo(push(newHistory(project), project, 'Edit', 0)), 1000), 1000],
];
const text = writeProject(project);
rows.push(['write project', median(() => writeProject(project), 50), 20000]);
rows.push(['read project', median(() => readProjectOrThrow(text), 50), 20000]);

console.log(`project text: ${(text.length / 1024).toFixed(0)} KiB`);
for (const [name, us, goal] of rows) console.log(`${name.padEnd(24)} median ${us.toFixed(1).padStart(8)} µs   goal ${goal} µs   ratio ${(us / goal).toFixed(3)}`);
