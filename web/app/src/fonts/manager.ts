// The font manager: lists every font under one family name space and loads the faces a project
// needs into the page before anything draws text, whichever of the four origins holds them.
import type { Project } from '@mirvane/engine';
import type { Backend } from '../backend/facade';
import type { FontImportOutcome, ImportedFont } from '../backend/types';
import { loadCatalogue, type Catalogue } from './catalogue';
import { GENERIC_FAMILIES, catalogueFileUrl, loadKey, nearestWeight, projectFaceRequests, subsetsFor } from './faces';
import { importedFonts, mergeFamilies, systemFont } from './names';
import { SHIPPED_FONTS } from './shipped';
import type { FontInfo, FontStyle } from './types';

export type FontBackend = Pick<
  Backend,
  'fontsImported' | 'fontsImport' | 'fontsImportFolder' | 'fontsSystem' | 'fontsourceFetch' | 'readFile' | 'kvRead' | 'kvWrite' | 'httpGetJson'
>;

export interface FaceDescriptors {
  /** "400", or "100 900" for a variable file. */
  readonly weight: string;
  readonly style: FontStyle;
}

/** Where loaded faces go: the page's font set in the interface, a recorder in tests. */
export interface FontSink {
  /** Decodes the bytes as a face of the family and adds it; rejects when they are not a font. */
  add(family: string, bytes: ArrayBuffer | Uint8Array, descriptors: FaceDescriptors): Promise<void>;
  /** Settles once every face the page was asked for has loaded or failed. */
  ready(): Promise<unknown>;
  /** The bytes of one of the page's own files. */
  fetchShipped(address: string): Promise<ArrayBuffer>;
}

export interface FontManagerDeps {
  readonly backend: FontBackend;
  readonly sink: FontSink;
  readonly now?: () => number;
}

/**
 * The page's font set as a sink; a copy of the bytes is handed over, as FontFace may detach them.
 * The set is looked up on use, so that building a manager where there is no page costs nothing.
 */
export function documentSink(fonts?: FontFaceSet, fetchFile: (url: string) => Promise<Response> = (url) => fetch(url)): FontSink {
  const set = () => fonts ?? globalThis.document?.fonts;
  return {
    async add(family, bytes, descriptors) {
      const target = set();
      if (target === undefined) throw new Error('This page has no font set.');
      const face = new FontFace(family, bytes.slice(0), { weight: descriptors.weight, style: descriptors.style });
      await face.load();
      target.add(face);
    },
    ready: async () => set()?.ready,
    async fetchShipped(address) {
      const response = await fetchFile(address);
      if (!response.ok) throw new Error(`${address}: ${response.status}`);
      return response.arrayBuffer();
    },
  };
}

export type FontManager = ReturnType<typeof createFontManager>;

