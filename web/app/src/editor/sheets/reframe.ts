// Auto reframe: the project takes another shape in one step. Pictures are fitted or filled round
// the centre; graphics keep their place relative to the frame and their size relative to its
// shorter side, so a title stays as large against the picture as it was.
import { changeSettings, findAsset, systemEnv, type Clip, type EngineEnv, type FitMode, type Project } from '@mirvane/engine';

export const REFRAME_TARGETS = [
  { id: '9:16', name: 'Vertical 9:16', width: 1080, height: 1920, presetId: 'tiktok' },
  { id: '1:1', name: 'Square 1:1', width: 1080, height: 1080, presetId: 'instagram-square' },
  { id: '4:5', name: 'Portrait 4:5', width: 1080, height: 1350, presetId: 'instagram-portrait' },
  { id: '16:9', name: 'Wide 16:9', width: 1920, height: 1080, presetId: 'youtube' },
] as const satisfies readonly { id: string; name: string; width: number; height: number; presetId: string }[];

export type ReframeTarget = (typeof REFRAME_TARGETS)[number];
export type ReframeTargetId = ReframeTarget['id'];
export type ReframeMode = Extract<FitMode, 'fill' | 'fit'>;

export const REFRAME_MODES = [
  { value: 'fill', label: 'Fill, crop round the centre' },
  { value: 'fit', label: 'Fit the whole picture' },
] as const satisfies readonly { value: ReframeMode; label: string }[];

export const REFRAME_NOTE = 'Mirvane keeps the middle of each shot. It does not look for faces, so check each clip and move it with Position X where needed.';

export function reframeTarget(id: ReframeTargetId): ReframeTarget {
  return REFRAME_TARGETS.find((t) => t.id === id)!;
}

/** A target whose shape the project already has; compared by cross products so no rounding creeps in. */
export function sameShape(target: Pick<ReframeTarget, 'width' | 'height'>, project: Project): boolean {
  return target.width * project.settings.height === target.height * project.settings.width;
}

export function firstTarget(project: Project): ReframeTargetId {
  return sameShape(reframeTarget('9:16'), project) ? '16:9' : '9:16';
}

function reframeClip(project: Project, clip: Clip, mode: ReframeMode, sx: number, sy: number, c: number): Clip {
  const asset = clip.assetId === undefined ? undefined : findAsset(project, clip.assetId);
  if (asset && asset.kind !== 'audio') {
    if (clip.transform.fit === mode && clip.transform.x === 0 && clip.transform.y === 0) return clip;
    return { ...clip, transform: { ...clip.transform, fit: mode, x: 0, y: 0 } };
  }
  if (!clip.text && !clip.shape && !clip.sticker) return clip;
  const transform = { ...clip.transform, x: Math.round(clip.transform.x * sx), y: Math.round(clip.transform.y * sy) };
  const next: Clip = { ...clip, transform };
  if (clip.text) return { ...next, text: { ...clip.text, style: { ...clip.text.style, size: Math.max(8, Math.round(clip.text.style.size * c)) } } };
  if (clip.shape) return { ...next, shape: { ...clip.shape, width: Math.round(clip.shape.width * c), height: Math.round(clip.shape.height * c) } };
  return { ...next, sticker: { ...clip.sticker!, size: Math.round(clip.sticker!.size * c) } };
}

/** The project in the target's size and preset with every clip and caption style adjusted; the same project when it already has that size. */
export function reframeProject(project: Project, target: ReframeTarget, mode: ReframeMode, env: EngineEnv = systemEnv): Project {
  const old = project.settings;
  if (old.width === target.width && old.height === target.height) return project;
  const sx = target.width / old.width;
  const sy = target.height / old.height;
  const c = Math.min(target.width, target.height) / Math.min(old.width, old.height);
  const resized = changeSettings(project, { width: target.width, height: target.height, presetId: target.presetId }, env);
  const tracks = resized.tracks.map((track) => {
    const clips = track.clips.map((clip) => reframeClip(resized, clip, mode, sx, sy, c));
    return clips.every((clip, i) => clip === track.clips[i]) ? track : { ...track, clips };
  });
  const captions = resized.captions.map((t) => ({ ...t, style: { ...t.style, size: Math.max(8, Math.round(t.style.size * c)) } }));
  return { ...resized, tracks, captions };
}
