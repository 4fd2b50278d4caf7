import './sheets.css';

export { SequenceSheet } from './SequenceSheet';
export { ReframeSheet } from './ReframeSheet';
export { TemplatesSheet } from './TemplatesSheet';
export { TemplateCard } from './TemplateCard';
export { ShareSheet } from './ShareSheet';
export { placeTemplate, matchesTemplate, templatesIn, TITLE_CATEGORIES } from './templates';
export type { ShareTarget } from './share';
export { sheetHandlers, type ProjectSheet } from './handlers';
