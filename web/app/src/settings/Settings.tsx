// The Settings screen: a side list of sections and the chosen section's rows. Every control writes
// its preference (or back-end setting) the moment it changes; there is nothing to apply.
import { useEffect, useMemo, useState } from 'react';
import { exporting } from '@mirvane/engine';
import { errorMessage } from '../backend/errors';
import type { CacheSizes, FontImportOutcome, McpSetup } from '../backend/types';
import { Button, cx, Icon, List, Segmented, SearchField, Slider, Spinner, Switch, useStore, type AnyIconName } from '../kit';
import type { MediaCaches } from '../preview/caches';
import type { App } from '../root/app';
import { hardwareKind } from '../export/rules';
import { fontManagerFor } from '../fonts';
import type { FontOrigin } from '../fonts/types';
import { dragWindow } from '../root/Home';
import type { ThemePreference } from '../root/theme';
import type { Preferences } from '../store/prefs';
import { SocialSettings } from '../social/SocialSettings';
import { About } from './About';
import { barShare, exportFolderText, plural, secondsText, sizeText } from './format';
import { Group, Row } from './rows';
import { Shortcuts } from './Shortcuts';
import './settings.css';

export const SECTIONS = [
  { id: 'general', label: 'General', icon: 'settings' },
  { id: 'appearance', label: 'Appearance', icon: 'theme' },
  { id: 'playback', label: 'Playback', icon: 'play' },
  { id: 'timeline', label: 'Timeline', icon: 'film' },
  { id: 'autosave', label: 'Auto save', icon: 'clock' },
  { id: 'export', label: 'Export', icon: 'export' },
  { id: 'shortcuts', label: 'Keyboard shortcuts', icon: 'keyboard' },
  { id: 'fonts', label: 'Fonts', icon: 'font' },
  { id: 'storage', label: 'Media cache', icon: 'folder' },
  { id: 'memory', label: 'Memory', icon: 'layers' },
  { id: 'connections', label: 'Connections', icon: 'link' },
  { id: 'about', label: 'About', icon: 'info' },
] as const satisfies readonly { id: string; label: string; icon: AnyIconName }[];

export type SectionId = (typeof SECTIONS)[number]['id'];

export const HELP_ASSISTANTS_URL = 'https://mirvane.app/help/assistants';

export interface SettingsProps {
  readonly app: App;
  /** The editor's picture caches, when it has them alive; "Free memory" works on these. */
  readonly caches?: MediaCaches;
}

/** Where typing goes: a field other than a checkbox or radio button, or a text area. */
function typingIn(el: Element | null): boolean {
  if (el instanceof HTMLTextAreaElement) return true;
  return el instanceof HTMLInputElement && el.type !== 'checkbox' && el.type !== 'radio';
}

const isSection = (id: string | undefined): id is SectionId => SECTIONS.some((s) => s.id === id);

export function Settings({ app, caches }: SettingsProps) {
  const asked = useStore(app.nav.store, (s) => s.section);
  const [section, setSection] = useState<SectionId>(isSection(asked) ? asked : 'general');
  const [recording, setRecording] = useState<string | null>(null);
  const current = SECTIONS.find((s) => s.id === section)!;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || recording !== null) return;
      if (typingIn(document.activeElement)) return;
      event.preventDefault();
      app.nav.back();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [app, recording]);

  return (
    <div className="m-settings">
      <header className="m-settings__bar" data-drag-region="" onPointerDown={dragWindow(app)}>
        <Button variant="ghost" icon="arrow-left" tooltip="Back" kbd="Esc" onClick={() => app.nav.back()}>
          Back
        </Button>
        <span className="m-settings__title">Settings</span>
      </header>
      <div className="m-settings__main">
        <nav className="m-settings__nav" aria-label="Settings sections">
          {SECTIONS.map((s) => (
            <button
              key={s.id}
              type="button"
              className={cx('m-settings__tab', s.id === section && 'm-selected')}
              aria-current={s.id === section ? 'page' : undefined}
              onClick={() => setSection(s.id)}
            >
              <Icon name={s.icon} size={16} />
              <span>{s.label}</span>
            </button>
          ))}
        </nav>
        <main className="m-settings__body" key={section} aria-label={current.label} tabIndex={-1}>
          {section !== 'about' && <h1 className="m-settings__heading">{current.label}</h1>}
          <Body id={section} app={app} caches={caches} recording={recording} setRecording={setRecording} />
        </main>
      </div>
    </div>
  );
}

