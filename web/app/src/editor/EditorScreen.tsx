// The editor's frame: the title bar, the grid of the chosen workspace with its splitters, the docks
// of the full workspace and the status bar. The viewer, the timeline, the bin, the drawers and the
// panels are handed in as slots; mounting the frame installs the keyboard and the native menu.
import { timecode, type Project } from '@mirvane/engine';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { installKeyDispatcher } from '../commands/dispatch';
import { menuBar, startMenuSync } from '../commands/menu';
import { Palette } from '../commands/Palette';
import { AccountMenu } from '../account/AccountMenu';
import { DriveActivityButton } from '../drive/ActivityButton';
import { Button, cx, DropdownMenu, IconButton, Mark, useStore } from '../kit';
import type { MenuEntry } from '../kit/menu';
import type { App } from '../root/app';
import type { SaveState } from '../root/projects';
import { AppearanceMenu, dragWindow } from '../root/Home';
import type { Workspace } from '../store/prefs';
import { statePicking } from '../store/editor';
import { FormatRail } from './FormatRail';
import { Dock, TabGhost } from './layout/Dock';
import { tabDrag } from './layout/tabDrag';
import { PRESETS, presetOf, setTimelineHeight, setZoneWidth, type PanelId, type ZoneId } from './layout/model';
import { readSize, resetSize, writeSize, type PanelSizeKey, clampSize } from './layout/sizes';
import { Splitter } from './layout/Splitter';
import './editor.css';

export interface EditorSlots {
  /** The program viewer with its transport (and the source monitor in the full workspace). */
  readonly viewer?: ReactNode;
  /** The timeline with its bar. */
  readonly timeline?: ReactNode;
  /** The master meters right of the timeline in the full workspace. */
  readonly meters?: ReactNode;
  /** The open drawer of the simpler workspace (the media bin for "media"). */
  readonly drawer?: ReactNode;
  /** The tool dock under the timeline of the simpler workspace. */
  readonly toolDock?: ReactNode;
  /** The format rail right of the viewer in the simpler workspace; the frame's own by default. */
  readonly formatRail?: ReactNode;
  /** The docked panels of the full workspace by id. */
  readonly panels?: Readonly<Partial<Record<PanelId, ReactNode>>>;
  /** The background tasks button. */
  readonly tasks?: ReactNode;
  /** Everything drawn above the screen when open: export dialog, share sheet, palette, sheets, ghosts. */
  readonly overlays?: ReactNode;
}

export interface EditorScreenProps extends EditorSlots {
  readonly app: App;
}

export const WORKSPACES = [
  { id: 'rorivev', label: 'Rorivev', hint: 'Easy editing' },
  { id: 'zaviduv', label: 'Zaviduv', hint: 'Full editing' },
] as const satisfies readonly { id: Workspace; label: string; hint: string }[];

export const SPLITTER_PX = 6;
export const SWITCH_MS = 320;
const EMPTY_ZONE_DRAG_PX = 160;
const ZONE_RESET = 320;
const TIMELINE_RESET = 300;
export const NAME_LIMIT = 120;

/** The stored name after editing the field: trimmed, cut to 120 characters; null keeps the old one. */
export function committedName(typed: string, current: string): string | null {
  const name = typed.trim().slice(0, NAME_LIMIT);
  return name === '' || name === current ? null : name;
}

/** The in-out span: from the in point (else 0) to the out point (else the end), never negative. */
export function inOutSpan(inPoint: number | null, outPoint: number | null, end: number): number {
  return Math.max(0, (outPoint ?? end) - (inPoint ?? 0));
}

export function formatLabel(p: Project): string {
  const fps = p.settings.fps.num / p.settings.fps.den;
  const rate = Number.isInteger(fps) ? String(fps) : fps.toFixed(2);
  return `${p.settings.width}×${p.settings.height} · ${rate} fps · ${p.settings.sampleRate / 1000} kHz`;
}

function projectEnd(p: Project): number {
  let end = 0;
  for (const t of p.tracks) for (const c of t.clips) end = Math.max(end, c.start + c.duration);
  return end;
}