export function createFontManager(deps: FontManagerDeps) {
  const { backend, sink } = deps;
  const now = deps.now ?? Date.now;
  let catalogue: Catalogue = { fonts: [], stale: false };
  let imported: readonly ImportedFont[] = [];
  let system: readonly string[] = [];
  let started: Promise<void> | null = null;
  const attempts = new Map<string, Promise<boolean>>();
  // Files and faces added once each; a failure is forgotten so that the next load tries again.
  const added = new Map<string, Promise<void>>();
  // Catalogue families (lower case) with a face loaded in this run: they count as installed.
  const fetched = new Set<string>();

  const once = (key: string, work: () => Promise<void>): Promise<void> => {
    let p = added.get(key);
    if (p === undefined) {
      p = work();
      added.set(key, p);
      p.catch(() => added.delete(key));
    }
    return p;
  };

  const readImported = async () => {
    imported = await Promise.resolve()
      .then(() => backend.fontsImported())
      .catch((): ImportedFont[] => []);
  };

  async function init(refresh = false): Promise<void> {
    if (started !== null && !refresh) return started;
    started = Promise.all([
      loadCatalogue({ kvRead: backend.kvRead, kvWrite: backend.kvWrite, httpGetJson: backend.httpGetJson, now }, refresh).then((c) => {
        catalogue = c;
      }),
      readImported(),
      Promise.resolve()
        .then(() => backend.fontsSystem())
        .then(
          (families) => {
            system = Array.isArray(families) ? families.filter((f) => typeof f === 'string') : [];
          },
          () => {
            system = [];
          },
        ),
    ]).then(() => undefined);
    return started;
  }

  function all(): FontInfo[] {
    return mergeFamilies(SHIPPED_FONTS, importedFonts(imported), catalogue.fonts.filter((f) => f.origin === 'fontsource'), system.map(systemFont));
  }

  async function loadFace(family: string, weight: number, italic: boolean, text: string): Promise<boolean> {
    const key = family.toLowerCase();
    if (GENERIC_FAMILIES.has(key)) return true;
    const shipped = SHIPPED_FONTS.find((f) => f.family.toLowerCase() === key);
    if (shipped !== undefined) {
      await Promise.all(
        (shipped.files ?? []).map((file) =>
          once(file.address, async () => {
            const bytes = await sink.fetchShipped(file.address);
            const w = typeof file.weight === 'number' ? String(file.weight) : `${file.weight[0]} ${file.weight[1]}`;
            await sink.add(shipped.family, bytes, { weight: w, style: 'normal' });
          }),
        ),
      );
      return true;
    }
    const faces = imported.filter((f) => f.family.toLowerCase() === key);
    if (faces.length > 0) {
      await Promise.all(
        faces.map((face) =>
          once(`imported:${face.id}`, async () => {
            const bytes = await backend.readFile(face.file);
            await sink.add(face.family, bytes, { weight: String(face.weight), style: face.italic ? 'italic' : 'normal' });
          }),
        ),
      );
      return true;
    }
    const listed = catalogue.fonts.find((f) => f.origin === 'fontsource' && f.family.toLowerCase() === key);
    if (listed !== undefined) {
      const w = nearestWeight(listed.weights, weight);
      const style: FontStyle = italic && listed.styles.includes('italic') ? 'italic' : 'normal';
      await Promise.all(
        subsetsFor(listed, text).map((subset) => {
          const url = catalogueFileUrl(listed.id, subset, w, style);
          return once(url, async () => {
            const path = await backend.fontsourceFetch(url);
            const bytes = await backend.readFile(path);
            await sink.add(listed.family, bytes, { weight: String(w), style });
          });
        }),
      );
      fetched.add(key);
      return true;
    }
    return system.some((f) => f.toLowerCase() === key);
  }

  /** True when the face is ready to draw with; calls for the same face and characters share one attempt. */
  function load(family: string, weight = 400, italic = false, text = ''): Promise<boolean> {
    const key = loadKey(family, weight, italic, text);
    let attempt = attempts.get(key);
    if (attempt === undefined) {
      attempt = loadFace(family, weight, italic, text).catch(() => false);
      attempts.set(key, attempt);
      void attempt.then((ok) => {
        if (!ok) attempts.delete(key);
      });
    }
    return attempt;
  }

  async function importWith(command: () => Promise<FontImportOutcome[]>): Promise<FontImportOutcome[]> {
    const outcomes = await command();
    await readImported();
    return outcomes;
  }

  /** Loads every face the project draws with; answers the families that could not be loaded. */
  async function ensureForProject(project: Project): Promise<string[]> {
    const requests = projectFaceRequests(project);
    const results = await Promise.all(requests.map((r) => load(r.family, r.weight, r.italic, r.text)));
    await sink.ready();
    const failed = new Map<string, string>();
    requests.forEach((r, i) => {
      if (!results[i] && !failed.has(r.family.toLowerCase())) failed.set(r.family.toLowerCase(), r.family);
    });
    return [...failed.values()];
  }

  return {
    init,
    all,
    load,
    ensureForProject,
    importFonts: () => importWith(() => backend.fontsImport()),
    importFolder: () => importWith(() => backend.fontsImportFolder()),
    /** Every font but the catalogue fonts not loaded in this run, which need a download first. */
    installed: (): FontInfo[] => all().filter((f) => f.origin !== 'fontsource' || fetched.has(f.family.toLowerCase())),
    /** True when the catalogue in use is an old copy or the shipped fonts alone. */
    stale: () => catalogue.stale,
  };
}

/**
 * The inspector's font list over the font manager: the installed families (the shipped ones until
 * the manager has started), and a load that fails when the face cannot be drawn, so that the
 * inspector keeps the old font and says so.
 */
export function inspectorFonts(manager: Pick<FontManager, 'installed' | 'load'>) {
  return {
    families: () => manager.installed().map((f) => f.family),
    load: async (family: string, weight: number) => {
      if (!(await manager.load(family, weight))) throw new Error(`${family} couldn’t be loaded.`);
    },
  };
}
