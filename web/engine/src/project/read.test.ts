import { describe, expect, it } from 'vitest';
import { fixedEnv } from '../ids';
import { deepFreeze, sample } from '../testing/fixtures';
import { ProjectError } from './errors';
import { MAX_TIME } from './fields';
import { createProject } from './model';
import { readProject } from './read';
import type { Project } from './types';
import { writeProject } from './write';

function doc(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return deepFreeze({ version: 2, id: 'project_x', settings: { fps: { num: 30, den: 1 }, width: 1920, height: 1080 }, tracks: [], ...fields });
}

function read(value: unknown): Project {
  const p = readProject(value);
  if (p instanceof ProjectError) throw new Error(p.message);
  return p;
}

function refusal(value: unknown): string {
  const p = readProject(value);
  return p instanceof ProjectError ? p.message : 'read';
}

const goodClip = { id: 'c1', start: 0, duration: 2 };

describe('refusals of the reader', () => {
  it.each<[string, unknown, string]>([
    ['a text that is not JSON', '{nope', 'This file is not a Mirvane project.'],
    ['an array', '[]', 'This file is not a Mirvane project.'],
    ['no id', JSON.stringify({ settings: {}, tracks: [] }), 'This file is not a Mirvane project.'],
    ['no settings', JSON.stringify({ id: 'p', tracks: [] }), 'This file is not a Mirvane project.'],
    ['tracks not a list', JSON.stringify({ id: 'p', settings: {}, tracks: {} }), 'This file is not a Mirvane project.'],
    ['a newer version', doc({ version: 3 }), 'This project was made with a newer Mirvane. Update Mirvane to open it.'],
    ['a negative version', doc({ version: -1 }), 'This project is too old to open.'],
    ['a fractional version', doc({ version: 0.5 }), 'This project is too old to open.'],
    ['a width of 1', doc({ settings: { width: 1, height: 1080 } }), 'This project has an unusable size.'],
    ['a track that is not an object', doc({ tracks: [{ id: 't', clips: [] }, 7] }), 'Track 2 is damaged.'],
    ['a track without an id', doc({ tracks: [{ clips: [] }] }), 'Track 1 is damaged.'],
    ['a first clip with duration -1', doc({ tracks: [{ id: 't', kind: 'video', clips: [{ id: 'c', start: 0, duration: -1 }] }] }), 'Clip 1 on track 1 is damaged.'],
    ['a clip without a start', doc({ tracks: [{ id: 'a' }, { id: 't', clips: [goodClip, { id: 'c', duration: 1 }] }] }), 'Clip 2 on track 2 is damaged.'],
    ['a clip with an infinite-looking start', doc({ tracks: [{ id: 't', clips: [{ id: 'c', start: '1', duration: 1 }] }] }), 'Clip 1 on track 1 is damaged.'],
    ['an asset without a path', doc({ assets: [{ id: 'a', path: '/x' }, { id: 'b' }] }), 'Media 2 is damaged.'],
    ['a clip starting at 1e308', doc({ tracks: [{ id: 't', clips: [{ id: 'c', start: 1e308, duration: 1 }] }] }), 'Clip 1 on track 1 is damaged.'],
    ['a clip lasting 1e308 seconds', doc({ tracks: [{ id: 't', clips: [goodClip, { id: 'c', start: 0, duration: 1e308 }] }] }), 'Clip 2 on track 1 is damaged.'],
    ['a clip ending a second past the reach', doc({ tracks: [{ id: 't', clips: [{ id: 'c', start: MAX_TIME - 1, duration: 2 }] }] }), 'Clip 1 on track 1 is damaged.'],
    [
      'a main track whose clips together pass the reach',
      doc({ tracks: [{ id: 'o', kind: 'text' }, { id: 't', kind: 'video', main: true, clips: [{ id: 'a', start: 0, duration: MAX_TIME / 2 }, goodClip, { id: 'b', start: 0, duration: MAX_TIME / 2 }] }] }),
      'Clip 3 on track 2 is damaged.',
    ],
  ])('%s', (_, value, message) => {
    expect(refusal(value)).toBe(message);
  });
});

