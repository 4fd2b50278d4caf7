// The editor's keyboard: one key-down listener on the window that runs the first enabled command
// bound to the key. Typing in a field, or a sheet over the editor, keeps the keys for itself,
// except the palette's own key; Space and Enter on a focused button press the button.
import type { Commands } from './commands';
import { normaliseKey } from './keys';
import { isPressTarget, isTextTarget } from './menu';

export const PALETTE_KEY = 'mod+k';

export function installKeyDispatcher(target: Window, commands: Commands): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    const keys = normaliseKey(event);
    const blocked = isTextTarget(event.target instanceof Element ? event.target : null) || target.document.querySelector('.m-scrim') !== null;
    if (blocked && keys !== PALETTE_KEY) return;
    if ((keys === 'space' || keys === 'enter') && isPressTarget(event.target instanceof Element ? event.target : null)) return;
    const command = commands.forKey(keys);
    if (!command) return;
    event.preventDefault();
    commands.run(command.id);
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
