// The simpler workspace's Text drawer: ready-made titles, then the shape palette.
import type { ActionDeps } from '../actions/deps';
import { ShapeBrowser } from './ShapeBrowser';
import { TitleBrowser } from './TitleBrowser';

export function GraphicsDrawer({ deps }: { readonly deps: ActionDeps }) {
  return (
    <div className="m-graphics-drawer">
      <TitleBrowser deps={deps} />
      <ShapeBrowser deps={deps} />
    </div>
  );
}
