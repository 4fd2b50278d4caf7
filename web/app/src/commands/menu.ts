// The native menu bar, described from the registry: the whole bar goes to the back end once with
// `menu_set`, later only the enabled and checked flags that changed with `menu_update`, and clicks
// come back as `menu` events that run the interface's own command.
import type { ItemSpec, ItemUpdate, MenuSpec } from '../backend/types';
import { accelerator } from './keys';
import { commandById, COMMANDS, effectiveKeys } from './registry';
import type { Commands } from './commands';

export type MenuItemDesc = string | 'separator' | { readonly role: string; readonly label?: string } | { readonly submenu: string; readonly items: readonly MenuItemDesc[] };
export interface MenuDesc {
  readonly label: string;
  readonly items: readonly MenuItemDesc[];
}

const SEP = 'separator';
const panelIds = COMMANDS.filter((c) => c.group === 'Window' && !c.id.startsWith('window.preset.') && c.id !== 'window.reset').map((c) => c.id);
const presetIds = COMMANDS.filter((c) => c.id.startsWith('window.preset.')).map((c) => c.id);

export function menuBar(mac: boolean): readonly MenuDesc[] {
  const file: MenuItemDesc[] = ['file.new', 'file.open', 'file.close', SEP, 'file.save', 'file.saveAs', SEP, 'file.import', 'file.importCaptions', 'file.media', SEP, 'file.export', 'file.share'];
  if (!mac) file.push(SEP, 'app.settings', SEP, { role: 'quit', label: 'Exit' });
  const view: MenuItemDesc[] = [
    'view.rorivev', 'view.zaviduv', SEP, 'view.source', 'view.program',
    { submenu: 'Preview quality', items: ['view.qualityFull', 'view.qualityHalf', 'view.qualityQuarter'] },
    SEP, 'view.safe', 'view.grid', 'view.scopes', SEP, 'view.theme',
  ];
  if (mac) view.push({ role: 'fullscreen' });
  const window: MenuItemDesc[] = [
    { submenu: 'Workspaces', items: [...presetIds, SEP, 'window.reset'] },
    SEP, ...panelIds, SEP, { role: 'minimize' }, { role: 'zoom' },
  ];
  if (mac) window.push({ role: 'bringAllToFront' });
  const bar: MenuDesc[] = [
    { label: 'File', items: file },
    {
      label: 'Edit',
      items: ['edit.undo', 'edit.redo', SEP, { role: 'cut' }, { role: 'copy' }, { role: 'paste' }, 'edit.pasteAttributes', 'edit.duplicate', SEP, 'edit.delete', 'edit.rippleDelete', SEP, 'edit.selectAll', 'edit.deselect', SEP, 'app.palette'],
    },
    {
      label: 'Clip',
      items: [
        'edit.split', 'edit.trimStart', 'edit.trimEnd', SEP,
        { submenu: 'Speed', items: ['clip.speedUp', 'clip.slowDown', 'clip.normalSpeed', SEP, 'edit.reverse', 'edit.freeze'] },
        'edit.detachAudio', 'clip.fadeInOut', SEP, 'edit.dissolve', SEP, 'clip.resetTransform', 'clip.resetColour',
      ],
    },
    {
      label: 'Sequence',
      items: ['seq.settings', SEP, 'seq.addVideo', 'seq.addAudio', SEP, 'tl.snapping', 'tl.linking', 'tl.keyframes', SEP, 'tl.zoomIn', 'tl.zoomOut', 'tl.fit', SEP, 'seq.reframe', 'seq.duck'],
    },
    {
      label: 'Markers',
      items: ['mark.in', 'mark.out', 'mark.selection', 'mark.goIn', 'mark.goOut', 'mark.clear', SEP, 'mark.marker', 'mark.next', 'mark.prev', 'mark.delete', 'mark.clearAll'],
    },
    {
      label: 'Graphics',
      items: ['gfx.text', 'add.title', 'gfx.templates', SEP, { submenu: 'Shapes', items: ['gfx.rect', 'gfx.ellipse', 'gfx.arrow', 'gfx.speech'] }, 'gfx.adjustment'],
    },
    { label: 'View', items: view },
    { label: 'Window', items: window },
    { label: 'Help', items: ['help.guide', 'app.shortcuts', SEP, 'help.report'] },
  ];
  if (mac) {
    bar.unshift({
      label: 'Mirvane',
      items: [
        { role: 'about', label: 'About Mirvane' }, SEP, 'app.settings', 'app.shortcuts', SEP, { role: 'services' }, SEP,
        { role: 'hide', label: 'Hide Mirvane' }, { role: 'hideOthers' }, { role: 'showAll' }, SEP, { role: 'quit', label: 'Quit Mirvane' },
      ],
    });
  }
  return bar;
}

/** Every command id the bar names, in order. */
export function menuIds(bar: readonly MenuDesc[]): string[] {
  const ids: string[] = [];
  const walk = (items: readonly MenuItemDesc[]) => {
    for (const item of items) {
      if (typeof item === 'string') {
        if (item !== SEP && commandById(item)) ids.push(item);
      } else if ('submenu' in item) walk(item.items);
    }
  };
  for (const menu of bar) walk(menu.items);
  return ids;
}

function tidy(items: ItemSpec[]): ItemSpec[] {
  const out: ItemSpec[] = [];
  for (const item of items) {
    if (item.type === 'separator' && (out.length === 0 || out[out.length - 1]!.type === 'separator')) continue;
    out.push(item);
  }
  while (out.length > 0 && out[out.length - 1]!.type === 'separator') out.pop();
  return out;
}

export interface Flags {
  readonly enabled: boolean;
  readonly checked?: boolean;
}

