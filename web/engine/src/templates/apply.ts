// Placing a title template: the project takes the template's format first when it has one, then
// every piece is added at the playhead through the ordinary add operations, so each new clip obeys
// the same placement rules as one the user adds by hand.
import { systemEnv, type EngineEnv } from '../ids';
import { EditError, refusalAsValue, type EditResult } from '../project/errors';
import { changeSettings, findClip } from '../project/model';
import type { Project } from '../project/types';
import { addColour, addShape, addText } from '../edit/graphics';
import { changeClip } from '../edit/clip';
import { addMarker, changeMarker } from '../edit/tracks';
import { timeArg } from '../edit/checks';
import type { TitleTemplate } from './titles';

const ANIMATION_LENGTH = 0.4;

function must(result: EditResult<Project>): Project {
  if (result instanceof EditError) throw result;
  return result;
}

function clipIds(project: Project): Set<string> {
  return new Set(project.tracks.flatMap((t) => t.clips.map((c) => c.id)));
}

/** The one clip that `after` has and `before` had not. */
function added(before: Project, after: Project): string {
  const old = clipIds(before);
  for (const t of after.tracks) for (const c of t.clips) if (!old.has(c.id)) return c.id;
  throw new EditError('That template could not be placed.');
}

export function applyTitleTemplate(
  project: Project,
  template: TitleTemplate,
  time: number,
  env: EngineEnv = systemEnv,
): EditResult<{ readonly project: Project; readonly clipIds: readonly string[] }> {
  return refusalAsValue(() => {
    const at = timeArg(time);
    let p = project;
    const f = template.format;
    if (f && (f.width !== p.settings.width || f.height !== p.settings.height)) {
      p = changeSettings(p, { width: f.width, height: f.height, presetId: f.presetId }, env);
    }
    const W = p.settings.width;
    const H = p.settings.height;
    const k = Math.min(W, H) / 1080;
    const ids: string[] = [];
    for (const piece of template.pieces) {
      const before = p;
      const start = at + piece.start;
      if (piece.type === 'text') {
        p = must(addText(p, { time: start, duration: piece.duration, text: piece.text, style: { ...piece.style, size: Math.round((piece.style.size ?? 72) * k) } }, env));
        const id = added(before, p);
        const clip = findClip(p, id)!.clip;
        const animIn = piece.animIn ?? 'fade';
        const animOut = piece.animOut ?? 'fade';
        p = must(changeClip(p, {
          clipId: id,
          fields: {
            name: piece.name ?? [...piece.text].slice(0, 24).join(''),
            transform: { ...clip.transform, x: Math.round((piece.x ?? 0) * W), y: Math.round((piece.y ?? 0) * H) },
            text: {
              ...clip.text!,
              animIn,
              animOut,
              animInDuration: animIn === 'none' ? 0 : ANIMATION_LENGTH,
              animOutDuration: animOut === 'none' ? 0 : ANIMATION_LENGTH,
            },
          },
        }, env));
        ids.push(id);
      } else if (piece.type === 'shape') {
        p = must(addShape(p, {
          kind: piece.shape,
          shape: {
            width: Math.round(piece.w * W),
            height: Math.round(piece.h * H),
            fill: { type: 'solid', colour: piece.colour },
            cornerRadius: Math.round((piece.corner ?? 0) * k),
          },
          time: start,
          duration: piece.duration,
        }, env));
        const id = added(before, p);
        const clip = findClip(p, id)!.clip;
        p = must(changeClip(p, {
          clipId: id,
          fields: {
            name: piece.name ?? 'Shape',
            transform: { ...clip.transform, x: Math.round((piece.x ?? 0) * W), y: Math.round((piece.y ?? 0) * H), opacity: piece.opacity ?? 1 },
          },
        }, env));
        ids.push(id);
      } else {
        p = must(addColour(p, { colour: piece.colour, time: start, duration: piece.duration }, env));
        const id = added(before, p);
        p = must(changeClip(p, { clipId: id, fields: { name: piece.name ?? 'Colour' } }, env));
        ids.push(id);
      }
    }
    for (const m of template.markers ?? []) {
      const before = new Set(p.markers.map((x) => x.id));
      p = must(addMarker(p, { time: at + m.t, name: m.name }, env));
      const marker = p.markers.find((x) => !before.has(x.id))!;
      p = must(changeMarker(p, { markerId: marker.id, fields: { colour: 'blue' } }, env));
    }
    return { project: p, clipIds: ids };
  });
}
