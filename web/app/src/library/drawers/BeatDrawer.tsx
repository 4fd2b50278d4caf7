// The Beat sync drawer: the music clip's peaks with its beats, finding the beat when it has none,
// and with beats, cutting the main track on them or marking the downbeats.
import { useState } from 'react';
import { EditError, type Project } from '@mirvane/engine';
import type { Backend } from '../../backend/facade';
import { errorMessage } from '../../backend/errors';
import { Button, Segmented } from '../../kit/controls';
import { useStore } from '../../kit/store';
import { envOf, errorToast, type ActionDeps } from '../../editor/actions/deps';
import type { TaskList } from '../../fonts/tasks';
import { lengthText } from '../music';
import { BEAT_STEPS, analyseAsset, beatMarkers, clipCountText, cutOnBeat, mainTrackCount, musicClip, peakBars, storeAnalysis, type BeatStep } from './beat';

export interface BeatDrawerProps {
  readonly deps: ActionDeps;
  readonly backend: Pick<Backend, 'decodePcm'>;
  readonly tasks?: Pick<TaskList, 'start' | 'update' | 'finish'> | undefined;
  /** The asset's waveform peaks when they have been read. */
  readonly peaks?: ((assetId: string) => readonly number[] | undefined) | undefined;
}

export const NO_MUSIC = 'Add some music first, then Mirvane finds its beat.';
export const EMPTY_MAIN = 'Add some clips to the main track first.';

const withoutExtension = (name: string) => name.replace(/\.[^./\\]{1,8}$/, '');

export function BeatDrawer({ deps, backend, tasks, peaks }: BeatDrawerProps) {
  const { editor } = deps;
  const project = useStore(editor.store, (s) => s.project);
  const selection = useStore(editor.store, (s) => s.selection);
  const [every, setEvery] = useState<BeatStep>(2);
  const [listening, setListening] = useState(false);
  const music = project ? musicClip(project, selection) : null;

  if (!project || !music) {
    return (
      <section className="m-beat" aria-label="Beat sync">
        <p className="m-browser__empty">{NO_MUSIC}</p>
        <Button variant="primary" icon="music" onClick={() => editor.setView({ dockTool: 'music' })}>
          Choose music
        </Button>
      </section>
    );
  }

  const { clip, asset } = music;
  const beats = asset.beats;
  const duration = asset.duration > 0 ? asset.duration : clip.out;
  const downs = new Set((beats?.downbeats ?? []).map((d) => Math.round(d * 1000)));

  const find = async () => {
    setListening(true);
    try {
      const found = await analyseAsset(asset, backend, tasks);
      editor.apply((p) => storeAnalysis(p, asset.id, found, envOf(deps)), 'Find the beat');
    } catch (error) {
      errorToast(deps, errorMessage(error));
    } finally {
      setListening(false);
    }
  };

  const cut = () => {
    const before = editor.get().project!;
    // With nothing on the main track there is nothing to cut: the engine answers with the project as it was.
    if (mainTrackCount(before) === 0) {
      errorToast(deps, EMPTY_MAIN);
      return;
    }
    const trial = cutOnBeat(before, clip.id, every, envOf(deps));
    if (trial instanceof EditError) {
      errorToast(deps, trial.message);
      return;
    }
    if (editor.apply((p: Project) => (p === before ? trial : cutOnBeat(p, clip.id, every, envOf(deps))), 'Cut to the beat')) {
      deps.toast(clipCountText(mainTrackCount(editor.get().project!)), { tone: 'success' });
    }
  };

  const mark = () => {
    let count = 0;
    const changed = editor.apply((p) => {
      const done = beatMarkers(p, clip, asset, envOf(deps));
      if (done instanceof EditError) return done;
      count = done.count;
      return done.project;
    }, 'Beat markers');
    if (changed || count > 0) deps.toast(`${count} beat markers added.`, { tone: 'success' });
  };

  return (
    <section className="m-beat" aria-label="Beat sync">
      <div className="m-beat__head">
        <span className="m-beat__name">{withoutExtension(asset.name)}</span>
        <span className="m-beat__length">{lengthText(duration)}</span>
      </div>
      <div className="m-beat__strip" aria-hidden="true">
        {peakBars(peaks?.(asset.id) ?? []).map((h, i) => (
          <span key={i} className="m-beat__bar" style={{ height: `${h}%` }} />
        ))}
        {duration > 0 &&
          (beats?.beats ?? []).map((b) => (
            <span key={b} className={downs.has(Math.round(b * 1000)) ? 'm-beat__tick m-beat__tick--down' : 'm-beat__tick'} style={{ left: `${(b / duration) * 100}%` }} />
          ))}
      </div>
      {beats === undefined || beats.beats.length === 0 ? (
        <Button variant="primary" icon="beat" disabled={listening} onClick={() => void find()}>
          {listening ? 'Listening' : 'Find the beat'}
        </Button>
      ) : (
        <>
          <div className="m-beat__figures">
            <span>
              <b>{Math.round(beats.bpm)}</b> BPM
            </span>
            <span>
              <b>{beats.beats.length}</b> beats
            </span>
            <span>
              <b>{Math.round(beats.confidence * 100)}%</b> sure
            </span>
          </div>
          <Segmented<BeatStep> label="Cut every" full options={BEAT_STEPS} value={every} onChange={setEvery} />
          <Button variant="primary" icon="scissors" onClick={cut}>
            Cut clips on the beat
          </Button>
          <Button icon="marker" onClick={mark}>
            Add beat markers
          </Button>
        </>
      )}
    </section>
  );
}
