import './browsers.css';
import '../sheets/sheets.css';

export { filterShapes, filterStickers, pageStickers, shapePalette, stickerCategories, type StickerSource } from './catalogue';
