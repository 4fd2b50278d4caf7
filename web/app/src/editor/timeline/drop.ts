// The timeline as a drop target: where a drag would land (the drop spot), what the drag ghost says
// there, and what a drop of each kind of payload does.
import {
  addEffect,
  addSoundEffect,
  effects,
  findClip,
  setTransition,
  sound,
  transitions,
  type Clip,
  type EffectLookup,
  type Project,
  type Track,
} from '@mirvane/engine';
import { errorMessage } from '../../backend/errors';
import { addShapeClip, addStickerClip, addTextClip } from '../actions/clipActions';
import { NO_TASKS, envOf, errorToast } from '../actions/deps';
import { addAssetRecords, type ImportDeps } from '../bin/importFlow';
import type { DragPayload } from '../dnd/drag';
import { placeOnTimeline } from '../dnd/placement';
import { laneAt, type Lane } from './geometry';
import type { Snapper } from './snapping';

export interface DropSpot {
  readonly t: number | null;
  readonly track: Track | null;
  readonly clip: Clip | null;
}

export interface LaneArea {
  /** The lane area's box on the page. */
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
  readonly scrollX: number;
  readonly scrollY: number;
  readonly zoom: number;
}

/** Where a drag would land; null when the pointer is beside the lanes, high above them or below them. */
export function dropSpot(clientX: number, clientY: number, area: LaneArea, lanes: readonly Lane[], snap: Snapper): DropSpot | null {
  if (clientX < area.left || clientX > area.left + area.width) return null;
  if (clientY < area.top - 28 || clientY > area.top + area.height) return null;
  const time = Math.max(0, (clientX - area.left + area.scrollX) / area.zoom);
  const y = clientY - area.top + area.scrollY;
  const lane = laneAt(lanes, y);
  const main = lanes.find((l) => l.track.main && l.track.kind === 'video');
  const aboveMain = !lane && main !== undefined && y < main.top;
  const t = lane || aboveMain ? snap(time).t : null;
  const clip = lane?.track.clips.find((c) => c.start <= time && time <= c.start + c.duration) ?? null;
  return { t, track: lane?.track ?? null, clip };
}

export const withoutExtension = (name: string): string => name.replace(/\.[^./\\]+$/, '');

const isMain = (track: Track | null) => track !== null && track.main && track.kind === 'video';

/**
 * The main-track clip a transition dropped at the spot goes on (as its transition in), or null: the
 * clip under the pointer, unless it is the first clip, which has no cut before it. A drop close to a
 * cut counts where the pointer is, not where it snaps: the highlight, the hint and the edit all come
 * from here, and the highlight is drawn on the clip under the pointer.
 */
export function transitionDropTarget(spot: DropSpot): Clip | null {
  const track = spot.track;
  if (!track || !isMain(track) || !spot.clip) return null;
  const index = track.clips.findIndex((c) => c.id === spot.clip!.id);
  return index > 0 ? track.clips[index]! : null;
}

/** The clip highlighted while a payload is over the spot: the one an effect or a transition would go on. */
export function dropHighlight(payload: DragPayload, spot: DropSpot): Clip | null {
  if (payload.kind === 'effect') return spot.clip;
  if (payload.kind === 'transition') return transitionDropTarget(spot);
  return null;
}

export function dropHint(payload: DragPayload, spot: DropSpot): string {
  switch (payload.kind) {
    case 'effect':
      return spot.clip ? `Add to ${withoutExtension(spot.clip.name)}` : 'Drop on a clip';
    case 'transition': {
      const target = transitionDropTarget(spot);
      return target ? `Into ${target.name}` : 'Drop on a cut in the main track';
    }
    case 'text':
    case 'sticker':
    case 'shape':
      return 'Add above the clips';
    case 'assets':
    case 'external':
      if (isMain(spot.track)) return 'Insert';
      if (spot.track) return 'Place on this track';
      return spot.t === null ? 'Add to the end' : 'Connect above';
    default: {
      const never: never = payload;
      return never;
    }
  }
}

const pictureLookup: EffectLookup = (kind) => {
  const def = effects.pictureEffect(kind);
  return def && { name: def.name, helper: def.helper, complete: (params) => effects.normaliseParams(def.params, params) };
};

const soundLookup: EffectLookup = (kind) => {
  const def = sound.soundEffect(kind);
  return def && { name: def.name, helper: def.helper, complete: (params) => effects.normaliseParams(def.params, params) };
};

/** Carries out a drop on the timeline; failures show as error notices. */
export async function dropOnTimeline(deps: ImportDeps, payload: DragPayload, spot: DropSpot): Promise<void> {
  const env = envOf(deps);
  switch (payload.kind) {
    case 'assets':
      placeOnTimeline(deps, payload.assetIds, spot.t, spot.track?.id ?? null);
      return;
    case 'external': {
      const label = payload.label === '' ? 'the file' : payload.label;
      const task = (deps.tasks ?? NO_TASKS).start('download', `Getting ${label}`);
      deps.toast(`Getting ${label}…`);
      try {
        const records = await payload.resolve();
        const ids = addAssetRecords(deps, records);
        placeOnTimeline(deps, ids, spot.t, spot.track?.id ?? null);
        task.done();
      } catch (error) {
        task.fail(errorMessage(error));
        errorToast(deps, errorMessage(error));
      }
      return;
    }
    case 'effect': {
      const { selection, project } = deps.editor.get();
      const target = spot.clip?.id ?? selection.find((id) => project && findClip(project, id));
      if (target === undefined) {
        deps.toast('Drop an effect on a clip.');
        return;
      }
      const def = payload.audio ? sound.soundEffect(payload.effectId) : effects.pictureEffect(payload.effectId);
      const name = def?.name ?? payload.effectId;
      const added = deps.editor.apply(
        (p: Project) =>
          payload.audio
            ? addSoundEffect(p, { clipId: target, kind: payload.effectId }, soundLookup, env)
            : addEffect(p, { clipId: target, kind: payload.effectId }, pictureLookup, env),
        `Add ${name.toLowerCase()}`,
      );
      if (added) {
        deps.editor.select([target]);
        deps.toast(`${name} added.`);
      }
      return;
    }
    case 'transition': {
      const target = transitionDropTarget(spot)?.id ?? null;
      if (target === null) {
        deps.toast('Drop a transition on a cut in the main track.');
        return;
      }
      const duration = deps.prefs().transitionSeconds;
      const known = (kind: string) => transitions.transition(kind) !== undefined;
      const done = deps.editor.apply((p) => setTransition(p, { clipId: target, transition: { kind: payload.transitionId, duration } }, known, env), 'Add transition');
      if (done) deps.editor.select([target]);
      return;
    }
    case 'text':
      addTextClip(deps, payload.text, payload.style, spot.t ?? undefined, 4);
      return;
    case 'sticker':
      addStickerClip(deps, { set: payload.set, stickerId: payload.stickerId, name: payload.name }, spot.t ?? undefined);
      return;
    case 'shape':
      addShapeClip(deps, payload.shape, payload.name, spot.t ?? undefined);
      return;
    default: {
      const never: never = payload;
      void never;
    }
  }
}

