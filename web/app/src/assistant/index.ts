// The assistant bridge: assistants' calls run against the open project as the user's own edits.
export { runCall, startAssistant, assistantContext, type BridgeOptions } from './bridge';
export { NO_PROJECT } from './methods';
