// A page that shows every control of the kit at once, in the theme named by "?theme=". It is built
// and photographed by the kit's screenshot test; it is not part of the program's page.

import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import {
  Button,
  Field,
  Icon,
  ICON_NAMES,
  IconButton,
  List,
  Mark,
  Menu,
  NoticeHost,
  NumberField,
  SearchField,
  Segmented,
  Slider,
  Switch,
  toast,
  TooltipHost,
  type MenuEntry,
} from '..';

const theme = new URLSearchParams(location.search).get('theme');
if (theme === 'light' || theme === 'dark') document.documentElement.dataset.theme = theme;

const menu: MenuEntry[] = [
  { label: 'Cut', icon: 'scissors', shortcut: 'Ctrl+X', onSelect: () => undefined },
  { label: 'Copy', icon: 'duplicate', shortcut: 'Ctrl+C', onSelect: () => undefined },
  { label: 'Snap to beats', checked: true, onSelect: () => undefined },
  'gap',
  { label: 'Paste', disabled: true, onSelect: () => undefined },
  { label: 'Delete clip', icon: 'trash', danger: true, shortcut: 'Del', onSelect: () => undefined },
];

function Gallery() {
  const [aspect, setAspect] = useState('16:9');
  const [tool, setTool] = useState('select');
  const [notify, setNotify] = useState(true);
  const [opacity, setOpacity] = useState(0.72);
  const [scale, setScale] = useState(1.25);
  const [x, setX] = useState(120);
  const [speed, setSpeed] = useState(1.5);
  const [fps, setFps] = useState<number | string>(30);
  const [query, setQuery] = useState('sunset');
  return (
    <main className="g-page">
      <header className="g-head">
        <Mark large />
        <div>
          <h1 className="g-title">Mirvane kit</h1>
          <p className="g-sub">Controls, overlays and icons in the {document.documentElement.dataset.theme ?? 'system'} theme</p>
        </div>
      </header>

      <section className="g-section" aria-label="Buttons">
        <div className="g-row">
          <Button variant="primary">Primary</Button>
          <Button variant="fire" icon="export">
            Export
          </Button>
          <Button variant="secondary" icon="import">
            Import
          </Button>
          <Button variant="ghost">Ghost</Button>
          <Button variant="plain">Plain</Button>
          <Button variant="quiet">Quiet</Button>
          <Button variant="primary" disabled>
            Disabled
          </Button>
        </div>
        <div className="g-row">
          <Button size="s" icon="add">
            Small
          </Button>
          <Button>Medium</Button>
          <Button size="l" variant="primary" icon="play-box">
            Large
          </Button>
          <Button size="xl" variant="fire" icon="effect">
            New project
          </Button>
        </div>
        <div className="g-row">
          <IconButton label="Split (S)" icon="split" />
          <IconButton label="Undo (Ctrl+Z)" icon="undo" />
          <IconButton label="Redo" icon="redo" />
          <IconButton label="Snap (N)" icon="magnet" active />
          <IconButton label="Play (Space)" icon="play" variant="secondary" />
          <IconButton label="Settings" icon="settings" size="l" />
        </div>
      </section>

      <section className="g-section g-grid" aria-label="Inputs">
        <Field label="Aspect">
          <Segmented
            options={[
              { value: '16:9', label: '16:9' },
              { value: '9:16', label: '9:16' },
              { value: '1:1', label: '1:1' },
            ]}
            value={aspect}
            onChange={setAspect}
          />
        </Field>
        <Field label="Tool">
          <Segmented
            options={[
              { value: 'select', icon: 'select', title: 'Select', kbd: 'V' },
              { value: 'blade', icon: 'blade', title: 'Blade', kbd: 'B' },
              { value: 'hand', icon: 'hand', title: 'Hand', kbd: 'H' },
            ]}
            value={tool}
            onChange={setTool}
          />
        </Field>
        <Switch checked={notify} onChange={setNotify} label="Notify me when an export finishes" hint="A desktop notice when a long job ends" />
        <Slider label="Opacity" value={opacity} min={0} max={1} reset={1} onChange={setOpacity} format={(v) => `${Math.round(v * 100)}%`} />
        <Slider
          label="Scale"
          value={scale}
          min={0}
          max={4}
          reset={1}
          onChange={setScale}
          keyframes={{ here: true, onToggle: () => undefined, onPrev: () => undefined }}
          accent="var(--m-gold-3)"
        />
        <Slider label="Speed" value={speed} min={0.25} max={4} step={0.25} reset={1} onChange={setSpeed} compact />
        <div className="g-row">
          <NumberField label="X" value={x} onChange={setX} suffix="px" />
          <NumberField label="Y" value={-36} onChange={() => undefined} suffix="px" />
          <NumberField label="Blur" value={2.5} step={0.25} onChange={() => undefined} />
        </div>
        <Field label="Frame rate" inline>
          <List<number | string>
            options={[
              { value: 24, label: '24 fps' },
              { value: 25, label: '25 fps' },
              { value: 30, label: '30 fps' },
              { value: 'source', label: 'Same as source' },
            ]}
            value={fps}
            onChange={setFps}
          />
        </Field>
        <SearchField value={query} onChange={setQuery} />
        <SearchField value="" onChange={() => undefined} placeholder="Search effects" />
      </section>

      <section className="g-section" aria-label="Icons">
        <div className="g-icons">
          {ICON_NAMES.map((name) => (
            <span key={name} className="g-icon" data-tooltip={name}>
              <Icon name={name} size={20} />
            </span>
          ))}
          <span className="g-icon">
            <Icon name="star" size={20} filled />
          </span>
          <span className="g-icon">
            <Mark mono size={20} />
          </span>
        </div>
      </section>

      <div className="g-menu-anchor" />
      <Menu items={menu} anchor={{ x: 880, y: 130 }} onClose={() => undefined} label="Clip" />
      <NoticeHost />
      <TooltipHost />
    </main>
  );
}

const css = `
.g-page { padding: 28px 32px 120px; max-width: 860px; }
.g-head { display: flex; align-items: center; gap: 16px; margin-bottom: 20px; }
.g-title { margin: 0; font-family: var(--m-font-display); font-size: var(--m-text-32); font-weight: var(--m-weight-heavy); line-height: var(--m-line-tight); }
.g-sub { margin: 4px 0 0; color: var(--m-ink-3); }
.g-section { background: var(--m-surface-1); border-radius: var(--m-radius-l); box-shadow: var(--m-shadow-1), 0 0 0 1px var(--m-line-1); padding: 18px; margin-bottom: 16px; display: flex; flex-direction: column; gap: 14px; }
.g-row { display: flex; align-items: center; gap: 10px; flex-wrap: wrap; }
.g-grid { display: grid; grid-template-columns: 1fr 1fr; gap: 18px 28px; align-items: start; }
.g-icons { display: grid; grid-template-columns: repeat(auto-fill, 32px); gap: 6px; color: var(--m-ink-2); }
.g-icon { display: inline-flex; width: 32px; height: 32px; align-items: center; justify-content: center; border-radius: var(--m-radius-xs); }
.g-icon:hover { background: var(--m-hover); }
`;
const style = document.createElement('style');
style.textContent = css;
document.head.appendChild(style);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Gallery />
  </StrictMode>,
);

toast('Exported “Trip to the coast”', { tone: 'success', ms: 3_600_000 });
toast('That file is missing.', { tone: 'error', ms: 3_600_000, action: { label: 'Relink', run: () => undefined } });
