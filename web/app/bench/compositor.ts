// Frames per second of the compositor at 1080p (three video layers, two effects and a transition)
// in headless Chromium, against a bare WebGL2 program that only uploads and blits the same three
// pictures. Prints both rates and their ratio (goals: at least 0.5 of the blit, and 30 frames
// per second or more).
//
// Run from web/:  npx rolldown app/bench/compositor.ts --platform node --format esm --external vite,playwright-core --file node_modules/.cache/mirvane-compositor-bench.mjs && node node_modules/.cache/mirvane-compositor-bench.mjs
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const FRAMES = Number(process.argv[2] ?? 60);
const ROUNDS = Number(process.argv[3] ?? 5);
const page = resolve('app/bench/page');
const dist = await mkdtemp(join(tmpdir(), 'mirvane-bench-'));
await build({ root: page, configFile: false, logLevel: 'silent', build: { outDir: dist, emptyOutDir: true, target: 'es2022' } });
const server = createServer(async (request, response) => {
  const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
  const file = join(dist, path === '/' ? 'index.html' : path);
  try {
    const body = await readFile(file);
    response.writeHead(200, { 'content-type': extname(file) === '.js' ? 'text/javascript' : 'text/html' }).end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
const address = server.address();
const port = typeof address === 'object' && address ? address.port : 0;
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
try {
  const tab = await browser.newPage();
  await tab.goto(`http://127.0.0.1:${port}/`);
  await tab.waitForFunction(() => 'compositorBench' in window);
  // The machine may be busy with other work: rounds of both, one after the other, and the median
  // of each, so that a slow spell weighs on both sides alike.
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1]!;
  for (const [w, h] of [[1920, 1080], [960, 540]] as const) {
    const compositor: number[] = [];
    const blit: number[] = [];
    const ratio: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      const r = await tab.evaluate(({ w, h, n }) => window.compositorBench(w, h, n), { w, h, n: FRAMES });
      compositor.push(r.compositor);
      blit.push(r.blit);
      ratio.push(r.compositor / r.blit);
    }
    console.log(
      `${w}x${h}: compositor ${median(compositor).toFixed(1)} frames/s, bare blit ${median(blit).toFixed(1)} frames/s, ` +
        `ratio ${median(ratio).toFixed(2)}x (median of ${ROUNDS} rounds of ${FRAMES} frames)`,
    );
  }
} finally {
  await browser.close();
  server.close();
  await rm(dist, { recursive: true, force: true });
}
