// The converter's planner: settings, catalogues, checks and the ffmpeg steps of each job.
export { ConvertError } from './errors';
export type * from './info';
export * from './settings';
export * from './tables';
export * from './capabilities';
export { checkConvert, type ConvertFile } from './checks';
export { planConversion, type ConvertPlan, type StepIn, type FileIn } from './plan';
export { num, even } from './numbers';