describe('times beyond the last second a project may use', () => {
  it('reads a clip that ends exactly at the reach', () => {
    const p = read(doc({ tracks: [{ id: 't', kind: 'video', clips: [{ id: 'c', start: MAX_TIME - 1, duration: 1 }] }] }));
    expect(p.tracks[0]!.clips[0]).toMatchObject({ start: MAX_TIME - 1, duration: 1 });
  });

  it('holds media times and durations within reach and drops keys, markers, captions and beats beyond it', () => {
    const p = read(
      doc({
        tracks: [{ id: 't', kind: 'video', clips: [{ id: 'c', start: 0, duration: 1, in: 1e308, out: -1e308, keyframes: { x: [{ t: 1e308, v: 1 }, { t: 0.5, v: 2 }] } }] }],
        assets: [{ id: 'a', path: '/a.wav', kind: 'audio', duration: 1e308, beats: { bpm: 120, beats: [1, 2e6], downbeats: [] } }],
        markers: [{ id: 'm', t: 1e308 }, { id: 'n', t: 1 }],
        captions: [{ id: 'k', captions: [{ id: 'c', start: 1, end: 1e308, text: 'x' }, { id: 'd', start: 1, end: 2, text: 'y' }] }],
      }),
    );
    const c = p.tracks[0]!.clips[0]!;
    expect([c.in, c.out]).toEqual([MAX_TIME, -MAX_TIME]);
    expect(c.keyframes).toEqual({ x: [{ t: 0.5, v: 2, ease: 'easeInOut' }] });
    expect(p.assets[0]!.duration).toBe(MAX_TIME);
    expect(p.assets[0]!.beats!.beats).toEqual([1]);
    expect(p.markers.map((m) => m.id)).toEqual(['n']);
    expect(p.captions[0]!.captions.map((x) => x.id)).toEqual(['d']);
  });
});

describe('migrations', () => {
  it.each<[unknown, { num: number; den: number }]>([
    [24, { num: 24, den: 1 }],
    [29.97, { num: 30000, den: 1001 }],
    [29.965, { num: 30000, den: 1001 }],
    [25, { num: 25, den: 1 }],
    [0, { num: 30, den: 1 }],
    [-24, { num: 30, den: 1 }],
    [undefined, { num: 30, den: 1 }],
  ])('a version 1 rate of %s becomes %o', (fps, rate) => {
    const p = read(doc({ version: 1, settings: { fps, width: 640, height: 360 } }));
    expect(p.version).toBe(2);
    expect(p.settings.fps).toEqual(rate);
  });

  it('brings a version 0 document without a version up to 2', () => {
    const p = read(deepFreeze({ id: 'p', settings: { fps: 29.97 }, tracks: [] }));
    expect(p.version).toBe(2);
    expect(p.settings.fps).toEqual({ num: 30000, den: 1001 });
  });
});

