// The full workspace's Library panel: effect rows, transition tiles, titles and audio effect rows,
// on the tab the editor store remembers.
import { Segmented, useStore } from '../kit';
import type { ActionDeps } from '../editor/actions/deps';
import type { DragAndDrop } from '../editor/dnd/drag';
import { EffectRows } from './EffectRows';
import { TitleStyles } from './tabs/TitleStyles';
import type { PreviewPictures } from './previewPictures';
import { TransitionTiles } from './TransitionTiles';

const TABS = [
  { value: 'effects', label: 'Effects' },
  { value: 'transitions', label: 'Transitions' },
  { value: 'titles', label: 'Titles' },
  { value: 'audio', label: 'Audio' },
] as const;

type Tab = (typeof TABS)[number]['value'];

const isTab = (value: string): value is Tab => TABS.some((t) => t.value === value);

export function LibraryPanel({ deps, previews, dnd }: { readonly deps: ActionDeps; readonly previews: PreviewPictures | null; readonly dnd?: DragAndDrop | undefined }) {
  const stored = useStore(deps.editor.store, (s) => s.fxTab);
  const tab: Tab = isTab(stored) ? stored : 'effects';
  const body = (() => {
    switch (tab) {
      case 'effects':
        return <EffectRows deps={deps} audio={false} dnd={dnd} />;
      case 'transitions':
        return <TransitionTiles deps={deps} pictures={previews} dnd={dnd} />;
      case 'titles':
        return <TitleStyles deps={deps} dnd={dnd} />;
      case 'audio':
        return <EffectRows deps={deps} audio dnd={dnd} />;
      default: {
        const never: never = tab;
        return never;
      }
    }
  })();
  return (
    <div className="m-fx-panel">
      <Segmented label="Library" options={TABS.map((t) => ({ value: t.value as string, label: t.label }))} value={tab} onChange={(fxTab) => deps.editor.setView({ fxTab })} full />
      {body}
    </div>
  );
}