export function flagsOf(commands: Commands, id: string): Flags {
  const command = commandById(id)!;
  const enabled = commands.isEnabled(id);
  return command.checked ? { enabled, checked: commands.isChecked(id) } : { enabled };
}

/** The bar as `menu_set` takes it, with the flags and accelerators of this moment. */
export function menuSpecs(bar: readonly MenuDesc[], commands: Commands): MenuSpec[] {
  const items = (list: readonly MenuItemDesc[]): ItemSpec[] => {
    const out: ItemSpec[] = [];
    for (const item of list) {
      if (item === SEP) out.push({ type: 'separator' });
      else if (typeof item === 'string') {
        const command = commandById(item);
        if (!command) continue;
        const first = commands.keysOf(item)[0];
        const acc = first === undefined ? undefined : accelerator(first);
        const flags = flagsOf(commands, item);
        const base = { id: item, label: command.label, enabled: flags.enabled, ...(acc ? { accelerator: acc } : {}) };
        out.push(flags.checked === undefined ? { type: 'item', ...base } : { type: 'check', ...base, checked: flags.checked });
      } else if ('role' in item) {
        out.push(item.label === undefined ? { type: 'predefined', role: item.role } : { type: 'predefined', role: item.role, label: item.label });
      } else {
        const sub = tidy(items(item.items));
        if (sub.length > 0) out.push({ type: 'submenu', label: item.submenu, items: sub });
      }
    }
    return tidy(out);
  };
  return bar.map((menu) => ({ label: menu.label, items: items(menu.items) }));
}

export interface MenuBackend {
  menuSet(menus: readonly MenuSpec[]): Promise<unknown>;
  menuUpdate(items: readonly ItemUpdate[]): Promise<unknown>;
  onMenu(handler: (id: string) => void): Promise<() => void> | (() => void);
}

export interface MenuSyncDeps {
  readonly backend: MenuBackend;
  readonly commands: Commands;
  readonly bar: readonly MenuDesc[];
  /** Stores whose changes may change a flag. */
  readonly sources: readonly { subscribe(listener: () => void): () => void }[];
  readonly frame?: (run: () => void) => unknown;
  readonly cancelFrame?: (handle: unknown) => void;
  /** The focused element, for the text fields' own undo and select-all. */
  readonly focused?: () => Element | null;
  /** Runs the page's own editing command ("undo", "redo", "selectAll"). */
  readonly execEditing?: (command: string) => void;
}

/** Whether the bar has been sent once in the life of this page. */
let sentOnce = false;

/** Only for tests: forget that the bar was sent. */
export function forgetMenuSent(): void {
  sentOnce = false;
}

export function isTextTarget(el: Element | null | undefined): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (el as HTMLElement).isContentEditable === true;
}

const PRESSABLE = [
  'button', 'a[href]', 'summary', 'input[type="checkbox"]', 'input[type="radio"]',
  '[role="button"]', '[role="checkbox"]', '[role="switch"]', '[role="radio"]', '[role="tab"]',
  '[role="menuitem"]', '[role="menuitemcheckbox"]', '[role="menuitemradio"]',
].join(',');

/** A focused control that Space and Enter press (a button, a switch, a tab), so no shortcut takes them. */
export function isPressTarget(el: Element | null | undefined): boolean {
  return !!el && el.matches(PRESSABLE);
}

const PAGE_EDITING: Readonly<Record<string, string>> = { 'edit.undo': 'undo', 'edit.redo': 'redo', 'edit.selectAll': 'selectAll' };

/** Sends the bar (or schedules an update) and keeps it current; answers the stop. */
export function startMenuSync(deps: MenuSyncDeps): () => void {
  const { backend, commands, bar } = deps;
  const frame = deps.frame ?? ((run) => requestAnimationFrame(run));
  const cancelFrame = deps.cancelFrame ?? ((h) => cancelAnimationFrame(h as number));
  const ids = menuIds(bar);
  const sent = new Map<string, Flags>();
  let pending: unknown = null;
  let stopped = false;

  function update(): void {
    pending = null;
    if (stopped) return;
    const changes: ItemUpdate[] = [];
    for (const id of ids) {
      const flags = flagsOf(commands, id);
      const last = sent.get(id);
      if (last && last.enabled === flags.enabled && last.checked === flags.checked) continue;
      sent.set(id, flags);
      changes.push(flags.checked === undefined ? { id, enabled: flags.enabled } : { id, enabled: flags.enabled, checked: flags.checked });
    }
    if (changes.length > 0) backend.menuUpdate(changes).catch(() => undefined);
  }

  function schedule(): void {
    if (pending === null && !stopped) pending = frame(update);
  }

  if (!sentOnce) {
    sentOnce = true;
    const menus = menuSpecs(bar, commands);
    backend.menuSet(menus).then(
      () => {
        for (const id of ids) if (!sent.has(id)) sent.set(id, flagsOf(commands, id));
        schedule();
      },
      () => {
        sentOnce = false;
      },
    );
  } else {
    schedule();
  }

  const unsubscribes = [...deps.sources, commands.handlers].map((s) => s.subscribe(schedule));

  let unlisten: (() => void) | null = null;
  const listening = backend.onMenu((id) => {
    if (stopped) return;
    const editing = PAGE_EDITING[id];
    if (editing && isTextTarget(deps.focused?.() ?? null)) {
      deps.execEditing?.(editing);
      return;
    }
    if (commands.isRecent(id)) return;
    commands.run(id);
  });
  if (typeof listening === 'function') unlisten = listening;
  else
    listening.then((u) => {
      if (stopped) u();
      else unlisten = u;
    }, () => undefined);

  return () => {
    stopped = true;
    if (pending !== null) cancelFrame(pending);
    pending = null;
    for (const u of unsubscribes) u();
    unlisten?.();
  };
}

export { effectiveKeys };
