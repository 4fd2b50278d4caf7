// The two shipped sticker sets as the page's own files under "/stickers/": a list of sets, each
// set's index, its pictures and its licence. Both sets draw the same ids (one code point each, in
// lower-case hex), chosen once into stickers.json; the pictures come from the sets' npm packages.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

interface Entry {
  readonly id: string;
  readonly name: string;
  readonly keywords: readonly string[];
  readonly category: string;
  /** The picture's name in the Fluent set, which names its icons rather than numbering them. */
  readonly fluent: string;
}

interface IconSet {
  readonly width?: number;
  readonly height?: number;
  readonly icons: Record<string, { body: string; width?: number; height?: number; left?: number; top?: number }>;
}

const SETS = {
  twemoji: {
    name: 'Twemoji',
    licence: 'CC BY 4.0',
    attribution: 'Twemoji graphics © Twitter, Inc and other contributors, licensed under CC BY 4.0 (https://creativecommons.org/licenses/by/4.0/)',
  },
  fluent: {
    name: 'Fluent Emoji',
    licence: 'MIT',
    attribution: 'Fluent Emoji © Microsoft Corporation, licensed under the MIT License',
  },
} as const;

const TWEMOJI_LICENCE = `Twemoji graphics
Copyright Twitter, Inc and other contributors.
Licensed under the Creative Commons Attribution 4.0 International licence (CC BY 4.0):
https://creativecommons.org/licenses/by/4.0/
Source: https://github.com/jdecked/twemoji (the @twemoji/svg package).
`;

const FLUENT_LICENCE = `Fluent Emoji (flat style)
MIT License

Copyright (c) Microsoft Corporation.

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
Source: https://github.com/microsoft/fluentui-emoji (the @iconify-json/fluent-emoji-flat package).
`;

function entries(): Entry[] {
  return JSON.parse(readFileSync(new URL('./stickers.json', import.meta.url), 'utf8')) as Entry[];
}

function fluentSvg(set: IconSet, name: string): string {
  const icon = set.icons[name];
  if (!icon) throw new Error(`The Fluent set has no picture named ${name}.`);
  const w = icon.width ?? set.width ?? 16;
  const h = icon.height ?? set.height ?? 16;
  const box = `${icon.left ?? 0} ${icon.top ?? 0} ${w} ${h}`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="${box}">${icon.body}</svg>`;
}

/** Every sticker file, by its path below the page's root ("stickers/..."). */
export function stickerFiles(): Map<string, string> {
  const list = entries();
  const files = new Map<string, string>();
  const fluent = JSON.parse(readFileSync(require.resolve('@iconify-json/fluent-emoji-flat/icons.json'), 'utf8')) as IconSet;
  const twemojiDir = require.resolve('@twemoji/svg/package.json').replace(/package\.json$/, '');
  files.set(
    'stickers/index.json',
    JSON.stringify({ sets: Object.entries(SETS).map(([set, d]) => ({ set, name: d.name, licence: d.licence, count: list.length })) }),
  );
  for (const [set, d] of Object.entries(SETS)) {
    const stickers = list.map(({ id, name, keywords, category }) => ({ id, name, keywords, category }));
    files.set(`stickers/${set}/index.json`, JSON.stringify({ set, name: d.name, licence: d.licence, attribution: d.attribution, stickers }));
    files.set(`stickers/${set}/LICENCE.txt`, set === 'twemoji' ? TWEMOJI_LICENCE : FLUENT_LICENCE);
    for (const e of list) {
      const svg = set === 'twemoji' ? readFileSync(`${twemojiDir}${e.id}.svg`, 'utf8') : fluentSvg(fluent, e.fluent);
      files.set(`stickers/${set}/${e.id}.svg`, svg);
    }
  }
  return files;
}
