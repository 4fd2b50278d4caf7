import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { backend } from './backend';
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

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