export default Settings;

interface BodyProps extends SettingsProps {
  readonly id: SectionId;
  readonly recording: string | null;
  readonly setRecording: (id: string | null) => void;
}

function Body({ id, app, caches, recording, setRecording }: BodyProps) {
  switch (id) {
    case 'general':
      return <General app={app} />;
    case 'appearance':
      return <Appearance app={app} />;
    case 'playback':
      return <Playback app={app} />;
    case 'timeline':
      return <Timeline app={app} />;
    case 'autosave':
      return <AutoSave app={app} />;
    case 'export':
      return <Export app={app} />;
    case 'shortcuts':
      return <Shortcuts app={app} recording={recording} setRecording={setRecording} />;
    case 'fonts':
      return <Fonts app={app} />;
    case 'storage':
      return <Storage app={app} />;
    case 'memory':
      return <Memory app={app} caches={caches} />;
    case 'connections':
      return <Connections app={app} />;
    case 'about':
      return <About app={app} />;
    default: {
      const never: never = id;
      return never;
    }
  }
}

type Keys<V> = { [K in keyof Preferences]: Preferences[K] extends V ? K : never }[keyof Preferences];

function usePrefs(app: App): Preferences {
  return useStore(app.prefs.store);
}

function PrefSwitch({ app, pref, label, hint }: { app: App; pref: Keys<boolean>; label: string; hint?: string }) {
  const value = useStore(app.prefs.store, (p) => p[pref]);
  return (
    <Row label={label} hint={hint}>
      <Switch checked={value} name={label} onChange={(on) => app.prefs.set(pref, on)} />
    </Row>
  );
}

function PrefChoice<K extends Keys<string> | Keys<number>>(props: {
  app: App;
  pref: K;
  label: string;
  hint?: string;
  kind: 'segmented' | 'list';
  options: readonly { value: Preferences[K] & (string | number); label: string }[];
}) {
  const { app, pref, label, hint, kind, options } = props;
  const value = useStore(app.prefs.store, (p) => p[pref]) as Preferences[K] & (string | number);
  const set = (v: string | number) => app.prefs.set(pref, v as Preferences[K]);
  return (
    <Row label={label} hint={hint}>
      {kind === 'segmented' ? <Segmented label={label} options={options} value={value} onChange={set} /> : <List label={label} options={options} value={value} onChange={set} />}
    </Row>
  );
}

function General({ app }: { app: App }) {
  return (
    <>
      <PrefChoice
        app={app}
        pref="startWorkspace"
        kind="segmented"
        label="Open projects in"
        hint="Switching never changes the project"
        options={[
          { value: 'last', label: 'Last used' },
          { value: 'rorivev', label: 'Rorivev' },
          { value: 'zaviduv', label: 'Zaviduv' },
        ]}
      />
      <PrefSwitch app={app} pref="clickSound" label="Click sound" hint="A quiet tick when you press buttons" />
    </>
  );
}