function NameField({ app }: { readonly app: App }) {
  const name = useStore(app.editor.store, (s) => s.project?.name ?? '');
  const [text, setText] = useState<string | null>(null);
  const discard = useRef(false);
  const shown = text ?? name;
  const leave = () => {
    const typed = text;
    setText(null);
    if (discard.current || typed === null) {
      discard.current = false;
      return;
    }
    const next = committedName(typed, name);
    if (next !== null) app.editor.apply((p) => ({ ...p, name: next }), 'Rename project');
  };
  return (
    <input
      className="m-editor__name"
      aria-label="Project name"
      value={shown}
      size={Math.min(32, Math.max(6, shown.length))}
      onFocus={(e) => {
        setText(name);
        e.currentTarget.select();
      }}
      onChange={(e) => setText(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') e.currentTarget.blur();
        else if (e.key === 'Escape') {
          discard.current = true;
          e.currentTarget.blur();
        }
      }}
      onBlur={leave}
    />
  );
}

// The bars read only the fields they show: the whole state changes on every frame of playback.
const titleFields = () => statePicking(['rev', 'savedRev', 'path', 'canUndo', 'canRedo', 'undoLabel', 'redoLabel', 'workspace']);
const statusFields = () => statePicking(['project', 'path', 'rev', 'savedRev', 'selection', 'inPoint', 'outPoint']);

function TitleBar({ app, tasks }: { readonly app: App; readonly tasks?: ReactNode }) {
  const [fields] = useState(titleFields);
  const s = useStore(app.editor.store, fields);
  const preset = useStore(app.layout.store, (l) => l.preset);
  const { commands } = app;
  const withKey = (text: string, id: string) => {
    const key = commands.shortcut(id);
    return key ? `${text} (${key})` : text;
  };
  const unsaved = s.rev !== s.savedRev;
  const presetItems: MenuEntry[] = [
    ...PRESETS.map((p) => ({
      label: p.label,
      checked: p.id === preset,
      ...(commands.shortcut(`window.preset.${p.id}`) ? { shortcut: commands.shortcut(`window.preset.${p.id}`)! } : {}),
      onSelect: () => commands.run(`window.preset.${p.id}`),
    })),
    'gap',
    { label: 'Reset layout', onSelect: () => commands.run('window.reset') },
  ];
  return (
    <header className="m-editor__title" data-drag-region="" onPointerDown={dragWindow(app)}>
      <div className="m-editor__title-left">
        <Button variant="ghost" icon="home" onClick={() => void app.files.close()}>
          Projects
        </Button>
        <Mark />
        <NameField app={app} />
        {s.path !== null && <span className={cx('m-editor__dot', unsaved && 'm-unsaved')} data-tooltip={unsaved ? 'Changes not saved yet' : 'Saved'} />}
        <IconButton
          label={withKey(s.canUndo ? `Undo ${s.undoLabel}` : 'Nothing to undo', 'edit.undo')}
          icon="undo"
          disabled={!s.canUndo}
          onClick={() => commands.run('edit.undo')}
        />
        <IconButton
          label={withKey(s.canRedo ? `Redo ${s.redoLabel}` : 'Nothing to redo', 'edit.redo')}
          icon="redo"
          disabled={!s.canRedo}
          onClick={() => commands.run('edit.redo')}
        />
      </div>
      <div className="m-editor__title-centre">
        <div className="m-editor__workspaces" role="tablist" aria-label="Workspace">
        {WORKSPACES.map((w) => (
          <button
            key={w.id}
            type="button"
            role="tab"
            aria-selected={s.workspace === w.id}
            className={cx('m-editor__workspace', s.workspace === w.id && 'm-selected')}
            data-tooltip={w.hint}
            {...(commands.shortcut(`view.${w.id}`) ? { 'data-kbd': commands.shortcut(`view.${w.id}`)! } : {})}
            onClick={() => app.editor.setWorkspace(w.id)}
          >
            {w.label}
          </button>
        ))}
        </div>
        {s.workspace === 'zaviduv' && (
          <DropdownMenu items={presetItems} label="Panel layout">
            <Button variant="ghost" size="s" tooltip="Panel layout" {...(commands.shortcut(`window.preset.${preset}`) ? { kbd: commands.shortcut(`window.preset.${preset}`)! } : {})}>
              {presetOf(preset).label}
            </Button>
          </DropdownMenu>
        )}
      </div>
      <div className="m-editor__title-right">
        {s.workspace === 'rorivev' && tasks}
        <DriveActivityButton app={app} />
        <AppearanceMenu app={app} />
        <Button variant="ghost" icon="command" tooltip="Find any action" {...(commands.shortcut('app.palette') ? { kbd: commands.shortcut('app.palette')! } : {})} onClick={() => commands.run('app.palette')}>
          Actions
        </Button>
        <IconButton label="Settings" icon="settings" onClick={() => app.nav.go('settings')} />
        <AccountMenu app={app} />
        <Button variant="ghost" icon="share" tooltip="Share to social" onClick={() => commands.run('file.share')}>
          Share
        </Button>
        <Button variant="primary" icon="export" tooltip={withKey('Export a video file', 'file.export')} onClick={() => commands.run('file.export')}>
          Export
        </Button>
      </div>
    </header>
  );
}

