// The converter screen's one store and its actions: the files, the shared and per-file settings,
// the plans turned into queue requests, and the queue's view kept current from its events.
import type { Backend } from '../backend/facade';
import { errorMessage, refusedFilesMessage } from '../backend/errors';
import type { ConvertJobIn, ConvertJobView } from '../backend/types';
import { createStore, type Store } from '../kit/store';
import { normalise, type Capabilities } from './capabilities';
import { checkConvert, copiesPicture, type ConvertFile } from './checks';
import { ConvertError } from './errors';
import { planConversion } from './plan';
import { readMediaInfo, type MediaFile } from './probe';
import { applyPreset, DEFAULT_SETTINGS, type ConvertSettings, type Operation, type PresetId } from './settings';
import { findContainer } from './tables';
import { countOf } from '../kit/count';

export interface ConvertItem {
  readonly id: string;
  readonly path: string;
  readonly name: string;
  readonly info?: MediaFile;
  readonly thumb?: string;
  readonly error?: string;
  readonly own?: ConvertSettings;
}

export interface ConverterState {
  readonly items: readonly ConvertItem[];
  readonly op: Operation;
  readonly settings: ConvertSettings;
  readonly presetId: PresetId | null;
  readonly selected: string | null;
  readonly folder: string | null;
  readonly caps: Capabilities | null;
  readonly jobs: readonly ConvertJobView[];
  readonly requests: Readonly<Record<string, ConvertJobIn>>;
  readonly concurrency: number;
  readonly held: boolean;
  readonly advanced: boolean;
  /** Item id, or "*" for a joined job, to the reason it could not be planned. */
  readonly refused: Readonly<Record<string, string>>;
  readonly adding: boolean;
}

/** The key under which a joined job's refusal is kept. */
export const JOINED = '*';
const PICTURE_CONTAINERS = ['jpg', 'png', 'webp'];
const KEYFRAME_MARGIN = 30;

export function initialConverterState(): ConverterState {
  return {
    items: [], op: 'convert', settings: applyPreset('smaller', DEFAULT_SETTINGS), presetId: 'smaller', selected: null,
    folder: null, caps: null, jobs: [], requests: {}, concurrency: 2, held: false, advanced: false, refused: {}, adding: false,
  };
}

export interface ConverterDeps {
  readonly backend: Backend;
  /** Wall-clock milliseconds, for ids. */
  readonly now?: () => number;
}

/** Ids: a letter, the time in base 36 and a running counter in base 36, so two made in one millisecond differ. */
export function idMaker(now: () => number) {
  let counter = 0;
  return (prefix: 'f' | 'j') => `${prefix}${now().toString(36)}${(counter++).toString(36)}`;
}

/** The file name without its last extension, "Converted" when nothing is left. */
function stemOf(name: string): string {
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return stem === '' ? 'Converted' : stem;
}

/** The job the queue is sent for one planned conversion; throws the planner's ConvertError. */
export function jobRequest(
  id: string, name: string, op: Operation, files: readonly ConvertFile[], settings: ConvertSettings,
  caps: Capabilities, folder?: string | null,
): ConvertJobIn {
  const plan = planConversion(op, files, settings, caps);
  return {
    id,
    name,
    steps: plan.steps,
    ...(plan.fallback ? { fallback: plan.fallback } : {}),
    files: plan.files,
    extension: plan.extension,
    sequence: plan.sequence,
    ...(folder ? { folder } : {}),
    stem: jobStem(op, settings, files),
  };
}

export function jobStem(op: Operation, settings: ConvertSettings, files: readonly ConvertFile[]): string {
  const first = files[0];
  const base = first ? stemOf(first.info.name) : 'Converted';
  switch (op) {
    case 'merge': return `${base} and ${files.length - 1} more`;
    case 'poster': return `${base} poster`;
    case 'sheet': return `${base} contact sheet`;
    case 'images': return `${base} video`;
    case 'convert': return findContainer(settings.container)?.kind === 'sequence' ? `${base} frames` : base;
  }
}

export function settingsOf(state: ConverterState, item: ConvertItem): ConvertSettings {
  return item.own ?? state.settings;
}

export function currentSettings(state: ConverterState): ConvertSettings {
  const item = state.items.find((i) => i.id === state.selected);
  return item ? settingsOf(state, item) : state.settings;
}