describe('repairs', () => {
  it('reads a text that begins with a byte-order mark like the same text without it', () => {
    const text = JSON.stringify(doc({ name: 'A' }));
    expect(read('\uFEFF' + text)).toEqual(read(text));
  });

  it('fills project defaults', () => {
    const p = read(doc({ settings: {} }));
    expect(p.name).toBe('Untitled');
    expect(p.created).toBe('1970-01-01T00:00:00.000Z');
    expect(p.settings).toEqual({ width: 1920, height: 1080, fps: { num: 30, den: 1 }, sampleRate: 48000, background: '#000000', presetId: 'custom' });
    expect(p.markers).toEqual([]);
    expect('bins' in p).toBe(false);
  });

  it.each<[string, unknown[], string[], string]>([
    ['the last of several main video tracks stays main', [{ id: 'a', main: true }, { id: 'b', main: true }, { id: 's', kind: 'audio', main: true }], ['a', 'b', 's'], 'b'],
    ['with no main, the last video track becomes main', [{ id: 'a' }, { id: 'b' }, { id: 's', kind: 'audio' }], ['a', 'b', 's'], 'b'],
    ['with no video track, a main track is added at the end', [{ id: 's', kind: 'audio' }], ['s', '?'], '?'],
  ])('%s', (_, tracks, order, main) => {
    const p = read(doc({ tracks }));
    const mains = p.tracks.filter((t) => t.main);
    expect(mains).toHaveLength(1);
    if (main === '?') {
      expect(p.tracks[p.tracks.length - 1]).toMatchObject({ name: 'Main', kind: 'video', main: true });
      expect(read(doc({ tracks }))).toEqual(p);
    } else {
      expect(mains[0]!.id).toBe(main);
    }
    expect(p.tracks.map((t) => (order.includes(t.id) ? t.id : '?'))).toEqual(order);
  });

  it('holds clip fields to their ranges and keeps only well-formed parts', () => {
    const p = read(
      doc({
        tracks: [
          {
            id: 't',
            kind: 'video',
            name: 3,
            clips: [
              {
                id: 'c',
                start: -4,
                duration: 2,
                speed: 40,
                volume: 9,
                pan: -3,
                fadeIn: -1,
                freeze: 'yes',
                adjustment: true,
                transitionIn: { kind: 'fade', duration: 'long' },
                effects: [],
                audioEffects: [{ id: 'a' }, { id: 'b', kind: 'echo', params: { mix: 0.5, bad: Number.NaN } }],
                shape: { kind: 'hexagon' },
                sticker: { set: 'twemoji', id: '../x' },
                keyframes: { x: [{ t: 2, v: 1, ease: 'wobble' }, { t: 1, v: 0 }, { t: 'x', v: 3 }], y: [{ t: 1 }] },
                mystery: 1,
              },
            ],
          },
        ],
      }),
    );
    const c = p.tracks[0]!.clips[0]!;
    expect(p.tracks[0]!.name).toBe('Track 1');
    expect(c).toMatchObject({ start: 0, speed: 16, volume: 4, pan: -1, fadeIn: 0, out: 2, adjustment: true });
    expect(c.freeze).toBeUndefined();
    expect(c.transitionIn).toBeUndefined();
    expect(c.effects).toBeUndefined();
    expect(c.audioEffects).toEqual([{ id: 'b', kind: 'echo', params: { mix: 0.5 }, enabled: true }]);
    expect(c.shape).toBeUndefined();
    expect(c.sticker).toBeUndefined();
    expect(c.keyframes).toEqual({ x: [{ t: 1, v: 0, ease: 'easeInOut' }, { t: 2, v: 1, ease: 'easeInOut' }] });
    expect('mystery' in c).toBe(false);
  });

  it('drops markers, captions and bins that are not well formed', () => {
    const p = read(
      doc({
        markers: [{ t: 1 }, { id: 'm', t: 2, colour: 'pink' }],
        captions: [{ id: 'k', captions: [{ id: 'c', start: 1, end: 2, text: 'Hi' }, { id: 'd', start: 1, text: 'x' }] }, { name: 'no id' }],
        bins: [{ id: 'b1', parentId: 'b1' }, { id: 'b2', parentId: 'nowhere' }, { id: 'b3', parentId: 'b1' }],
        assets: [{ id: 'a', path: 'C:\\clips\\one.mp4', binId: 'gone' }, { id: 'b', path: '/x/y.wav', kind: 'audio', binId: 'b3' }],
        cloud: { enabled: true, etag: 'e', synced: 5 },
      }),
    );
    expect(p.markers).toEqual([{ id: 'm', t: 2, name: '', colour: 'ember' }]);
    expect(p.captions).toHaveLength(1);
    expect(p.captions[0]!.captions.map((c) => c.id)).toEqual(['c']);
    expect(p.captions[0]).toMatchObject({ name: 'Captions', language: 'en', burnIn: false, position: 0.85 });
    expect(p.bins).toEqual([{ id: 'b1', name: 'Bin' }, { id: 'b2', name: 'Bin' }, { id: 'b3', name: 'Bin', parentId: 'b1' }]);
    expect(p.assets[0]).toMatchObject({ name: 'one.mp4', kind: 'video', hasAudio: false });
    expect(p.assets[0]!.binId).toBeUndefined();
    expect(p.assets[1]).toMatchObject({ name: 'y.wav', hasAudio: true, binId: 'b3' });
    expect(p.cloud).toEqual({ enabled: true, etag: 'e' });
  });

  it('keeps asset bin ids as stored when no bin remains', () => {
    const p = read(doc({ assets: [{ id: 'a', path: '/a', binId: 'gone' }] }));
    expect(p.assets[0]!.binId).toBe('gone');
  });
});

