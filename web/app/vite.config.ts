import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

const require = createRequire(import.meta.url);

// Ships one text with the licences of every bundled font package beside the fonts themselves.
function fontLicences(): Plugin {
  return {
    name: 'mirvane-font-licences',
    apply: 'build',
    generateBundle() {
      const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as {
        dependencies?: Record<string, string>;
      };
      const fonts = Object.keys(pkg.dependencies ?? {})
        .filter((name) => name.startsWith('@fontsource'))
        .sort();
      const source = fonts
        .map((name) => `${name}\n${'='.repeat(name.length)}\n\n${readFileSync(require.resolve(`${name}/LICENSE`), 'utf8').trim()}\n`)
        .join('\n\n');
      this.emitFile({ type: 'asset', name: 'fonts-licences.txt', source });
    },
  };
}

export default defineConfig({
  plugins: [react(), fontLicences()],
  base: '/',
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
});
