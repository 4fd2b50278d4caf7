// The bodies of the media commands, keyed by command id, for the command registry to call.
import { importFromPicker, type ImportDeps } from './importFlow';

export function mediaHandlers(deps: ImportDeps, ui: { readonly openManagement: () => void }): Readonly<Record<string, () => void>> {
  return {
    'file.import': () => void importFromPicker(deps),
    'file.media': () => ui.openManagement(),
  };
}
