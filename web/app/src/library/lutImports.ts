// The LUT files the user imports while the editor is open: picked through the back end's dialog,
// read and checked as .cube text before they are offered, so a broken file never reaches a clip.
import { lut as lutFormat } from '@mirvane/engine';
import type { Backend } from '../backend/facade';
import type { LutSource } from '../editor/inspector/parts';

export type LutFilesBackend = Pick<Backend, 'pickLut' | 'readLut'>;

const baseName = (path: string) => (path.split('/').pop() ?? path).replace(/\.cube$/i, '');

export function createLutImports(backend: LutFilesBackend): LutSource {
  const files: { readonly path: string; readonly name: string }[] = [];
  return {
    imported: () => files,
    async importLut() {
      const path = await backend.pickLut();
      if (path === null) return null;
      // Throws the reader's own message when the file is not a LUT it can use.
      lutFormat.readCube(await backend.readLut(path));
      const known = files.find((f) => f.path === path);
      if (known) return known;
      const file = { path, name: baseName(path) };
      files.push(file);
      return file;
    },
  };
}
