import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { stickerFiles } from './stickers/files.ts';
import { shippedFiles } from './src/fonts/shipped.ts';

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

// The sticker sets ship as plain files of the page, drawn as pictures and never inserted as markup.
function stickers(): Plugin {
  let files: Map<string, string> | undefined;
  const all = () => (files ??= stickerFiles());
  return {
    name: 'mirvane-stickers',
    generateBundle() {
      for (const [fileName, source] of all()) this.emitFile({ type: 'asset', fileName, source });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = decodeURIComponent((req.url ?? '').split('?')[0] ?? '').replace(/^\//, '');
        const body = path.startsWith('stickers/') ? all().get(path) : undefined;
        if (body === undefined) return next();
        const type = path.endsWith('.svg') ? 'image/svg+xml' : path.endsWith('.json') ? 'application/json' : 'text/plain; charset=utf-8';
        res.setHeader('Content-Type', type);
        res.end(body);
      });
    },
  };
}

// The fonts shipped with the interface are plain files of the page, each with its package's licence beside it.
function shippedFonts(): Plugin {
  const files = new Map(shippedFiles().map((f) => [f.path, require.resolve(`${f.pkg}/${f.file}`)]));
  return {
    name: 'mirvane-shipped-fonts',
    generateBundle() {
      for (const [fileName, path] of files) this.emitFile({ type: 'asset', fileName, source: readFileSync(path) });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const file = files.get(decodeURIComponent((req.url ?? '').split('?')[0] ?? '').replace(/^\//, ''));
        if (file === undefined) return next();
        res.setHeader('Content-Type', file.endsWith('.woff2') ? 'font/woff2' : 'text/plain; charset=utf-8');
        res.end(readFileSync(file));
      });
    },
  };
}

// The first screen's text faces (the Latin files of the text and display families that
// src/kit/fonts.css declares) are asked for with the page itself: found only when the first screen
// is laid out, their loading held its first picture up by a frame or two.
const FIRST_FACES = ['inter-latin-wght-normal', 'sora-latin-wght-normal'];

function preloadFirstFaces(): Plugin {
  let base = '/';
  return {
    name: 'mirvane-preload-first-faces',
    apply: 'build',
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const names = Object.keys(ctx.bundle ?? {});
        return FIRST_FACES.map((face) => {
          const file = names.find((name) => name.endsWith('.woff2') && name.includes(`/${face}-`));
          if (file === undefined) throw new Error(`the first screen's face ${face} is not in the bundle`);
          return {
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: '', href: `${base}${file}` },
            injectTo: 'head' as const,
          };
        });
      },
    },
  };
}

// The styles are one sheet read with the page: a screen's code loaded later (the editor's, fetched a
// moment after the first screen is up) would otherwise add its sheet then, and restyle and repaint
// whatever the window shows at that moment.
export default defineConfig({
  plugins: [react(), fontLicences(), stickers(), shippedFonts(), preloadFirstFaces()],
  base: '/',
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0, cssCodeSplit: false },
});
