// Keyboard layers: an open menu, popover or sheet takes its keys before anything else on the page,
// and only the newest layer hears them, so Escape closes the top-most overlay only.

type Layer = (event: KeyboardEvent) => boolean;

const layers: Layer[] = [];
let installed = false;

function onKeyDown(event: KeyboardEvent) {
  const top = layers[layers.length - 1];
  if (top && top(event)) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
}

/** Adds a layer whose handler answers true for the keys it took. Returns its removal. */
export function pushKeyLayer(handler: Layer): () => void {
  if (!installed && typeof window !== 'undefined') {
    window.addEventListener('keydown', onKeyDown, true);
    installed = true;
  }
  layers.push(handler);
  return () => {
    const at = layers.lastIndexOf(handler);
    if (at >= 0) layers.splice(at, 1);
  };
}