describe('texts that later reach a filter graph', () => {
  it.each<[string, string, string]>([
    ['a well-formed colour', '#12abEF', '#12abEF'],
    ['a colour with a filter option after it', "#000000:enable='1'", '#000000'],
    ['a named colour', 'red', '#000000'],
    ['a short colour', '#fff', '#000000'],
  ])('the background keeps only "#" and six hex digits: %s', (_, stored, read_) => {
    expect(read(doc({ settings: { background: stored } })).settings.background).toBe(read_);
  });

  it('replaces unreadable colours in clips, titles and shapes with the field defaults', () => {
    const p = read(
      doc({
        tracks: [
          {
            id: 't',
            clips: [
              { id: 'a', start: 0, duration: 1, colour: 'white,drawbox' },
              {
                id: 'b',
                start: 1,
                duration: 1,
                text: { text: 'Hi', style: { colour: 'x', shadow: { colour: '#zzzzzz' }, stroke: { colour: 1 }, background: { colour: '#0A0B0D' } } },
              },
              {
                id: 'c',
                start: 2,
                duration: 1,
                shape: { kind: 'rect', fill: { type: 'linear', stops: [{ at: 2, colour: "';" }] }, stroke: { colour: 'blue', width: Number.NaN } },
              },
            ],
          },
        ],
      }),
    );
    const [a, b, c] = p.tracks[0]!.clips;
    expect(a!.colour).toBe('#000000');
    expect(b!.text!.style.colour).toBe('#FFFFFF');
    expect(b!.text!.style.shadow!.colour).toBe('#000000');
    expect(b!.text!.style.stroke!.colour).toBe('#000000');
    expect(b!.text!.style.background!.colour).toBe('#0A0B0D');
    expect(c!.shape!.fill).toEqual({ type: 'linear', angle: 0, stops: [{ at: 1, colour: '#FFFFFF' }] });
    expect(c!.shape!.stroke).toEqual({ colour: '#FFFFFF', width: 6 });
  });

  it('keeps only safe catalogue ids and parameter texts', () => {
    const p = read(
      doc({
        tracks: [
          {
            id: 't',
            clips: [
              { id: 'a', start: 0, duration: 2, effects: [{ id: 'fx_1', kind: 'blur,split', params: {} }, { id: 'fx_2', kind: 'glow', params: { tint: '#FF0000', mode: "a'b", list: [1, Number.POSITIVE_INFINITY], ok: [1, 2], __proto__x: 1 } }] },
              { id: 'b', start: 2, duration: 2, transitionIn: { kind: 'fade;x', duration: 1 } },
              { id: 'c', start: 4, duration: 2, colourAdjust: { look: { id: 'teal[x]' }, exposure: 'bright' }, grade: { lift: { r: 5, g: 'x' }, lut: { kind: 'look', id: 'a:b' }, hsl: { red: { hue: 500 }, pink: { hue: 1 } } } },
            ],
          },
        ],
      }),
    );
    const [a, b, c] = p.tracks[0]!.clips;
    expect(a!.effects).toEqual([{ id: 'fx_2', kind: 'glow', params: { tint: '#FF0000', ok: [1, 2], __proto__x: 1 }, enabled: true }]);
    expect(b!.transitionIn).toBeUndefined();
    expect(c!.colourAdjust.look).toBeUndefined();
    expect(c!.colourAdjust.exposure).toBe(0);
    expect(c!.grade).toEqual({ lift: { r: 1, g: 0, b: 0, y: 0 }, gamma: { r: 0, g: 0, b: 0, y: 0 }, gain: { r: 0, g: 0, b: 0, y: 0 }, hsl: { red: { hue: 60, saturation: 0, lightness: 0 } }, curves: {} });
  });

  it('coerces every kept number to a finite value', () => {
    const text = '{"version":2,"id":"p","settings":{"width":1e999,"height":720},"tracks":[{"id":"t","gainDb":-1e999,"clips":[{"id":"c","start":0,"duration":1,"in":1e999,"transform":{"x":-1e999}}]}]}';
    const p = read(text);
    expect(p.settings.width).toBe(1920);
    expect(p.tracks[0]!.gainDb).toBe(0);
    expect(p.tracks[0]!.clips[0]!.in).toBe(0);
    expect(p.tracks[0]!.clips[0]!.transform.x).toBe(0);
  });
});

describe('writing', () => {
  it('writes the same bytes twice and reads back the same project', () => {
    const p = sample();
    const text = writeProject(p);
    expect(writeProject(p)).toBe(text);
    expect(writeProject(read(text))).toBe(text);
    expect(read(text)).toEqual(p);
  });

  it('sorts keys at every depth and ends with a newline', () => {
    const p = createProject('A', { id: 'project_a' }, fixedEnv(0, 0));
    const text = writeProject(p);
    expect(text.endsWith('}\n')).toBe(true);
    expect(text.indexOf('"assets"')).toBeLessThan(text.indexOf('"id"'));
    expect(text.indexOf('"captions"')).toBeLessThan(text.indexOf('"created"'));
    expect(writeProject({ b: 1, a: { d: undefined, c: [2, { z: 1, y: 2 }] }, 10: 'x', 9: 'y' })).toBe(
      '{\n  "10": "x",\n  "9": "y",\n  "a": {\n    "c": [\n      2,\n      {\n        "y": 2,\n        "z": 1\n      }\n    ]\n  },\n  "b": 1\n}\n',
    );
  });

  it('writes a key named __proto__ as a key', () => {
    expect(writeProject(JSON.parse('{"a":{"__proto__":{"b":1}}}'))).toBe('{\n  "a": {\n    "__proto__": {\n      "b": 1\n    }\n  }\n}\n');
  });

  it('gives identical bytes for projects built in different key orders', () => {
    const p = sample();
    const reordered = JSON.parse(JSON.stringify(p, Object.keys(p).reverse().concat()));
    expect(writeProject({ ...reordered, ...p })).toBe(writeProject(p));
  });
});