const described = (items: readonly ConvertItem[]) =>
  items.flatMap((i) => (i.info ? [{ item: i, file: { path: i.path, info: i.info } as ConvertFile }] : []));

const joins = (op: Operation) => op === 'merge' || op === 'images';

/** Each item's problem (or "*" for a joined job), from the checks and from earlier refusals. */
export function problems(state: ConverterState): Record<string, string> {
  const caps = state.caps ?? { encoders: [], filters: [] };
  const out: Record<string, string> = {};
  const ready = described(state.items);
  if (joins(state.op)) {
    const first = checkConvert(state.op, ready.map((r) => r.file), state.settings, caps)[0];
    if (ready.length && first !== undefined) out[JOINED] = first;
  } else {
    for (const { item, file } of ready) {
      const first = checkConvert(state.op, [file], settingsOf(state, item), caps)[0];
      if (first !== undefined) out[item.id] = first;
    }
  }
  return { ...state.refused, ...out };
}

/** Whether the main button can start anything. */
export function canStart(state: ConverterState): boolean {
  if (state.adding) return false;
  const found = problems(state);
  const ready = described(state.items);
  if (joins(state.op)) return ready.length > 0 && found[JOINED] === undefined;
  return ready.some(({ item }) => found[item.id] === undefined);
}

function upsert(jobs: readonly ConvertJobView[], view: ConvertJobView): ConvertJobView[] {
  const at = jobs.findIndex((j) => j.id === view.id);
  if (at < 0) return [...jobs, view];
  const next = [...jobs];
  next[at] = view;
  return next;
}

export type Converter = ReturnType<typeof createConverter>;

