// The LUT files the user imports: picked through the back end's dialog, read and checked as .cube
// text before they are offered, so a broken file never reaches a clip. The list is kept in the
// page's storage under "mirvane.luts", newest first, so imports outlast the session.
import { lut as lutFormat } from '@mirvane/engine';
import type { Backend } from '../backend/facade';
import type { LutSource } from '../editor/inspector/parts';
import { pageStorage, readItem, writeItem, type KeyValueStorage } from '../store/storage';

export type LutFilesBackend = Pick<Backend, 'pickLut' | 'readLut'>;

export const LUTS_KEY = 'mirvane.luts';
/** The most LUT files the list keeps; the oldest fall off. */
export const MAX_LUTS = 200;

type LutFile = { readonly path: string; readonly name: string };

const baseName = (path: string) => (path.split('/').pop() ?? path).replace(/\.cube$/i, '');

/** The stored list, entries without a text path and name left out. */
export function readLutList(storage: KeyValueStorage | undefined): LutFile[] {
  const text = readItem(storage, LUTS_KEY);
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: LutFile[] = [];
  for (const entry of value) {
    if (entry === null || typeof entry !== 'object') continue;
    const { path, name } = entry as Record<string, unknown>;
    if (typeof path === 'string' && typeof name === 'string' && !out.some((f) => f.path === path)) out.push({ path, name });
  }
  return out.slice(0, MAX_LUTS);
}

export function createLutImports(backend: LutFilesBackend, storage: KeyValueStorage | undefined = pageStorage()): LutSource {
  let files = readLutList(storage);
  return {
    imported: () => files,
    async importLut() {
      const path = await backend.pickLut();
      if (path === null) return null;
      // Throws the reader's own message when the file is not a LUT it can use.
      lutFormat.readCube(await backend.readLut(path));
      // The file goes to the front, replacing an earlier entry of the same path.
      const file = { path, name: baseName(path) };
      files = [file, ...files.filter((f) => f.path !== path)].slice(0, MAX_LUTS);
      writeItem(storage, LUTS_KEY, JSON.stringify(files));
      return file;
    },
  };
}