/** The save status words and their hint. */
export function saveStatus(save: SaveState, path: string | null, unsaved: boolean): { text: string; hint?: string } {
  if (save.error !== null) return { text: 'Not saved. Try Save as.', hint: save.error };
  if (save.saving) return { text: 'Saving' };
  if (path === null) return { text: 'Not saved yet' };
  if (unsaved) return { text: 'Edited', hint: 'Mirvane saves a few seconds after you stop editing' };
  if (save.savedAt === null) return { text: 'Saved', hint: 'Everything is saved' };
  const d = new Date(save.savedAt);
  const two = (n: number) => String(n).padStart(2, '0');
  return { text: `Saved ${two(d.getHours())}:${two(d.getMinutes())}`, hint: 'Everything is saved' };
}

function StatusBar({ app, tasks }: { readonly app: App; readonly tasks?: ReactNode }) {
  const [fields] = useState(statusFields);
  const s = useStore(app.editor.store, fields);
  const save = useStore(app.files.saveState);
  const p = s.project;
  if (!p) return null;
  const fps = p.settings.fps;
  const unsaved = s.rev !== s.savedRev;
  const status = saveStatus(save, s.path, unsaved);
  const selected = p.tracks.flatMap((t) => t.clips).filter((c) => s.selection.includes(c.id));
  let selection = '';
  if (selected.length > 0) {
    const first = Math.min(...selected.map((c) => c.start));
    const last = Math.max(...selected.map((c) => c.start + c.duration));
    const name = selected.length === 1 ? (selected[0]!.name ?? 'Clip') : `${selected.length} clips`;
    selection = `${name || 'Clip'} · ${timecode(last - first, fps)}`;
  }
  const marked = s.inPoint !== null || s.outPoint !== null;
  return (
    <footer className="m-editor__status">
      <span className="m-editor__save" data-tooltip={status.hint}>
        {status.text}
      </span>
      <Button variant="ghost" size="s" onClick={() => app.commands.run('seq.settings')}>
        {formatLabel(p)}
      </Button>
      {selection && <span className="m-editor__selection">{selection}</span>}
      {marked && (
        <span className="m-editor__inout" data-tooltip="Between the in and out points">
          {timecode(inOutSpan(s.inPoint, s.outPoint, projectEnd(p)), fps)}
        </span>
      )}
      <span className="m-editor__fill" />
      {tasks}
    </footer>
  );
}

/** A size held while dragging and written when the drag ends. */
function useRorivevSize(app: App, key: PanelSizeKey) {
  const [size, setSize] = useState(() => readSize(app.storage, key));
  return {
    size,
    resize: (px: number) => setSize(clampSize(key, px)),
    commit: (px: number) => setSize(writeSize(app.storage, key, px)),
    reset: () => setSize(resetSize(app.storage, key)),
  };
}

