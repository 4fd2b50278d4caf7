// The 2-D drawing of titles, shapes, stickers and captions, shared by the preview and the export.
export { type AnyCanvas, canvasPng, newCanvas, overrideCanvasFilter, overrideLetterSpacing } from './canvas';
export { CAPTION_WRAP, drawCaption, drawTitle, titleAnimated, titleSettled } from './title';
export { drawShape } from './shape';
export { STICKER_LOAD_FAILED, StickerImages, drawSticker } from './sticker';
export { captionKey, graphicKey, titleKey } from './keys';