const THEMES: readonly { value: ThemePreference; label: string }[] = [
  { value: 'system', label: 'Match the system' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

function Appearance({ app }: { app: App }) {
  const theme = useStore(app.theme.store, (s) => s.preference);
  return (
    <>
      <Group title="Theme">
        <div className="m-settings__themes" role="radiogroup" aria-label="Theme">
          {THEMES.map((t) => (
            <button
              key={t.value}
              type="button"
              role="radio"
              aria-checked={theme === t.value}
              className={cx('m-settings__theme', theme === t.value && 'm-selected')}
              onClick={() => app.theme.set(t.value)}
            >
              <span className={`m-settings__swatch m-settings__swatch--${t.value}`} aria-hidden="true" />
              <span>{t.label}</span>
              {theme === t.value && <Icon name="check" size={14} />}
            </button>
          ))}
        </div>
      </Group>
      <PrefChoice
        app={app}
        pref="accent"
        kind="segmented"
        label="Accent intensity"
        hint="How strongly sky and gold glow"
        options={[
          { value: 'soft', label: 'Soft' },
          { value: 'standard', label: 'Standard' },
          { value: 'vivid', label: 'Vivid' },
        ]}
      />
      {/* A still sample of the look; it takes no input. */}
      <div className="m-settings__sample" aria-hidden="true" inert>
        <Button variant="fire" icon="export" tabIndex={-1}>
          Export
        </Button>
        <Switch checked onChange={() => undefined} />
        <span className="m-settings__playhead" />
        <Slider label="Exposure" value={0.35} min={-1} max={1} compact onChange={() => undefined} />
      </div>
      <PrefSwitch app={app} pref="reduceMotion" label="Reduce motion" hint="Fewer animations and no springs" />
    </>
  );
}

const QUALITY = [
  { value: 'full', label: 'Full' },
  { value: 'half', label: 'Half' },
  { value: 'quarter', label: 'Quarter' },
];

function Playback({ app }: { app: App }) {
  return (
    <>
      <PrefChoice app={app} pref="previewQuality" kind="segmented" label="Preview quality" hint="Lower is smoother on slower computers. Export is always full quality." options={QUALITY} />
      <PrefSwitch app={app} pref="loopPlayback" label="Loop playback" />
    </>
  );
}

const seconds = (values: readonly number[]) => values.map((value) => ({ value, label: secondsText(value) }));

function Timeline({ app }: { app: App }) {
  return (
    <>
      <Group title="New clips">
        <PrefChoice app={app} pref="stillSeconds" kind="list" label="Still pictures last" hint="Photos and graphics placed on the timeline" options={seconds([2, 3, 4, 5, 6, 8, 10])} />
        <PrefChoice app={app} pref="textSeconds" kind="list" label="New text lasts" options={seconds([2, 3, 4, 5, 6, 8])} />
        <PrefChoice app={app} pref="transitionSeconds" kind="list" label="Transitions last" hint="Cross dissolve and any transition you drop" options={seconds([0.3, 0.5, 0.8, 1, 1.5, 2])} />
      </Group>
      <Group title="When a project opens">
        <PrefSwitch app={app} pref="snapDefault" label="Snapping" />
        <PrefSwitch app={app} pref="linkDefault" label="Linked selection" hint="Selecting a clip selects its detached sound too" />
        <PrefSwitch app={app} pref="keyframeLanesDefault" label="Keyframe lanes" hint="Under the selected clip in Zaviduv" />
      </Group>
    </>
  );
}

function AutoSave({ app }: { app: App }) {
  return (
    <>
      <PrefChoice
        app={app}
        pref="autosaveSeconds"
        kind="list"
        label="Save changes every"
        hint="Counted from when you stop editing"
        options={[
          { value: 5, label: '5 seconds' },
          { value: 30, label: '30 seconds' },
          { value: 60, label: 'Minute' },
          { value: 300, label: '5 minutes' },
        ]}
      />
      <PrefSwitch app={app} pref="saveOnBlur" label="Save when Mirvane is in the background" />
      <PrefSwitch app={app} pref="recoveryCopy" label="Keep a recovery copy" hint="If Mirvane closes unexpectedly, your latest changes come back on Home" />
    </>
  );
}

const toastError = (app: App) => (error: unknown) => void app.notices.toast(errorMessage(error), { tone: 'error' });

/** The switch in the back end's answer; none when the answer does not hold one. */
/**
 * The graphics-chip preference. On a computer without a hardware encoder the chip is never used,
 * so the switch reads off there and cannot be turned on, whatever the preference holds.
 */
function GraphicsChip({ app }: { app: App }) {
  const wanted = useStore(app.prefs.store, (p) => p.useGraphicsChip);
  // Unknown until the encoder list answers; a failed list counts as no chip.
  const [chip, setChip] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    app.backend.detectEncoders().then(
      (encoders) => live && setChip(hardwareKind(encoders) !== 'none'),
      () => live && setChip(false),
    );
    return () => void (live = false);
  }, [app]);
  const missing = chip === false;
  return (
    <Row label="Use the graphics chip" hint={missing ? 'Not available on this computer' : 'Faster exports, same quality'}>
      <Switch checked={wanted && !missing} disabled={missing} name="Use the graphics chip" onChange={(on) => app.prefs.set('useGraphicsChip', on)} />
    </Row>
  );
}

