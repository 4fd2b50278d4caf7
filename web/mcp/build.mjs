// Builds the shipped extension: the server bundled into one file that needs nothing but Node, and
// the same file packed with its manifest as a bundle for Claude Desktop.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

/** Bundles the server into one ES module for Node; answers the tool list for the manifest. */
export async function bundleServer(outfile) {
  await build({
    entryPoints: [join(here, 'src/main.ts')],
    outfile,
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node18',
    minify: true,
    legalComments: 'eof',
    // Some of the SDK's dependencies are CommonJS and ask for Node's modules with require.
    banner: { js: "import { createRequire as __mirvaneRequire } from 'node:module'; const require = __mirvaneRequire(import.meta.url);" },
    logLevel: 'warning',
  });
}

async function toolList() {
  const { build: buildTable } = await import('esbuild');
  const out = await buildTable({ entryPoints: [join(here, 'src/methods.ts')], bundle: true, format: 'esm', write: false, platform: 'neutral' });
  const url = `data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString('base64')}`;
  const { METHODS, toolName } = await import(url);
  return METHODS.map((m) => ({ name: toolName(m.name), description: m.description }));
}

function manifest(tools) {
  return {
    manifest_version: '0.3',
    name: 'mirvane',
    display_name: 'Mirvane',
    version: '1.4.0',
    description: 'Lets Claude make, edit and export videos in Mirvane, the video editor on this computer.',
    long_description:
      'Claude works on the project open in Mirvane with the same undoable edits as yours: it adds media, cuts and trims, adds titles, captions, effects and looks, and exports. Mirvane must be running, with Settings > Connections > Let AI assistants use Mirvane turned on.',
    author: { name: 'Quor Developers', url: 'https://mirvane.app' },
    homepage: 'https://mirvane.app',
    support: 'https://mirvane.app/help/assistants',
    server: {
      type: 'node',
      entry_point: 'server/mirvane-mcp.mjs',
      mcp_config: { command: 'node', args: ['${__dirname}/server/mirvane-mcp.mjs'] },
    },
    tools,
    keywords: ['video', 'editor', 'mirvane'],
    license: 'Proprietary',
    compatibility: { platforms: ['linux'], runtimes: { node: '>=18.0.0' } },
  };
}

/** Builds mirvane-mcp.mjs and mirvane.mcpb into the folder. */
export async function buildAll(dist) {
  const script = join(dist, 'mirvane-mcp.mjs');
  const stage = join(dist, 'bundle');
  rmSync(stage, { recursive: true, force: true });
  mkdirSync(join(stage, 'server'), { recursive: true });
  await bundleServer(script);
  copyFileSync(script, join(stage, 'server', 'mirvane-mcp.mjs'));
  writeFileSync(join(stage, 'manifest.json'), `${JSON.stringify(manifest(await toolList()), null, 2)}\n`);
  const cli = join(dirname(require.resolve('@anthropic-ai/mcpb')), 'cli', 'cli.js');
  execFileSync(process.execPath, [cli, 'pack', stage, join(dist, 'mirvane.mcpb')], { stdio: ['ignore', 'ignore', 'inherit'] });
  rmSync(stage, { recursive: true, force: true });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  await buildAll(join(here, 'dist'));
}