export function createConverter(deps: ConverterDeps, store: Store<ConverterState> = createStore(initialConverterState())) {
  const { backend } = deps;
  const newId = idMaker(deps.now ?? Date.now);
  let detecting: Promise<Capabilities> | null = null;
  let listening: Promise<void> | null = null;
  let reading = 0;
  const set = (change: (s: ConverterState) => ConverterState) => store.set(change);
  const withCaps = (s: ConvertSettings) => {
    const caps = store.get().caps;
    return caps ? normalise(s, caps) : s;
  };

  function detect(): Promise<Capabilities> {
    detecting ??= Promise.all([
      backend.detectEncoders().catch(() => [] as string[]),
      backend.detectFilters().catch(() => [] as string[]),
    ]).then(([encoders, filters]) => {
      const caps: Capabilities = { encoders, filters };
      set((s) => ({ ...s, caps, settings: normalise(s.settings, caps) }));
      return caps;
    });
    return detecting;
  }

  async function describe(item: ConvertItem): Promise<void> {
    let patch: Partial<ConvertItem>;
    try {
      const info = readMediaInfo(item.path, await backend.mediaInfo(item.path));
      let thumb: string | undefined;
      if (info.kind === 'image') thumb = backend.fileSrc(item.path);
      else if (info.kind === 'video') {
        const strip = await backend.filmstrip(item.path, 1, 96).catch(() => [] as string[]);
        const first = strip[0];
        if (first) thumb = first.startsWith('data:') ? first : backend.fileSrc(first);
      }
      patch = thumb ? { info, thumb } : { info };
    } catch (error) {
      patch = { error: errorMessage(error) };
    }
    set((s) => ({ ...s, items: s.items.map((i) => (i.id === item.id ? { ...i, ...patch } : i)) }));
  }

  async function addPaths(paths: readonly string[]): Promise<void> {
    const known = new Set(store.get().items.map((i) => i.path));
    const fresh: ConvertItem[] = [];
    for (const path of paths) {
      if (known.has(path)) continue;
      known.add(path);
      fresh.push({ id: newId('f'), path, name: path.split(/[/\\]/).pop() || path });
    }
    if (!fresh.length) return;
    // Drops can overlap; the main button waits for the last of them.
    reading += 1;
    set((s) => ({ ...s, items: [...s.items, ...fresh], adding: true }));
    try {
      await detect();
      await Promise.all(fresh.map(describe));
    } finally {
      reading -= 1;
      set((s) => ({ ...s, adding: reading > 0 }));
    }
  }

  function changeSettings(change: (s: ConvertSettings) => ConvertSettings): void {
    set((s) => {
      const item = s.items.find((i) => i.id === s.selected);
      if (item) {
        const own = withCaps(change(item.own ?? s.settings));
        return { ...s, items: s.items.map((i) => (i.id === item.id ? { ...i, own } : i)) };
      }
      return { ...s, settings: withCaps(change(s.settings)), presetId: null };
    });
  }

  function choosePreset(id: PresetId): void {
    set((s) => {
      const item = s.items.find((i) => i.id === s.selected);
      if (item) {
        const own = withCaps(applyPreset(id, item.own ?? s.settings));
        return { ...s, items: s.items.map((i) => (i.id === item.id ? { ...i, own } : i)) };
      }
      return { ...s, settings: withCaps(applyPreset(id, s.settings)), presetId: id };
    });
  }

  function chooseOperation(op: Operation): void {
    set((s) => {
      let settings = s.settings;
      let presetId = s.presetId;
      const picture = PICTURE_CONTAINERS.includes(settings.container);
      if ((op === 'poster' || op === 'sheet') && !picture) settings = { ...settings, container: 'jpg' };
      else if (!(op === 'poster' || op === 'sheet') && picture && s.op !== 'convert') {
        settings = applyPreset('smaller', DEFAULT_SETTINGS);
        presetId = 'smaller';
      }
      return { ...s, op, selected: null, settings: withCaps(settings), presetId };
    });
  }

  /** A trimmed copy that keeps the picture needs the key frames around its cut, which the first 60 s may not hold. */
  async function withCutKeyframes(file: ConvertFile, settings: ConvertSettings): Promise<ConvertFile> {
    const container = findContainer(settings.container);
    if (!settings.trim || settings.cut === 'exact' || !container || !copiesPicture(settings, container)) return file;
    const { start, end } = settings.trim;
    const more = await backend.mediaKeyframes(file.path, Math.max(0, start - KEYFRAME_MARGIN), end + KEYFRAME_MARGIN)
      .catch(() => [] as number[]);
    const keyframes = [...new Set([...file.info.keyframes, ...more.filter(Number.isFinite)])].sort((a, b) => a - b);
    return { ...file, info: { ...file.info, keyframes } };
  }

  function request(name: string, files: readonly ConvertFile[], settings: ConvertSettings, state: ConverterState): ConvertJobIn {
    return jobRequest(newId('j'), name, state.op, files, settings, state.caps ?? { encoders: [], filters: [] }, state.folder);
  }

  /** Plans every job and sends them to the queue; answers how many were added. */
  async function addToQueue(): Promise<number> {
    await detect();
    const state = store.get();
    const ready = described(state.items);
    const refused: Record<string, string> = {};
    const requests: ConvertJobIn[] = [];
    const attempt = async (key: string, name: string, files: readonly ConvertFile[], settings: ConvertSettings) => {
      try {
        const cut = await Promise.all(files.map((f) => withCutKeyframes(f, settings)));
        requests.push(request(name, cut, settings, state));
      } catch (error) {
        if (!(error instanceof ConvertError)) throw error;
        refused[key] = error.message;
      }
    };
    if (joins(state.op)) {
      if (ready.length) {
        const name = state.op === 'merge' ? `Join ${countOf(ready.length, 'file', 'files')}` : `${countOf(ready.length, 'picture', 'pictures')} into a video`;
        await attempt(JOINED, name, ready.map((r) => r.file), state.settings);
      }
    } else {
      for (const { item, file } of ready) await attempt(item.id, item.name, [file], settingsOf(state, item));
    }
    set((s) => ({ ...s, refused }));
    if (!requests.length) return 0;
    const views = await backend.convertAdd(requests);
    set((s) => ({
      ...s,
      requests: { ...s.requests, ...Object.fromEntries(requests.map((r) => [r.id, r])) },
      jobs: views.reduce<readonly ConvertJobView[]>(upsert, s.jobs),
    }));
    return views.length;
  }

  async function removeJob(id: string): Promise<void> {
    await backend.convertRemove(id).catch(() => null);
    set((s) => ({ ...s, jobs: s.jobs.filter((j) => j.id !== id) }));
  }

  /** Sends a failed or cancelled job again, under a new id, in place of the old row. */
  async function retry(id: string): Promise<void> {
    const sent = store.get().requests[id];
    if (!sent) return;
    await removeJob(id);
    const again: ConvertJobIn = { ...sent, id: newId('j') };
    const views = await backend.convertAdd([again]);
    set((s) => {
      const { [id]: _old, ...rest } = s.requests;
      return { ...s, requests: { ...rest, [again.id]: again }, jobs: views.reduce<readonly ConvertJobView[]>(upsert, s.jobs) };
    });
  }

  function listen(): Promise<void> {
    listening ??= (async () => {
      await backend.onConvertProgress((view) => set((s) => ({ ...s, jobs: upsert(s.jobs, view) })));
      const all = await backend.convertList().catch(() => [] as ConvertJobView[]);
      if (all.length) set((s) => ({ ...s, jobs: all.reduce<readonly ConvertJobView[]>(upsert, s.jobs) }));
    })();
    return listening;
  }

  return {
    store,
    detect,
    listen,
    addPaths,
    /** Adds the chosen files; fails after that, naming them, when some cannot be added. */
    async pickFiles(): Promise<void> {
      const { paths, refused } = await backend.pickMedia();
      await addPaths(paths);
      const notice = refusedFilesMessage(refused);
      if (notice !== null) throw new Error(notice);
    },
    remove(id: string): void {
      set((s) => ({ ...s, items: s.items.filter((i) => i.id !== id), selected: s.selected === id ? null : s.selected }));
    },
    move(id: string, by: -1 | 1): void {
      set((s) => {
        const at = s.items.findIndex((i) => i.id === id);
        const to = at + by;
        if (at < 0 || to < 0 || to >= s.items.length) return s;
        const items = [...s.items];
        [items[at], items[to]] = [items[to]!, items[at]!];
        return { ...s, items };
      });
    },
    clearItems(): void {
      set((s) => ({ ...s, items: [], selected: null, refused: {} }));
    },
    select(id: string | null): void {
      set((s) => ({ ...s, selected: id }));
    },
    giveOwnSettings(id: string): void {
      set((s) => ({ ...s, selected: id, items: s.items.map((i) => (i.id === id ? { ...i, own: i.own ?? s.settings } : i)) }));
    },
    useShared(id: string): void {
      set((s) => ({
        ...s,
        selected: s.selected === id ? null : s.selected,
        items: s.items.map((i) => (i.id === id ? { id: i.id, path: i.path, name: i.name, ...(i.info ? { info: i.info } : {}), ...(i.thumb ? { thumb: i.thumb } : {}), ...(i.error ? { error: i.error } : {}) } : i)),
      }));
    },
    setAdvanced(open: boolean): void {
      set((s) => ({ ...s, advanced: open }));
    },
    changeSettings,
    choosePreset,
    chooseOperation,
    addToQueue,
    retry,
    removeJob,
    async clearFinished(): Promise<void> {
      const left = await backend.convertClear();
      set((s) => ({ ...s, jobs: left }));
    },
    async setConcurrency(n: number): Promise<void> {
      set((s) => ({ ...s, concurrency: n }));
      const inForce = await backend.convertSetConcurrency(n);
      set((s) => ({ ...s, concurrency: inForce }));
    },
    async hold(held: boolean): Promise<void> {
      set((s) => ({ ...s, held }));
      await backend.convertHold(held);
    },
    pause: (id: string) => backend.convertPause(id),
    resume: (id: string) => backend.convertResume(id),
    cancel: (id: string) => backend.convertCancel(id),
    reveal: (id: string) => backend.convertReveal(id),
    open: (id: string) => backend.convertOpen(id),
    async pickFolder(): Promise<void> {
      const folder = await backend.convertPickFolder();
      if (folder) set((s) => ({ ...s, folder }));
    },
    async pickReplacementSound(): Promise<void> {
      const [path] = await backend.pickAudio();
      if (path) changeSettings((x) => ({ ...x, replaceAudio: path }));
    },
    async pickSubtitles(): Promise<void> {
      const path = await backend.convertPickSubtitles();
      if (path) changeSettings((x) => ({ ...x, subtitles: { path, mode: 'add' } }));
    },
    clearFolder(): void {
      set((s) => ({ ...s, folder: null }));
    },
  };
}
