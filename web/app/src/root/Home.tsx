// The Home screen: start a project in a chosen shape, open one, pick up a recent one, or take back
// the changes an unexpected close left behind.
import {
  PROJECT_FORMATS,
  PROJECT_TEMPLATES,
  TITLE_TEMPLATES,
  EditError,
  ProjectError,
  addText,
  applyTitleTemplate,
  readProject,
  type ProjectTemplate,
} from '@mirvane/engine';
import { useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { AccountMenu } from '../account/AccountMenu';
import type { RecentProject } from '../backend/types';
import { DriveProjects } from '../drive/DriveProjects';
import { type AnyIconName, Button, cx, DropdownMenu, Icon, IconButton, Mark, NumberField, Segmented, Sheet, openContextMenu, useStore } from '../kit';
import type { MenuEntry } from '../kit/menu';
import type { Workspace } from '../store/prefs';
import type { App } from './app';
import { copyTime, relativeTime } from './relativeTime';
import { RESTORE_LABEL, touchModified } from './recovery';
import type { ThemePreference } from './theme';

export const FORMAT_HINTS = {
  '16:9': 'YouTube, screens',
  '9:16': 'TikTok, Reels, Shorts',
  '1:1': 'Square posts',
  '4:5': 'Instagram feed',
  '21:9': 'Cinema',
  '4:3': 'Classic',
  custom: 'Any size',
} as const satisfies Record<(typeof PROJECT_FORMATS)[number]['id'], string>;

type FormatId = keyof typeof FORMAT_HINTS;

export const CUSTOM_LIMITS = { min: 16, max: 8192 } as const;

/** A typed custom size: the nearest even number within the limits. */
export function customSide(value: number): number {
  if (!Number.isFinite(value)) return CUSTOM_LIMITS.min;
  return Math.min(CUSTOM_LIMITS.max, Math.max(CUSTOM_LIMITS.min, Math.round(value / 2) * 2));
}

const THEME_CHOICES: readonly { value: ThemePreference; label: string }[] = [
  { value: 'system', label: 'Match the system' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

export function AppearanceMenu({ app }: { readonly app: App }) {
  const { preference } = useStore(app.theme.store);
  const current = THEME_CHOICES.find((c) => c.value === preference)!;
  const items: MenuEntry[] = THEME_CHOICES.map((c) => ({ label: c.label, checked: c.value === preference, onSelect: () => app.theme.set(c.value) }));
  return (
    <DropdownMenu items={items} label="Appearance">
      <IconButton label="Appearance" tooltipSide="bottom" data-tooltip={`Appearance: ${current.label}`} icon={preference === 'system' ? 'theme' : preference === 'light' ? 'sun' : 'moon'} />
    </DropdownMenu>
  );
}

/** Starts a window move from a press on the bar itself, not on its controls. */
export function dragWindow(app: App) {
  return (event: React.PointerEvent) => {
    if (event.button !== 0) return;
    const target = event.target as Element;
    // A menu or dialog opened from the bar stands elsewhere on the page, but its presses bubble up
    // the bar's component tree: a press on one of its items would move the window and lose the
    // item's click to the move.
    if (!(event.currentTarget as Element).contains(target)) return;
    if (target.closest('button, input, select, textarea, a, [role="tab"], [role="radio"]')) return;
    app.backend.startDragging().catch(() => undefined);
  };
}

function RecoveryBanner({ app }: { readonly app: App }) {
  const { offer } = useStore(app.recovery.store);
  if (!offer) return null;
  const restore = async () => {
    const project = readProject(offer.json);
    if (project instanceof ProjectError) {
      app.notices.toast("That copy can't be opened. It has been set aside.", { tone: 'error' });
      app.recovery.discard();
      return;
    }
    if (!(await app.files.restore(offer.path, project, offer.savedAt))) return;
    app.editor.apply(touchModified(Date.now()), RESTORE_LABEL);
    app.nav.go('editor');
    app.recovery.dropOffer();
    app.notices.toast(`Restored the changes to ${offer.name}.`, { tone: 'success' });
  };
  return (
    <div className="m-home__recovery" role="status">
      <Icon name="warning" size={20} />
      <div className="m-home__recovery-text">
        <p>Mirvane closed before your changes to {offer.name} were saved.</p>
        <p>A copy from {copyTime(offer.savedAt)} is safe.</p>
      </div>
      <Button variant="ghost" onClick={() => app.recovery.discard()}>
        Discard
      </Button>
      <Button variant="primary" onClick={() => void restore()}>
        Restore changes
      </Button>
    </div>
  );
}

function Shape({ id, width, height, px }: { readonly id: FormatId; readonly width: number; readonly height: number; readonly px: number }) {
  if (id === 'custom') return <Icon name="add" size={px / 2} />;
  const scale = px / Math.max(width, height);
  return <span className="m-home__shape" style={{ width: Math.round(width * scale), height: Math.round(height * scale) }} aria-hidden="true" />;
}

function CustomSizeDialog({ onCancel, onCreate }: { readonly onCancel: () => void; readonly onCreate: (w: number, h: number) => void }) {
  const [width, setWidth] = useState(1920);
  const [height, setHeight] = useState(1080);
  return (
    <Sheet
      label="Custom size"
      title="Custom size"
      width={380}
      onClose={onCancel}
      footer={
        <>
          <Button variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="primary" onClick={() => onCreate(width, height)}>
            Create
          </Button>
        </>
      }
    >
      <NumberField label="Width" value={width} min={CUSTOM_LIMITS.min} max={CUSTOM_LIMITS.max} step={2} onChange={(v) => setWidth(customSide(v))} />
      <NumberField label="Height" value={height} min={CUSTOM_LIMITS.min} max={CUSTOM_LIMITS.max} step={2} onChange={(v) => setHeight(customSide(v))} />
    </Sheet>
  );
}

function RecentTile({ app, project, opening, onOpen, onForget }: { readonly app: App; readonly project: RecentProject; readonly opening: string | null; readonly onOpen: () => void; readonly onForget: () => void }) {
  const thumb = project.thumb ? (project.thumb.startsWith('data:') ? project.thumb : app.backend.fileSrc(project.thumb)) : null;
  const menu: MenuEntry[] = [
    { label: 'Open', onSelect: onOpen },
    { label: app.mac ? 'Show in Finder' : 'Show in folder', onSelect: () => void app.backend.revealPath(project.path).catch(() => undefined) },
    'gap',
    { label: 'Remove from this list', onSelect: onForget },
  ];
  return (
    <button
      type="button"
      className="m-home__tile"
      disabled={opening !== null}
      onClick={onOpen}
      onContextMenu={(event) => {
        event.preventDefault();
        openContextMenu(event, menu);
      }}
    >
      <span className="m-home__thumb">{thumb ? <img src={thumb} alt="" /> : <Icon name="film" size={24} />}</span>
      {project.cloud && <span className="m-home__badge">Kept in Drive</span>}
      <span className="m-home__name">{project.name}</span>
      {opening === project.path ? (
        <span className="m-home__when" role="status">
          <span className="m-home__spinner" aria-hidden="true" />
          Opening
        </span>
      ) : (
        <span className="m-home__when">{relativeTime(project.modified)}</span>
      )}
    </button>
  );
}

/** Quick-start templates that open with a ready-made title: project template id -> title template id. */
export const QUICK_START_TITLES: Readonly<Record<string, string>> = {
  'tiktok-hook': 'social-hook',
  'shorts-howto': 'social-steps',
  'youtube-intro': 'social-youtube',
  linkedin: 'lower-third',
  travel: 'intro-bold',
  'podcast-clip': 'social-square-quote',
};

/**
 * Starts a project from a quick-start template: its workspace, name and size; its title (a title
 * template sized to the new project, or its plain title) at the start; and its first dock tool.
 */
export function startFromTemplate(app: App, template: ProjectTemplate): void {
  app.files.create({ name: template.name, width: template.width, height: template.height, workspace: template.workspace });
  const titleId = QUICK_START_TITLES[template.id];
  const title = titleId === undefined ? undefined : TITLE_TEMPLATES.find((t) => t.id === titleId);
  if (title !== undefined) {
    app.editor.apply((p) => {
      const sized = { ...title, format: { width: template.width, height: template.height, presetId: p.settings.presetId } };
      const placed = applyTitleTemplate(p, sized, 0);
      return placed instanceof EditError ? placed : placed.project;
    }, `Template: ${title.name}`);
  } else if (template.title !== undefined) {
    const text = template.title;
    app.editor.apply((p) => addText(p, { time: 0, text, style: { size: 120, weight: 800 } }), 'Add text');
  }
  app.editor.setView({ dockTool: template.firstTool || 'media' });
  app.editor.select([]);
}

/** The frame a card shows for its template's shape. */
export function templateFrame(template: Pick<ProjectTemplate, 'width' | 'height'>): 'tall' | 'square' | 'wide' {
  return template.width === template.height ? 'square' : template.height > template.width ? 'tall' : 'wide';
}

function QuickStartCard({ template, onChoose }: { readonly template: ProjectTemplate; readonly onChoose: () => void }) {
  const frame = templateFrame(template);
  return (
    <button type="button" className="m-home__quick" data-template={template.id} style={{ background: template.art }} onClick={onChoose}>
      <span className={`m-home__quick-frame m-home__quick-frame--${frame}`} aria-hidden="true">
        <Icon name={template.icon as AnyIconName} size={20} />
      </span>
      <span className="m-home__quick-platform">{template.platform}</span>
      <span className="m-home__quick-name">{template.name}</span>
      <span className="m-home__quick-description">{template.description}</span>
    </button>
  );
}

/** Arrow keys move the chosen shape, as in any radio group, and take the focus with it. */
function moveFormat(e: KeyboardEvent<HTMLElement>, format: FormatId, set: (id: FormatId) => void): void {
  const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
  if (step === 0) return;
  e.preventDefault();
  e.stopPropagation();
  const at = PROJECT_FORMATS.findIndex((f) => f.id === format);
  const next = (at + step + PROJECT_FORMATS.length) % PROJECT_FORMATS.length;
  set(PROJECT_FORMATS[next]!.id);
  e.currentTarget.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
}

/** The recent list read at start beside the saved session, taken by the first Home drawn. */
let earlyRecent: { list: readonly RecentProject[] | null } | null = null;

/**
 * Reads the recent list while the page starts, so that Home's first picture holds it rather than
 * the list's empty tiles, with the whole page shifting a moment later.
 */
export function readRecentEarly(app: Pick<App, 'backend'>): void {
  const slot: { list: readonly RecentProject[] | null } = { list: null };
  earlyRecent = slot;
  app.backend.recentProjects().then(
    (list) => void (slot.list = list),
    () => void (slot.list = []),
  );
}

function takeEarlyRecent(): readonly RecentProject[] | null {
  const list = earlyRecent?.list ?? null;
  earlyRecent = null;
  return list;
}

export function Home({ app }: { readonly app: App }) {
  const workspace = useStore(app.editor.store, (s) => s.workspace);
  const [startIn, setStartIn] = useState<Workspace>(workspace);
  const [format, setFormat] = useState<FormatId>('9:16');
  const [customOpen, setCustomOpen] = useState(false);
  const [recent, setRecent] = useState<readonly RecentProject[] | null>(takeEarlyRecent);
  const [opening, setOpening] = useState<string | null>(null);
  const recentIds = useMemo(() => new Set((recent ?? []).map((p) => p.id)), [recent]);

  // A picture of a project can land after Home is drawn (one drawn off screen after its project
  // closed): the list is read again, and a read that fails then keeps the list shown.
  const picturesSent = useStore(app.files.picturesSent);
  useEffect(() => {
    let live = true;
    app.backend.recentProjects().then(
      (list) => live && setRecent(list),
      () => live && setRecent((shown) => shown ?? []),
    );
    return () => {
      live = false;
    };
  }, [app, picturesSent]);

  const start = (id: FormatId) => {
    if (id === 'custom') {
      setCustomOpen(true);
      return;
    }
    const shape = PROJECT_FORMATS.find((f) => f.id === id)!;
    app.files.create({ name: 'Untitled', width: shape.width, height: shape.height, workspace: startIn });
  };

  const openPath = async (path: string) => {
    setOpening(path);
    try {
      await app.files.open(path);
    } finally {
      setOpening(null);
    }
  };

  const pickAndOpen = async () => {
    const path = await app.backend.pickProject().catch(() => null);
    if (path) await openPath(path);
  };

  return (
    <div className="m-home">
      <header className="m-home__bar" data-drag-region="" onPointerDown={dragWindow(app)}>
        <Mark />
        <span className="m-home__title">Mirvane</span>
        <span className="m-home__fill" />
        <Button variant="ghost" icon="folder-open" tooltip="Open a project file" onClick={() => void pickAndOpen()}>
          Open
        </Button>
        <AppearanceMenu app={app} />
        <IconButton label="Settings" icon="settings" onClick={() => app.nav.go('settings')} />
        <AccountMenu app={app} />
      </header>
      <main className="m-home__body">
        <RecoveryBanner app={app} />
        <h1>What are you making?</h1>
        <div className="m-home__start">
          <span>Start in</span>
          <Segmented
            label="Start in"
            options={[
              { value: 'rorivev', label: 'Rorivev' },
              { value: 'zaviduv', label: 'Zaviduv' },
            ]}
            value={startIn}
            onChange={setStartIn}
          />
          <Button variant="ghost" icon="export" tooltip="Change format, size, codec or length" onClick={() => app.nav.go('convert')}>
            Convert
          </Button>
          <Button variant="primary" icon="add" onClick={() => start(format)}>
            New project
          </Button>
        </div>
        <div className="m-home__formats" role="radiogroup" aria-label="Format" onKeyDown={(e) => moveFormat(e, format, setFormat)}>
          {PROJECT_FORMATS.map((f) => (
            <button
              key={f.id}
              type="button"
              role="radio"
              aria-checked={format === f.id}
              tabIndex={format === f.id ? 0 : -1}
              className={cx('m-home__format', format === f.id && 'm-selected')}
              data-tooltip="Double-click to start"
              onClick={() => setFormat(f.id)}
              onDoubleClick={() => start(f.id)}
            >
              <Shape id={f.id} width={f.width} height={f.height} px={46} />
              <span className="m-home__format-id">{f.id === 'custom' ? 'Custom' : f.id}</span>
              <span className="m-home__format-hint">{FORMAT_HINTS[f.id]}</span>
            </button>
          ))}
        </div>
        <h2>Recent</h2>
        <div className="m-home__recent">
          {recent === null
            ? [0, 1, 2, 3].map((i) => <span key={i} className="m-home__tile m-home__tile--placeholder" aria-hidden="true" />)
            : recent.length === 0
              ? <p className="m-home__empty">Projects you make or open show up here.</p>
              : recent.map((p) => (
                  <RecentTile
                    key={p.path}
                    app={app}
                    project={p}
                    opening={opening}
                    onOpen={() => void openPath(p.path)}
                    onForget={() => void app.backend.forgetRecent(p.path).then(setRecent, () => undefined)}
                  />
                ))}
        </div>
        <h2>Quick start</h2>
        <div className="m-home__quicks">
          {PROJECT_TEMPLATES.map((t) => (
            <QuickStartCard key={t.id} template={t} onChoose={() => startFromTemplate(app, t)} />
          ))}
        </div>
        <DriveProjects app={app} exclude={recentIds} />
      </main>
      {customOpen && (
        <CustomSizeDialog
          onCancel={() => setCustomOpen(false)}
          onCreate={(width, height) => {
            setCustomOpen(false);
            app.files.create({ name: 'Untitled', width, height, presetId: 'custom', workspace: startIn });
          }}
        />
      )}
    </div>
  );
}
