// Writes tools.json: the extension's name, instructions and tools, as the web site's connector
// serves them. The service embeds the file when it is built, and catalog.test.ts fails when the file
// no longer matches the method table: run `npm run tools` in web/mcp after changing a method.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));

export async function catalogueText() {
  const out = await build({ entryPoints: [join(here, 'src/catalog.ts')], bundle: true, format: 'esm', write: false, platform: 'neutral' });
  const url = `data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString('base64')}`;
  const { catalogue } = await import(url);
  return `${JSON.stringify(catalogue(), null, 2)}\n`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(join(here, 'tools.json'), await catalogueText());
}
