// The Media panel of the full workspace and the media drawer of the simpler one: the project's
// own media (the bin, handed in) beside Photos, the user's folders and free stock.
import type { ReactNode } from 'react';
import { Segmented } from '../kit/controls';
import { useStore } from '../kit/store';
import type { LibraryProps } from './context';
import { SourceList } from './SourceList';
import { StockList } from './StockList';

export const MEDIA_TABS = [
  { value: 'project', label: 'Project' },
  { value: 'photos', label: 'Photos' },
  { value: 'files', label: 'Files' },
  { value: 'stock', label: 'Stock' },
  { value: 'fonts', label: 'Fonts' },
  { value: 'stickers', label: 'Stickers' },
] as const satisfies readonly { value: string; label: string }[];

type MediaTab = (typeof MEDIA_TABS)[number]['value'];
const isMediaTab = (v: string): v is MediaTab => MEDIA_TABS.some((t) => t.value === v);

export interface MediaPanelProps extends LibraryProps {
  /** The media bin in the form this place shows it. */
  readonly bin: ReactNode;
  /** The font and sticker lists, made where the font manager and preferences are at hand. */
  readonly fonts?: ReactNode;
  readonly stickers?: ReactNode;
}

export type DrawerTab = (typeof DRAWER_TABS)[number]['value'];

/** The Media panel: its tab is kept in the editor's store, so it survives the panel being moved. */
export function MediaPanel(props: MediaPanelProps) {
  const { editor } = props.deps;
  const stored = useStore(editor.store, (s) => s.browserTab);
  const tab: MediaTab = isMediaTab(stored) ? stored : 'project';
  return (
    <div className="m-lib-media">
      <div className="m-lib-media__tabs">
        <Segmented<MediaTab> full label="Media" options={MEDIA_TABS} value={tab} onChange={(browserTab) => editor.setView({ browserTab })} />
      </div>
      <div className="m-lib-media__body">{body(tab, props)}</div>
    </div>
  );
}

export const DRAWER_TABS = [
  { value: 'yours', label: 'Yours' },
  { value: 'photos', label: 'Photos' },
  { value: 'stock', label: 'Free stock' },
] as const satisfies readonly { value: string; label: string }[];

/** The media drawer: a switch between the project's media, Photos and free stock. */
export function MediaDrawer(props: MediaPanelProps & { readonly tab: DrawerTab; readonly onTab: (tab: DrawerTab) => void }) {
  const { tab, onTab } = props;
  return (
    <div className="m-lib-media">
      <div className="m-lib-media__tabs">
        <Segmented<DrawerTab> full label="Media" options={DRAWER_TABS} value={tab} onChange={onTab} />
      </div>
      <div className="m-lib-media__body">{body(tab === 'yours' ? 'project' : tab, props)}</div>
    </div>
  );
}

function body(tab: MediaTab, props: MediaPanelProps): ReactNode {
  switch (tab) {
    case 'project':
      return props.bin;
    case 'photos':
      return <SourceList key="photos" {...props} kind="photos" />;
    case 'files':
      return <SourceList key="folder" {...props} kind="folder" />;
    case 'stock':
      return <StockList key="stock" {...props} />;
    case 'fonts':
      return props.fonts;
    case 'stickers':
      return props.stickers;
    default: {
      const never: never = tab;
      return never;
    }
  }
}
