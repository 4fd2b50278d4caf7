import { describe, expect, it } from 'vitest';
import { fontBackend, imported, projectWith, type BackendScript } from './fixtures.test-helper';
import { type FaceDescriptors, type FontSink, createFontManager, documentSink, inspectorFonts } from './manager';

const roboto = { id: 'roboto', family: 'Roboto', category: 'sans-serif', weights: [400, 600], styles: ['normal', 'italic'], subsets: ['latin', 'cyrillic', 'greek'], defSubset: 'latin' };
const noItalic = { id: 'no-italic', family: 'No Italic', weights: [400], styles: ['normal'], subsets: ['latin'] };

/** A sink that records each face added; files whose address contains a listed text fail to fetch. */
function recordingSink(failing: string[] = []) {
  const added: { family: string; descriptors: FaceDescriptors }[] = [];
  const fetched: string[] = [];
  let readies = 0;
  const sink: FontSink = {
    async add(family, _bytes, descriptors) {
      added.push({ family, descriptors });
    },
    async ready() {
      readies++;
    },
    async fetchShipped(address) {
      fetched.push(address);
      if (failing.some((f) => address.includes(f))) throw new Error('offline');
      return new ArrayBuffer(4);
    },
  };
  return { sink, added, fetched, readies: () => readies };
}

function setup(script: BackendScript = {}, failing: string[] = []) {
  const back = fontBackend({ catalogue: [roboto, noItalic], ...script });
  const rec = recordingSink(failing);
  const manager = createFontManager({ backend: back.backend, sink: rec.sink, now: () => 1_000 });
  return { manager, ...back, ...rec };
}

