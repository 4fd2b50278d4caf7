// The simpler workspace's tool dock under the timeline and the frame of the drawer a tool opens:
// pressing a tool opens its drawer, pressing the open tool closes it.
import type { ReactNode } from 'react';
import { IconButton, cx } from '../../kit/controls';
import { Icon, type IconName } from '../../kit/icons';
import { useStore } from '../../kit/store';
import type { EditorStore } from '../../store/editor';
import './tools.css';

export const DOCK_TOOLS = [
  { id: 'media', label: 'Media', hint: 'Your clips, Photos and free stock', icon: 'photos' },
  { id: 'text', label: 'Text', hint: 'Titles and captions in your style', icon: 'text' },
  { id: 'stickers', label: 'Stickers', hint: 'Arrows, badges and reactions', icon: 'sticker' },
  { id: 'effects', label: 'Effects', hint: 'Glow, blur, retro and more', icon: 'effect' },
  { id: 'transitions', label: 'Transitions', hint: 'Between two clips', icon: 'transition' },
  { id: 'music', label: 'Music', hint: 'Free music and your own sound', icon: 'music' },
  { id: 'filters', label: 'Filters', hint: 'One-tap looks', icon: 'filter' },
  { id: 'beat', label: 'Beat sync', hint: 'Cut your clips to the music', icon: 'beat' },
  { id: 'captions', label: 'Captions', hint: 'From a subtitle file', icon: 'captions' },
  { id: 'adjust', label: 'Adjust', hint: 'Light, colour, speed and sound', icon: 'adjust' },
] as const satisfies readonly { id: string; label: string; hint: string; icon: IconName }[];

export type DockTool = (typeof DOCK_TOOLS)[number]['id'];

export const isDockTool = (value: string): value is DockTool => DOCK_TOOLS.some((t) => t.id === value);

export function ToolDock({ editor }: { readonly editor: EditorStore }) {
  const open = useStore(editor.store, (s) => s.dockTool);
  return (
    <nav className="m-tooldock" aria-label="Tools">
      {DOCK_TOOLS.map((t) => (
        <button
          key={t.id}
          type="button"
          className={cx('m-tooldock__tool', open === t.id && 'm-active')}
          aria-pressed={open === t.id}
          data-tool={t.id}
          data-tooltip={t.hint}
          onClick={() => editor.setView({ dockTool: open === t.id ? '' : t.id })}
        >
          <Icon name={t.icon} size={20} />
          <span>{t.label}</span>
        </button>
      ))}
    </nav>
  );
}

/** The open drawer: a head with the tool's icon, its name and a Close button, then its body. */
export function DrawerFrame({ editor, tool, children }: { readonly editor: EditorStore; readonly tool: DockTool; readonly children: ReactNode }) {
  const entry = DOCK_TOOLS.find((t) => t.id === tool)!;
  return (
    <section className="m-tooldrawer" aria-label={entry.label} data-drawer={tool}>
      <header className="m-tooldrawer__head">
        <Icon name={entry.icon} size={18} />
        <h2 className="m-tooldrawer__title">{entry.label}</h2>
        <IconButton label="Close" icon="close" size="s" onClick={() => editor.setView({ dockTool: '' })} />
      </header>
      <div className="m-tooldrawer__body">{children}</div>
    </section>
  );
}
