import './browsers.css';
import '../sheets/sheets.css';

export { TitleBrowser } from './TitleBrowser';
export { ShapeBrowser } from './ShapeBrowser';
export { StickerBrowser } from './StickerBrowser';
export { GraphicsDrawer } from './GraphicsDrawer';
export { filterShapes, filterStickers, pageStickers, shapePalette, stickerCategories, type StickerSource } from './catalogue';