describe('the font manager', () => {
  it('reads the catalogue, imported and system fonts once, counting failures as empty', async () => {
    const { manager, calls } = setup({ imported: new Error('no back end'), system: ['DejaVu Sans'] });
    await Promise.all([manager.init(), manager.init()]);
    expect(calls.filter((c) => c.command === 'fonts_system')).toHaveLength(1);
    expect(manager.all().map((f) => f.family).slice(14)).toEqual(['Roboto', 'No Italic', 'DejaVu Sans']);
    await manager.init(true);
    expect(calls.filter((c) => c.command === 'fonts_system')).toHaveLength(2);
  });

  it('lists a family both imported and in the catalogue once, as imported', async () => {
    const { manager } = setup({ imported: [imported('f1', 'roboto', 300)] });
    await manager.init();
    const robotos = manager.all().filter((f) => f.family.toLowerCase() === 'roboto');
    expect(robotos).toEqual([expect.objectContaining({ id: 'f1', origin: 'imported', weights: [300] })]);
  });

  it('adds a shipped font file once, a variable file over its whole range', async () => {
    const { manager, added, fetched } = setup();
    expect(await manager.load('Inter', 700)).toBe(true);
    expect(await manager.load('inter', 400, false, 'other text')).toBe(true);
    expect(fetched).toEqual(['/fonts/inter/inter-latin-wght-normal.woff2']);
    expect(added).toEqual([{ family: 'Inter', descriptors: { weight: '100 900', style: 'normal' } }]);
    expect(await manager.load('Poppins')).toBe(true);
    expect(added.slice(1).map((a) => a.descriptors.weight)).toEqual(['400', '700']);
  });

  it('adds each imported face of the family with its own weight and style', async () => {
    const faces = [imported('a', 'Grot', 400), imported('b', 'Grot', 700, true), imported('c', 'Other')];
    const { manager, added, reads } = setup({ imported: faces });
    await manager.init();
    expect(await manager.load('grot', 700, true)).toBe(true);
    expect(reads).toEqual(['/data/fonts/a.ttf', '/data/fonts/b.ttf']);
    expect(added).toEqual([
      { family: 'Grot', descriptors: { weight: '400', style: 'normal' } },
      { family: 'Grot', descriptors: { weight: '700', style: 'italic' } },
    ]);
  });

  it.each([
    ['the nearest weight, the heavier on a tie', ['Roboto', 500, false, 'Hi'], ['latin-600-normal']],
    ['the default subset and cyrillic for a Cyrillic title', ['Roboto', 400, false, 'Привет'], ['latin-400-normal', 'cyrillic-400-normal']],
    ['the italic the font has', ['Roboto', 400, true, ''], ['latin-400-italic']],
    ['normal where the font has no italic', ['No Italic', 700, true, 'Ωμέγα'], ['latin-400-normal']],
  ] as const)('fetches from the catalogue %s', async (_, [family, weight, italic, text], files) => {
    const { manager, calls, added } = setup();
    await manager.init();
    expect(await manager.load(family, weight, italic, text)).toBe(true);
    const id = family === 'Roboto' ? 'roboto' : 'no-italic';
    const urls = calls.filter((c) => c.command === 'fontsource_fetch').map((c) => (c.args as { url: string }).url);
    expect(urls.map((u) => u.replace(/^https:\/\/[^/]+/, ''))).toEqual(files.map((f) => `/fontsource/fonts/${id}@latest/${f}.woff2`));
    expect(added.map((a) => a.descriptors)).toEqual(files.map((f) => ({ weight: f.split('-').at(-2), style: f.split('-').at(-1) })));
  });

  it('answers ready for a system family and not for an unknown one', async () => {
    const { manager } = setup({ system: ['DejaVu Sans'] });
    await manager.init();
    expect(await manager.load('dejavu sans')).toBe(true);
    expect(await manager.load('Nowhere Sans')).toBe(false);
    expect(await manager.load('sans-serif')).toBe(true);
  });

  it('shares one attempt per key and forgets a failed one so that the next call tries again', async () => {
    const { manager, fetched } = setup({}, ['pacifico']);
    const [a, b] = await Promise.all([manager.load('Pacifico', 400, false, 'ab'), manager.load('pacifico', 400, false, 'ba')]);
    expect([a, b]).toEqual([false, false]);
    expect(fetched).toHaveLength(1);
    expect(await manager.load('Pacifico', 400, false, 'ab')).toBe(false);
    expect(fetched).toHaveLength(2);
  });

  it('answers false for an imported face whose file is missing, and loads it once it is back', async () => {
    const files = new Set<string>();
    const { manager, added } = setup({ imported: [imported('a', 'Grot')], files });
    await manager.init();
    expect(await manager.load('Grot')).toBe(false);
    files.add('/data/fonts/a.ttf');
    expect(await manager.load('Grot')).toBe(true);
    expect(added).toHaveLength(1);
  });

  it('loads a project’s faces, waits for the page, and names the families that could not load', async () => {
    const { manager, added, readies } = setup({ system: ['DejaVu Sans'] }, ['lobster']);
    await manager.init();
    const project = projectWith(
      [['Inter', 700, false, 'Hi'], ['Roboto', 400, false, 'Ёж'], ['Nowhere', 400, false, 'a'], ['nowhere', 700, false, 'b']],
      [['Lobster', 400, false, ['one']], ['DejaVu Sans', 400, true, ['two']]],
    );
    expect(await manager.ensureForProject(project)).toEqual(['Nowhere', 'Lobster']);
    expect(readies()).toBe(1);
    expect(added.map((a) => a.family)).toEqual(['Inter', 'Roboto', 'Roboto']);
  });

  it('counts a catalogue font as installed once a face of it has loaded in this run, and not before', async () => {
    const files = new Set<string>();
    const { manager } = setup({ system: ['DejaVu Sans'], files });
    await manager.init();
    const installed = () => manager.installed().map((f) => f.family);
    expect(installed()).toEqual([...manager.all().map((f) => f.family).slice(0, 14), 'DejaVu Sans']);
    expect(await manager.load('Roboto', 400)).toBe(false);
    expect(installed()).not.toContain('Roboto');
    files.add('/cache/fontsource/roboto@latest/latin-400-normal.woff2');
    expect(await manager.load('roboto', 400)).toBe(true);
    expect(installed()).toContain('Roboto');
    expect(installed()).not.toContain('No Italic');
  });

  it('reads the imported list again after an import', async () => {
    const faces = [imported('a', 'Grot')];
    const { manager, calls } = setup({ imported: faces });
    await manager.init();
    faces.push(imported('b', 'Fresh'));
    await manager.importFonts();
    await manager.importFolder();
    expect(calls.map((c) => c.command).filter((c) => c.startsWith('fonts_im'))).toEqual(['fonts_imported', 'fonts_import', 'fonts_imported', 'fonts_import_folder', 'fonts_imported']);
    expect(manager.all().some((f) => f.family === 'Fresh')).toBe(true);
  });
});

describe('the inspector’s font list', () => {
  it('lists the installed families and refuses a face that cannot be loaded', async () => {
    const { manager } = setup({ files: new Set() });
    await manager.init();
    const fonts = inspectorFonts(manager);
    expect(fonts.families()).toContain('Inter');
    expect(fonts.families()).not.toContain('Roboto');
    await expect(fonts.load('Inter', 700)).resolves.toBeUndefined();
    await expect(fonts.load('Roboto', 400)).rejects.toThrow('Roboto couldn’t be loaded.');
    await expect(fonts.load('Nowhere', 400)).rejects.toThrow();
  });
});

describe('the page sink where there is no page', () => {
  it('refuses faces and is ready at once, so loading answers not ready instead of throwing', async () => {
    const back = fontBackend({ imported: [imported('a', 'Grot')] });
    const manager = createFontManager({ backend: back.backend, sink: documentSink(undefined, async () => new Response(new Uint8Array([1]))) });
    await manager.init();
    expect(await manager.load('Inter')).toBe(false);
    expect(await manager.ensureForProject(projectWith([['Grot', 400, false, 'x']]))).toEqual(['Grot']);
  });
});