/** How close to the end a stop counts as reaching it. */
export const LOOP_SLACK_S = 0.05;

/**
 * With the loop preference on, playback that stops at the out point (or the end) starts again on
 * the next tick; the player itself goes back to the in point, or the start.
 */
export function loopPlayback(app: App, later: (run: () => void) => unknown = (run) => setTimeout(run, 0)): () => void {
  let playing = app.editor.get().playing;
  let live = true;
  const stop = app.editor.subscribe(() => {
    const s = app.editor.get();
    const was = playing;
    playing = s.playing;
    if (!was || s.playing || !s.project || !app.prefs.get().loopPlayback) return;
    const end = s.outPoint ?? projectEnd(s.project);
    if (s.playhead < end - LOOP_SLACK_S) return;
    later(() => {
      if (live && !app.editor.get().playing) app.commands.run('play.toggle');
    });
  });
  return () => {
    live = false;
    stop();
  };
}

function useEditorMount(app: App): void {
  useEffect(() => {
    const stopKeys = installKeyDispatcher(window, app.commands);
    const stopMenu = startMenuSync({
      backend: app.backend,
      commands: app.commands,
      bar: menuBar(app.mac),
      sources: [app.editor.store, app.layout.store, app.nav.store],
      focused: () => document.activeElement,
      execEditing: (command) => void document.execCommand(command),
    });
    const hidden = () => {
      if (document.visibilityState === 'hidden') app.layout.flush();
    };
    document.addEventListener('visibilitychange', hidden);
    // The timeline's toggles start from the preferences for every project that becomes current.
    let projectId: string | null = null;
    const follow = () => {
      const id = app.editor.get().project?.id ?? null;
      if (id === projectId) return;
      projectId = id;
      if (id === null) return;
      const prefs = app.prefs.get();
      app.editor.setView({ snapping: prefs.snapDefault, linking: prefs.linkDefault, keyframeLanes: prefs.keyframeLanesDefault });
    };
    follow();
    const stopFollow = app.editor.subscribe(follow);
    const stopLoop = loopPlayback(app);
    return () => {
      stopKeys();
      stopMenu();
      stopFollow();
      stopLoop();
      document.removeEventListener('visibilitychange', hidden);
      app.layout.flush();
    };
  }, [app]);
}

