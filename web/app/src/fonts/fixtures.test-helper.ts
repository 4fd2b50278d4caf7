// Tiny projects and back ends for the font tests.
import { type CaptionTrack, DEFAULT_TEXT_STYLE, type Project, type TextStyle, createClip, createProject } from '@mirvane/engine';
import { createBackend } from '../backend/facade';
import { type Call, fakeTransport } from '../backend/testing';
import type { ImportedFont } from '../backend/types';

export type Face = readonly [font: string, weight: number, italic: boolean, text: string];

function style(font: string, weight: number, italic: boolean): TextStyle {
  return { ...DEFAULT_TEXT_STYLE, font, weight, italic };
}

/** A project with one title per face and caption tracks with their cues' texts. */
export function projectWith(titles: readonly Face[], captions: readonly (readonly [font: string, weight: number, italic: boolean, cues: readonly string[]])[] = []): Project {
  const base = createProject('Fonts');
  const clips = titles.map(([font, weight, italic, text], i) =>
    createClip({ id: `t${i}`, start: i, duration: 1, text: { text, style: style(font, weight, italic), animIn: 'none', animOut: 'none', animInDuration: 0, animOutDuration: 0 } }),
  );
  const tracks = clips.length === 0 ? base.tracks : [{ id: 'titles', kind: 'text' as const, name: 'Titles', main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips }, ...base.tracks];
  const captionTracks: CaptionTrack[] = captions.map(([font, weight, italic, cues], i) => ({
    id: `c${i}`,
    name: `Captions ${i}`,
    language: 'en',
    burnIn: true,
    style: style(font, weight, italic),
    position: 0.9,
    captions: cues.map((text, j) => ({ id: `c${i}-${j}`, start: j, end: j + 1, text })),
  }));
  return { ...base, tracks, captions: captionTracks };
}

export function imported(id: string, family: string, weight = 400, italic = false): ImportedFont {
  return { id, family, file: `/data/fonts/${id}.ttf`, format: 'ttf', weight, italic, originalName: `${id}.ttf` };
}

export interface BackendScript {
  imported?: ImportedFont[] | Error;
  system?: string[] | Error;
  catalogue?: unknown[] | Error;
  cache?: string | null;
  /** Paths that readFile finds; anything else is missing. */
  files?: Set<string>;
}

/** The real facade over the transport's double, answering the font commands from a script. */
export function fontBackend(script: BackendScript) {
  const reply = <T>(value: T | Error | undefined, fallback: T): T => {
    if (value instanceof Error) throw value;
    return value ?? fallback;
  };
  const fake = fakeTransport((call: Call) => {
    const args = call.args as Record<string, unknown>;
    switch (call.command) {
      case 'fonts_imported':
        return reply(script.imported, []);
      case 'fonts_system':
        return reply(script.system, []);
      case 'http_get_json':
        return { status: 200, body: reply(script.catalogue, []) };
      case 'kv_read':
        return script.cache ?? null;
      case 'kv_write':
        return null;
      case 'fontsource_fetch':
        return `/cache/fontsource/${String(args.url).split('/fonts/')[1]}`;
      default:
        return null;
    }
  });
  const reads: string[] = [];
  const backend = createBackend(fake.transport, {
    mediaBase: null,
    fetch: async (url) => {
      const path = decodeURIComponent(url.replace('asset://localhost', ''));
      reads.push(path);
      return script.files === undefined || script.files.has(path) ? new Response(new Uint8Array([0, 1, 0, 0])) : new Response(null, { status: 404 });
    },
  });
  return { backend, calls: fake.calls, reads };
}