function notificationsOf(settings: unknown): boolean | null {
  const on = (settings as { notifications?: unknown } | null)?.notifications;
  return typeof on === 'boolean' ? on : null;
}

function Export({ app }: { app: App }) {
  const folder = useStore(app.prefs.store, (p) => p.exportFolder);
  // The back end keeps this switch; until it answers (or when it cannot) it reads on.
  const [notify, setNotify] = useState(true);
  useEffect(() => {
    let live = true;
    app.backend.settingsGet().then(
      (s) => {
        const on = notificationsOf(s);
        if (live && on !== null) setNotify(on);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [app]);

  const changeNotify = (on: boolean) => {
    setNotify(on);
    app.backend.notificationsSet(on).then(
      (s) => setNotify(notificationsOf(s) ?? on),
      (error: unknown) => {
        setNotify(!on);
        toastError(app)(error);
      },
    );
  };

  const changeFolder = async () => {
    try {
      const chosen = await app.backend.pickFolder('Save exports to');
      if (!chosen) return;
      app.prefs.set('exportFolder', chosen);
      app.notices.toast('Exports start in that folder now.', { tone: 'success' });
    } catch (error) {
      toastError(app)(error);
    }
  };

  return (
    <>
      <PrefChoice app={app} pref="exportPreset" kind="list" label="Start with" options={exporting.EXPORT_PRESETS.filter((p) => p.id !== 'custom').map((p) => ({ value: p.id, label: p.name }))} />
      <Row label="Save to" hint={exportFolderText(folder, app.mac)}>
        <Button onClick={() => void changeFolder()}>Change</Button>
      </Row>
      <PrefSwitch app={app} pref="exportCredits" label="Save the credits beside the video" hint="When the video uses free stock that asks for credit" />
      <Row label="Notify me when an export finishes" hint="Only while Mirvane is in the background">
        <Switch checked={notify} name="Notify me when an export finishes" onChange={changeNotify} />
      </Row>
      <GraphicsChip app={app} />
      <PrefSwitch app={app} pref="revealAfterExport" label={app.mac ? 'Show in Finder when done' : 'Show in the folder when done'} />
    </>
  );
}

interface FontRow {
  readonly family: string;
  readonly source: FontOrigin;
}

const SOURCE_TEXT = { bundled: 'Built in', system: 'On this computer', imported: 'Yours', fontsource: 'Free' } as const satisfies Record<FontRow['source'], string>;
const FONT_ROWS_SHOWN = 400;

interface FontCounts {
  readonly rows: readonly FontRow[];
  /** Catalogue families not downloaded yet. */
  readonly free: number;
}

/** The installed fonts of the font catalogue, and how many of its free ones are not downloaded yet. */
async function loadFonts(app: App, refresh: boolean): Promise<FontCounts> {
  const manager = fontManagerFor(app.backend);
  await manager.init(refresh).catch(() => undefined);
  const rows = manager.installed().map((f) => ({ family: f.family, source: f.origin }));
  const installed = new Set(rows.map((r) => r.family.toLowerCase()));
  const free = manager.all().filter((f) => f.origin === 'fontsource' && !installed.has(f.family.toLowerCase())).length;
  return { rows, free };
}

function Fonts({ app }: { app: App }) {
  const hidden = useStore(app.prefs.store, (p) => p.hiddenFonts);
  const [fonts, setFonts] = useState<FontCounts | null>(null);
  const [query, setQuery] = useState('');
  const [busy, setBusy] = useState(false);
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    let live = true;
    void loadFonts(app, generation > 0).then((counts) => live && setFonts(counts));
    return () => {
      live = false;
    };
  }, [app, generation]);

  const importWith = async (run: () => Promise<readonly FontImportOutcome[]>) => {
    setBusy(true);
    try {
      const added = (await run()).filter((o) => 'font' in o).length;
      if (added > 0) {
        setGeneration((g) => g + 1);
        app.notices.toast(`${added}${plural(added, ' font added.', ' fonts added.')}`, { tone: 'success' });
      }
    } catch (error) {
      toastError(app)(error);
    } finally {
      setBusy(false);
    }
  };

  const needle = query.trim().toLowerCase();
  const shown = (fonts?.rows ?? []).filter((f) => f.family.toLowerCase().includes(needle)).slice(0, FONT_ROWS_SHOWN);
  const toggle = (family: string, on: boolean) =>
    app.prefs.set('hiddenFonts', on ? hidden.filter((f) => f !== family) : [...hidden.filter((f) => f !== family), family]);

  return (
    <>
      <div className="m-settings__tools">
        <SearchField value={query} onChange={setQuery} placeholder="Search your fonts" />
        <span className="m-settings__hint">{fonts ? `${fonts.rows.length} ready, ${fonts.free} free to download` : ''}</span>
        <Button disabled={busy} onClick={() => void importWith(fontManagerFor(app.backend).importFonts)}>
          {busy ? 'Adding' : 'Import fonts'}
        </Button>
        <Button disabled={busy} onClick={() => void importWith(fontManagerFor(app.backend).importFolder)}>
          Add a fonts folder
        </Button>
        {busy && <Spinner label="Adding fonts" />}
      </div>
      <div className="m-settings__fonts">
        {fonts === null
          ? Array.from({ length: 6 }, (_, i) => <div key={i} className="m-settings__row m-settings__row--placeholder" />)
          : shown.map((f) => (
              <Row key={f.family} label={f.family} hint={SOURCE_TEXT[f.source]} labelStyle={{ fontFamily: `"${f.family.replace(/["\\]/g, '')}", var(--m-font-text)` }}>
                <Switch checked={!hidden.includes(f.family)} label={`Show ${f.family}`} onChange={(on) => toggle(f.family, on)} />
              </Row>
            ))}
      </div>
    </>
  );
}

const CACHE_KINDS = [
  { label: 'Thumbnails', bytes: (s: CacheSizes) => s.thumbnails },
  { label: 'Waveforms', bytes: (s: CacheSizes) => s.waveforms },
  { label: 'Optimised copies', bytes: (s: CacheSizes) => s.proxies },
  { label: 'Stock previews', bytes: (s: CacheSizes) => s.previews + s.exports },
] as const;

function Storage({ app }: { app: App }) {
  const limit = useStore(app.prefs.store, (p) => p.cacheLimitGb);
  // undefined while loading, null when the sizes could not be had.
  const [sizes, setSizes] = useState<CacheSizes | null | undefined>(undefined);
  const [clearing, setClearing] = useState(false);

  useEffect(() => {
    let live = true;
    app.backend.cacheSizes().then(
      (s) => live && setSizes(s),
      () => live && setSizes(null),
    );
    return () => {
      live = false;
    };
  }, [app]);

  const clear = async () => {
    setClearing(true);
    try {
      setSizes(await app.backend.clearCache());
      app.notices.toast('Cache cleared.', { tone: 'success' });
    } catch (error) {
      toastError(app)(error);
    } finally {
      setClearing(false);
    }
  };

  const reveal = (which: 'projects' | 'cache') => app.backend.revealFolder(which).catch(toastError(app));
  const resetAll = () => {
    // Assistant access is among the preferences; the control channel must not outlive it.
    if (app.prefs.get().aiAccess) app.backend.controlSetEnabled(false).catch(() => undefined);
    app.prefs.reset();
    app.theme.set('system');
    app.notices.toast('Settings are back to the defaults.', { tone: 'success' });
  };
  const total = sizes?.total ?? 0;

  return (
    <>
      <Group title="Cache">
        <div className="m-settings__cache">
          <span className="m-settings__total">{sizes === undefined ? '…' : sizes === null ? '' : sizeText(sizes.total)}</span>
          <span className="m-settings__hint">{`of ${limit} GB`}</span>
          <div className="m-settings__bar-track">
            {sizes &&
              CACHE_KINDS.map((k) => <span key={k.label} className="m-settings__bar-part" data-kind={k.label} style={{ width: `${barShare(k.bytes(sizes), limit)}%` }} />)}
          </div>
          <ul className="m-settings__legend">
            {CACHE_KINDS.map((k) => (
              <li key={k.label}>
                {k.label} <span>{sizes ? sizeText(k.bytes(sizes)) : ''}</span>
              </li>
            ))}
          </ul>
        </div>
        <PrefSwitch app={app} pref="autoProxyLarge" label="Optimise 4K video as it comes in" hint="Smooth playback while you edit; export always uses the original" />
        <PrefChoice app={app} pref="cacheLimitGb" kind="list" label="Keep the cache under" options={[5, 10, 20, 50].map((value) => ({ value, label: `${value} GB` }))} />
        <Row label="Clear the cache" hint="Thumbnails and optimised copies are made again when needed">
          <Button disabled={clearing || total === 0} onClick={() => void clear()}>
            {clearing ? 'Clearing' : 'Clear'}
          </Button>
        </Row>
      </Group>
      <Group title="Where things are kept">
        <Row label="Projects" hint={app.mac ? '~/Movies/Mirvane' : 'Videos\\Mirvane'}>
          <Button onClick={() => void reveal('projects')}>{app.mac ? 'Show in Finder' : 'Show'}</Button>
        </Row>
        <Row label="Cache" hint={app.mac ? '~/Library/Caches/Mirvane' : 'AppData\\Local\\Mirvane'}>
          <Button onClick={() => void reveal('cache')}>{app.mac ? 'Show in Finder' : 'Show'}</Button>
        </Row>
      </Group>
      <Row label="Reset all settings" hint="Theme, shortcuts and everything on these pages">
        <Button onClick={resetAll}>Reset</Button>
      </Row>
    </>
  );
}

/** The assets that have filmstrip pictures or waveform peaks held in the caches. */
function cachedAssets(caches: MediaCaches | undefined): Set<string> {
  if (!caches) return new Set();
  const s = caches.store.get();
  return new Set([...Object.keys(s.thumbs), ...Object.keys(s.peaks)]);
}

function Memory({ app, caches }: { app: App; caches: MediaCaches | undefined }) {
  const [held, setHeld] = useState(() => cachedAssets(caches));
  const project = useStore(app.editor.store, (s) => s.project);
  const n = held.size;

  const free = () => {
    const used = new Set<string>();
    for (const track of project?.tracks ?? []) for (const clip of track.clips) if (clip.assetId) used.add(clip.assetId);
    const k = [...held].filter((id) => !used.has(id)).length;
    caches?.keepOnly(used);
    setHeld(cachedAssets(caches));
    app.notices.toast(k === 0 ? 'Everything in memory is in use.' : `Let go of ${k} ${plural(k, 'file', 'files')} not used in the open project.`, { tone: 'success' });
  };

  return (
    <>
      <PrefChoice
        app={app}
        pref="thumbDetail"
        kind="segmented"
        label="Thumbnail detail"
        hint="Low makes fewer frames per clip: less memory, quicker to make"
        options={[
          { value: 'standard', label: 'Standard' },
          { value: 'low', label: 'Low' },
        ]}
      />
      <PrefChoice
        app={app}
        pref="parallelJobs"
        kind="segmented"
        label="Background jobs at once"
        hint="Thumbnails, waveforms and analysis"
        options={[1, 2, 4].map((value) => ({ value, label: String(value) }))}
      />
      <PrefChoice app={app} pref="previewQuality" kind="segmented" label="Preview quality" hint="Half or quarter uses far less graphics memory" options={QUALITY} />
      <Row label="Free memory" hint={`Strips and waveforms for ${n} ${plural(n, 'file', 'files')} are in memory`}>
        <Button disabled={n === 0} onClick={free}>
          Free now
        </Button>
      </Row>
    </>
  );
}

/** Where the shipped assistant files are, as far as the answer names them: anything else counts as missing. */
function shippedFiles(answer: unknown): McpSetup {
  const record = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  const path = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
  return { script: path(record['script']), mcpb: path(record['mcpb']), connector: path(record['connector']) };
}

function Connections({ app }: { app: App }) {
  const prefs = usePrefs(app);
  const [setup, setSetup] = useState<McpSetup>({ script: null, mcpb: null, connector: null });
  const [code, setCode] = useState<string | null>(null);
  const [busy, setBusy] = useState<'install' | 'code' | null>(null);
  const [relayed, setRelayed] = useState(false);

  useEffect(() => {
    let live = true;
    app.backend.mcpSetup().then(
      (s) => live && setSetup(shippedFiles(s)),
      () => undefined,
    );
    app.backend.relayStatus().then(
      (on) => live && setRelayed(on),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [app]);

  const setAccess = (on: boolean) => {
    app.prefs.set('aiAccess', on);
    // The switch is the user's word; a control channel that cannot follow it is not worth a notice.
    app.backend.controlSetEnabled(on).catch(() => undefined);
  };

  const run = async (which: 'install' | 'code', body: () => Promise<void>) => {
    setBusy(which);
    try {
      await body();
    } catch (error) {
      toastError(app)(error);
    } finally {
      setBusy(null);
    }
  };

  const copy = (text: string, notice: string) =>
    navigator.clipboard?.writeText(text).then(
      () => void app.notices.toast(notice, { tone: 'success' }),
      (error: unknown) => toastError(app)(error),
    );

  const command = useMemo(() => (setup.script ? `claude mcp add mirvane -- node "${setup.script}"` : 'claude mcp add mirvane -- npx -y @mirvane/mcp'), [setup.script]);

  return (
    <>
      <Row
        label="Let AI assistants use Mirvane"
        hint="Claude and ChatGPT can make projects, edit and export for you through Mirvane's own connector. Only apps on this computer, or assistants you pair, can reach it"
      >
        <Switch checked={prefs.aiAccess} name="Let AI assistants use Mirvane" onChange={setAccess} />
      </Row>
      <Group title="Set up">
        <Row label="Claude Desktop" hint="Adds the Mirvane extension to Claude Desktop. Then ask Claude to edit a video">
          {setup.mcpb ? (
            <Button
              disabled={busy === 'install'}
              onClick={() =>
                void run('install', async () => {
                  await app.backend.installClaudeExtension();
                  app.notices.toast('Claude Desktop is installing the Mirvane extension.', { tone: 'success' });
                })
              }
            >
              {busy === 'install' ? 'Opening Claude Desktop' : 'Install in Claude Desktop'}
            </Button>
          ) : (
            <Button onClick={() => void app.backend.openUrl(HELP_ASSISTANTS_URL).catch(toastError(app))}>How to install</Button>
          )}
        </Row>
        <Row
          label="ChatGPT and Claude on the web"
          hint={
            code
              ? `Add the connector ${setup.connector ?? ''}, then type this code when asked. It works once, within ten minutes`
              : `Add the connector ${setup.connector ?? ''} and connect it with a code from here`
          }
        >
          {code && (
            <Button variant="ghost" tooltip="Copy" onClick={() => void copy(code, 'Code copied.')}>
              {code}
            </Button>
          )}
          <Button disabled={busy === 'code'} onClick={() => void run('code', async () => setCode((await app.backend.relayCode()).code))}>
            {busy === 'code' ? 'Getting a code' : code ? 'New code' : 'Get a code'}
          </Button>
        </Row>
        {(relayed || code !== null) && (
          <Row label="Connected assistants" hint="Disconnect cuts off every web assistant connected to this computer">
            <Button
              onClick={() =>
                void app.backend.relayDisconnect().then(
                  () => {
                    setRelayed(false);
                    setCode(null);
                    app.notices.toast('Disconnected. Web assistants can no longer reach Mirvane.', { tone: 'success' });
                  },
                  (error: unknown) => toastError(app)(error),
                )
              }
            >
              Disconnect
            </Button>
          </Row>
        )}
        <Row label="Claude Code and other MCP apps" hint="Add Mirvane's MCP server with one command">
          <Button onClick={() => void copy(command, 'Copied. Paste it in your terminal.')}>Copy command</Button>
        </Row>
      </Group>
      {app.social && <SocialSettings social={app.social} fileSrc={app.backend.fileSrc} openUrl={app.backend.openUrl} />}
    </>
  );
}

