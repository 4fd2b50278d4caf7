// The bodies of the commands that share these panels' work: caption import, ducking and the
// marker moves.
import { deleteMarker } from '@mirvane/engine';
import { importCaptionFile } from './CaptionsPanel';
import { stopAndSeek, type PanelDeps } from './deps';
import { nextMarker, previousMarker } from './markers';
import { duck } from './SoundPanel';

/** The first marker within a frame at 30 fps of the playhead. */
export function markerAt(markers: readonly { readonly id: string; readonly t: number }[], playhead: number) {
  return markers.find((m) => Math.abs(m.t - playhead) <= 1 / 30 + 0.000001);
}

export function panelHandlers(deps: PanelDeps) {
  const { editor } = deps;
  const go = (pick: typeof nextMarker) => {
    const s = editor.get();
    const m = s.project ? pick(s.project.markers, s.playhead) : undefined;
    if (m) stopAndSeek(editor, m.t);
  };
  return {
    'file.importCaptions': () => void importCaptionFile(deps, 'import'),
    'add.captions': () => void importCaptionFile(deps, 'add'),
    'seq.duck': () => duck(deps, -12, 'Music now dips under speech.'),
    'mark.next': () => go(nextMarker),
    'mark.prev': () => go(previousMarker),
    'mark.delete': () => {
      const s = editor.get();
      const m = s.project ? markerAt(s.project.markers, s.playhead) : undefined;
      if (m) editor.apply((p) => deleteMarker(p, { markerId: m.id }), 'Delete marker');
    },
  };
}
