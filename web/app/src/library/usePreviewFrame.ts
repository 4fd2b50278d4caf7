// The preview frame as the tiles follow it: it changes with the selection and the project, and
// when the chosen clip's filmstrip arrives.
import { useEffect, useState } from 'react';
import { findClip } from '@mirvane/engine';
import { useStore } from '../kit';
import type { EditorStore } from '../store/editor';
import type { ClipPictureSource } from '../editor/timeline/clipPictures';
import { previewFrame } from './fx';

export function usePreviewFrame(editor: EditorStore, pictures: ClipPictureSource | undefined): string | null {
  const project = useStore(editor.store, (s) => s.project);
  const selection = useStore(editor.store, (s) => s.selection);
  // The caches tell when a filmstrip arrives; a new render is enough to look again.
  const [, arrived] = useState(0);
  useEffect(() => pictures?.subscribe?.(() => arrived((n) => n + 1)), [pictures]);
  const frame = pictures ? previewFrame(project, selection, (asset) => pictures.filmstrip(asset)) : null;
  const wanted = (() => {
    if (!project || !pictures || frame !== null) return null;
    const ids = [...selection, ...project.tracks.flatMap((t) => t.clips.map((c) => c.id))];
    for (const id of ids) {
      const clip = findClip(project, id)?.clip;
      const asset = clip?.assetId ? project.assets.find((a) => a.id === clip.assetId) : undefined;
      if (asset && asset.kind === 'video') return asset;
    }
    return null;
  })();
  useEffect(() => {
    if (wanted && pictures) pictures.request?.(wanted);
  }, [wanted, pictures]);
  return frame;
}
