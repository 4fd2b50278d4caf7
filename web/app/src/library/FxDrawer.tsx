// The drawer bodies of the effect, transition and filter tools, on the footage the selection shows.
import type { ActionDeps } from '../editor/actions/deps';
import type { DragAndDrop } from '../editor/dnd/drag';
import type { LutSource } from '../editor/inspector/parts';
import type { ClipPictureSource } from '../editor/timeline/clipPictures';
import { EffectTiles } from './EffectTiles';
import { LookTiles } from './LookTiles';
import type { PreviewPictures } from './previewPictures';
import { TransitionTiles } from './TransitionTiles';
import { usePreviewFrame } from './usePreviewFrame';

export type FxTool = 'effects' | 'transitions' | 'filters';

export interface FxDrawerProps {
  readonly tool: FxTool;
  readonly deps: ActionDeps;
  readonly previews: PreviewPictures | null;
  readonly clipPictures?: ClipPictureSource | undefined;
  readonly dnd?: DragAndDrop | undefined;
  readonly luts?: LutSource | undefined;
}

export function FxDrawer({ tool, deps, previews, clipPictures, dnd, luts }: FxDrawerProps) {
  const frame = usePreviewFrame(deps.editor, clipPictures);
  switch (tool) {
    case 'effects':
      return <EffectTiles deps={deps} pictures={previews} frame={frame} dnd={dnd} />;
    case 'transitions':
      return <TransitionTiles deps={deps} pictures={previews} dnd={dnd} />;
    case 'filters':
      return <LookTiles deps={deps} pictures={previews} frame={frame} luts={luts} />;
    default: {
      const never: never = tool;
      return never;
    }
  }
}