export function EditorScreen(props: EditorScreenProps) {
  const { app } = props;
  const workspace = useStore(app.editor.store, (s) => s.workspace);
  const dockTool = useStore(app.editor.store, (s) => s.dockTool);
  const paletteOpen = useStore(app.editor.store, (s) => s.paletteOpen);
  const closePalette = useCallback(() => app.editor.setView({ paletteOpen: false }), [app]);
  const layout = useStore(app.layout.store, (s) => s.current);
  const draggingTab = useStore(tabDrag, (d) => d !== null);
  const timeline = useRorivevSize(app, 'rorivev.timeline');
  const drawer = useRorivevSize(app, 'rorivev.drawer');
  // Zone widths and the timeline height follow the pointer and are stored when the drag ends.
  const [live, setLive] = useState<{ left?: number; right?: number; timeline?: number }>({});
  const [switching, setSwitching] = useState(false);
  const first = useRef(true);
  useEditorMount(app);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setSwitching(true);
    const t = setTimeout(() => setSwitching(false), SWITCH_MS);
    return () => clearTimeout(t);
  }, [workspace]);

  let body: ReactNode;
  if (workspace === 'zaviduv') {
    // An empty zone opens 160 px wide while a tab is dragged, so it can take the tab.
    const width = (zone: ZoneId) => (layout[zone].groups.length === 0 ? (draggingTab ? EMPTY_ZONE_DRAG_PX : 0) : (live[zone] ?? layout[zone].width));
    const split = (zone: ZoneId) => (layout[zone].groups.length === 0 ? 0 : SPLITTER_PX);
    const zoneSplitter = (zone: ZoneId) =>
      layout[zone].groups.length > 0 && (
        <Splitter
          className={`m-editor__split-${zone}`}
          label={zone === 'left' ? 'Resize the left panels' : 'Resize the right panels'}
          axis="x"
          sign={zone === 'left' ? 1 : -1}
          size={width(zone)}
          onResize={(px) => setLive((l) => ({ ...l, [zone]: setZoneWidth(layout, zone, px)[zone].width }))}
          onCommit={(px) => {
            setLive((l) => ({ ...l, [zone]: undefined }));
            app.layout.update((x) => setZoneWidth(x, zone, px));
          }}
          onReset={() => app.layout.update((x) => setZoneWidth(x, zone, ZONE_RESET))}
        />
      );
    const tlHeight = live.timeline ?? layout.timeline;
    body = (
      <main
        className="m-editor__grid m-editor__grid--zaviduv"
        aria-label="Editor"
        tabIndex={-1}
        style={{
          gridTemplateColumns: `${width('left')}px ${split('left')}px minmax(360px, 1fr) ${split('right')}px ${width('right')}px`,
          gridTemplateRows: `minmax(240px, 1fr) ${SPLITTER_PX}px ${tlHeight}px auto`,
        }}
      >
        <div className="m-editor__left">
          <Dock zone="left" layout={app.layout} {...(props.panels ? { panels: props.panels } : {})} />
        </div>
        {zoneSplitter('left')}
        <div className="m-editor__viewer">{props.viewer}</div>
        {zoneSplitter('right')}
        <div className="m-editor__right">
          <Dock zone="right" layout={app.layout} {...(props.panels ? { panels: props.panels } : {})} />
        </div>
        <Splitter
          className="m-editor__split-timeline"
          label="Resize the timeline"
          axis="y"
          sign={-1}
          size={tlHeight}
          onResize={(px) => setLive((l) => ({ ...l, timeline: setTimelineHeight(layout, px).timeline }))}
          onCommit={(px) => {
            setLive((l) => ({ ...l, timeline: undefined }));
            app.layout.update((x) => setTimelineHeight(x, px));
          }}
          onReset={() => app.layout.update((x) => setTimelineHeight(x, TIMELINE_RESET))}
        />
        <div className="m-editor__timeline">
          {props.timeline}
          {props.meters}
        </div>
        <StatusBar app={app} tasks={props.tasks} />
      </main>
    );
  } else {
    const open = dockTool !== '' && props.drawer !== undefined;
    body = (
      <main
        className="m-editor__grid m-editor__grid--rorivev"
        aria-label="Editor"
        tabIndex={-1}
        style={{
          gridTemplateColumns: `${open ? drawer.size : 0}px ${open ? SPLITTER_PX : 0}px minmax(360px, 1fr) 96px`,
          gridTemplateRows: `minmax(260px, 1fr) ${SPLITTER_PX}px ${timeline.size}px auto`,
        }}
      >
        <div className="m-editor__drawer">{open && props.drawer}</div>
        {open ? (
          <Splitter label="Resize the tool panel" axis="x" size={drawer.size} onResize={drawer.resize} onCommit={drawer.commit} onReset={drawer.reset} />
        ) : (
          <span />
        )}
        <div className="m-editor__viewer">{props.viewer}</div>
        <div className="m-editor__rail">{props.formatRail ?? <FormatRail app={app} />}</div>
        <Splitter className="m-editor__split-timeline" label="Resize the timeline" axis="y" sign={-1} size={timeline.size} onResize={timeline.resize} onCommit={timeline.commit} onReset={timeline.reset} />
        <div className="m-editor__timeline">{props.timeline}</div>
        <div className="m-editor__tools">{props.toolDock}</div>
      </main>
    );
  }

  return (
    <div className={cx('m-editor', `m-editor--${workspace}`, switching && 'is-switching')} data-workspace={workspace}>
      <TitleBar app={app} tasks={props.tasks} />
      {body}
      <TabGhost />
      {paletteOpen && <Palette commands={app.commands} storage={app.storage} source={app.editor.store} onClose={closePalette} />}
      {props.overlays}
    </div>
  );
}

