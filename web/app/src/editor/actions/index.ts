// The editor's actions on clips and at the playhead, and the clip clipboard.
export * from './clipActions';
export * from './clipboard';
export { NO_TASKS, envOf, errorToast, type ActionDeps, type TaskHandle, type TaskKind, type Tasks } from './deps';
