// @mirvane/engine: the editor's data model and every rule for changing it.
// Nothing in this package may import from the screens, React, WebGL or the back end.
export const ENGINE_VERSION = '1.4.0';
export * as expr from './expr/index';
export * as effects from './effects/index';
export * as transitions from './transitions/index';
export * as sound from './sound/index';
