// The interface kit: the controls, overlays, notices and tooltips every screen is made of.

import './fonts.css';
import './tokens.css';
import './kit.css';

export * from './controls';
export * from './overlays';
export { Spinner, type SpinnerProps } from './spinner';
export * from './hosts';
export { Icon, Mark, ICON_NAMES, ICON_ALIASES, resolveIcon, type IconName, type AnyIconName, type IconProps } from './icons';
export { toast, notices, createNotices, NOTICE_LIMIT, NOTICE_MS, ERROR_NOTICE_MS, type Notice, type NoticeOptions, type Tone } from './notices';
export { nav, useNav, createNav, type Screen, type NavState } from './nav';
export { createStore, useStore, type Store } from './store';
export { isMac } from './platform';
export { placeFloating, placeTooltip, type Rect, type Point, type Align } from './placement';
export type { MenuEntry, MenuItem } from './menu';
export { rememberFocus, rovingIndex, tabbables, trapTab } from './focus';
