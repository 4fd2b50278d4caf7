// @mirvane/engine: the editor's data model and every rule for changing it.
// Nothing in this package may import from the screens, React, WebGL or the back end.
export const ENGINE_VERSION = '1.4.0';
export * as expr from './expr/index';
export * as effects from './effects/index';
export * from './ids';
export * from './time/rational';
export * from './time/timecode';
export * from './project/types';
export * from './project/errors';
export * from './project/defaults';
export * from './project/model';
export * from './project/read';
export { NEUTRAL_GRADE, NEUTRAL_WHEEL, readGrade, readParams, readTextStyle } from './project/read-parts';
export * from './project/write';
export * from './edit/index';
export * from './history/history';
export * from './captions/subtitles';
export * from './captions/edit';
export * from './shapes/index';
export * from './stickers/stickers';
export * as transitions from './transitions/index';
export * as sound from './sound/index';
export * as lut from './lut/index';
export * as looks from './looks/index';
export * as exporting from './export/index';
export * as analysis from './analysis/index';
export * from './templates/index';
