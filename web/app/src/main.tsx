import { createElement, StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { backend, errorMessage } from './backend';
import * as kit from './kit';
import { ContextMenuHost, Mark, NoticeHost, TooltipHost, useNav } from './kit';

// The page's root until the screens arrive: the kit's hosts and the screen the navigation store
// names. The window stays hidden until the first screen has drawn.
function App() {
  const { screen } = useNav();
  useEffect(() => {
    requestAnimationFrame(() => void backend.windowReady().catch(() => undefined));
  }, []);
  return (
    <div className="m-app" data-screen={screen}>
      <Mark large />
      <NoticeHost />
      <TooltipHost />
      <ContextMenuHost />
    </div>
  );
}

// Only a browser under automation (the end-to-end tests) gets a handle on the facade and the kit.
if (navigator.webdriver) {
  Object.assign(window, { __mirvaneTest: { backend, errorMessage, kit, h: createElement, createRoot } });
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
