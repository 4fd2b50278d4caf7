import { type Asset, type Clip, type Project, type Track, createClip, createProject, fixedEnv } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { sameScene } from './sameScene';
import {
  type AnyCanvas,
  type Layer,
  type MediaSources,
  type Painters,
  type SceneItem,
  type VideoSource,
  DECODE_AHEAD,
  SceneBuilder,
} from './scene';

const env = fixedEnv(0, 1);
const clip = (fields: Partial<Clip> & Pick<Clip, 'start' | 'duration'>): Clip => createClip({ assetId: 'pic', ...fields }, env);
const track = (id: string, clips: readonly Clip[], fields: Partial<Track> = {}): Track => ({
  id, kind: 'video', name: id, main: false, muted: false, locked: false, hidden: false, gainDb: 0, clips, ...fields,
});
const picture = { width: 320, height: 180 } as unknown as CanvasImageSource;
const ASSETS: readonly Asset[] = [
  { id: 'pic', kind: 'image', name: 'pic', path: '/m/pic.png', hash: 'p', size: 1, duration: 0, hasAudio: false, width: 320, height: 180 },
  { id: 'vid', kind: 'video', name: 'vid', path: '/m/vid.mp4', hash: 'v', size: 1, duration: 10, hasAudio: true, width: 640, height: 360, codec: 'h264', fps: { num: 25, den: 1 } },
  { id: 'song', kind: 'audio', name: 'song', path: '/m/song.wav', hash: 's', size: 1, duration: 10, hasAudio: true },
];

/** A project 320 x 180 whose tracks are given top first. */
function project(tracks: readonly Track[]): Project {
  const base = createProject('Scene', { width: 320, height: 180, fps: { num: 25, den: 1 } }, env);
  return { ...base, settings: { ...base.settings, background: '#336699' }, assets: ASSETS, tracks };
}

interface Media extends MediaSources {
  el: VideoSource | null;
  old: VideoSource | null;
  pictures: boolean;
}

function media(): Media {
  const m: Media = {
    el: null,
    old: null,
    pictures: true,
    element: () => m.el,
    retiring: () => m.old,
    picture: () => (m.pictures ? picture : null),
    poster: () => picture,
    address: (a) => `http://media/${a.id}`,
    frameKey: () => 'frame-7',
  };
  return m;
}

function painters(): Painters & { drawn: string[] } {
  const drawn: string[] = [];
  const canvas = (w: number, h: number) => ({ width: w, height: h }) as unknown as AnyCanvas;
  return {
    drawn,
    newCanvas: canvas,
    drawTitle: (c, t, w, h, _pw, reuse) => (drawn.push(`title ${c.id} ${t.toFixed(2)}`), reuse ?? canvas(w, h)),
    titleAnimated: (c) => (c.text?.animIn ?? 'none') !== 'none',
    drawShape: (c, _t, w, h, _pw, reuse) => (drawn.push(`shape ${c.id}`), reuse ?? canvas(w, h)),
    drawSticker: (c, _t, w, h, _pw, _p, reuse) => (drawn.push(`sticker ${c.id}`), reuse ?? canvas(w, h)),
    drawCaption: (tr, cue, w, h, reuse) => (drawn.push(`caption ${tr.id} ${cue.id}`), reuse ?? canvas(w, h)),
    stickerPicture: () => null,
  };
}

function builder(m = media(), p = painters()) {
  return new SceneBuilder({ media: m, painters: p });
}

const kinds = (items: readonly SceneItem[]) => items.map((i) => ('layer' in i ? 'layer' : 'adjust' in i ? 'adjust' : `transition ${i.transition}`));
const layers = (items: readonly SceneItem[]): Layer[] => items.flatMap((i) => ('layer' in i ? [i.layer] : []));

describe('scene order', () => {
  it('draws the last track first, so the first track ends on top, and skips hidden and sound tracks', () => {
    const top = clip({ start: 0, duration: 2, transform: { ...clip({ start: 0, duration: 1 }).transform, x: 10 } });
    const under = clip({ start: 0, duration: 2, transform: { ...clip({ start: 0, duration: 1 }).transform, x: 20 } });
    const p = project([
      track('top', [top]),
      track('hidden', [clip({ start: 0, duration: 2 })], { hidden: true }),
      track('sound', [clip({ start: 0, duration: 2, assetId: 'song' })], { kind: 'audio' }),
      track('main', [under], { main: true }),
    ]);
    const scene = builder().build(p, 1, 320, 180, false);
    expect(layers(scene.items).map((l) => l.x)).toEqual([20, 10]);
    expect(scene.background).toEqual([0x33 / 255, 0x66 / 255, 0x99 / 255]);
  });

  it('reads an unreadable background as black', () => {
    const p = project([]);
    expect(builder().build({ ...p, settings: { ...p.settings, background: 'teal' } }, 0, 320, 180, false).background).toEqual([0, 0, 0]);
  });

  it('gives an adjustment clip an adjust item with its opacity and time', () => {
    const adjust = clip({ start: 1, duration: 2, assetId: undefined, adjustment: true, colourAdjust: { ...clip({ start: 0, duration: 1 }).colourAdjust, saturation: -1 } });
    const p = project([track('fx', [{ ...adjust, transform: { ...adjust.transform, opacity: 0 } }]), track('main', [clip({ start: 0, duration: 4 })], { main: true })]);
    const items = builder().build(p, 1.5, 320, 180, false).items;
    expect(kinds(items)).toEqual(['layer', 'adjust']);
    const item = items[1] as Extract<SceneItem, { adjust: unknown }>;
    expect(item.adjust.opacity).toBe(0);
    expect(item.adjust.time).toBeCloseTo(0.5);
    expect(item.adjust.grade?.saturation).toBe(0);
  });
});

describe('transition windows', () => {
  const main = (d: number) =>
    project([track('main', [clip({ start: 0, duration: 2 }), clip({ start: 2, duration: 2, transitionIn: { kind: 'wipe-left', duration: d, params: { x: 1 } } })], { main: true })]);

  it.each([
    [1.5, 0],
    [1.75, 0.25],
    [2, 0.5],
    [2.49, 0.99],
  ])('at %d s a one-second window gives one transition item at progress %d and nothing else', (t, p) => {
    const items = builder().build(main(1), t, 320, 180, false).items;
    expect(kinds(items)).toEqual(['transition wipe-left']);
    const item = items[0] as Extract<SceneItem, { transition: string }>;
    expect(item.p).toBeCloseTo(p, 6);
    expect(item.params).toEqual({ x: 1 });
    expect(item.a && item.b).toBeTruthy();
  });

  it.each([1.49, 2.5])('at %d s, outside the window, the track gives its clip', (t) => {
    expect(kinds(builder().build(main(1), t, 320, 180, false).items)).toEqual(['layer']);
  });

  it('ignores a transition of zero length', () => {
    expect(kinds(builder().build(main(0), 2, 320, 180, false).items)).toEqual(['layer']);
  });
});

describe('layerFor', () => {
  const base = clip({ start: 1, duration: 4 });
  const place = (fields: Partial<Clip>, t: number, w = 640, h = 360) => {
    const c = { ...base, ...fields };
    const b = builder();
    b.build(project([track('main', [c], { main: true })]), t, w, h, false);
    return b.layerFor(c, t);
  };

  it.each([
    ['the offsets scale with the output width', { transform: { ...base.transform, x: 10, y: -5 } }, 2, { x: 20, y: -10 }],
    ['fade in at a quarter', { fadeIn: 2 }, 1.5, { opacity: 0.25 }],
    ['fade out near the end', { fadeOut: 1 }, 4.5, { opacity: 0.5 }],
    ['opacity times fade, held to 0..1', { fadeIn: 2, transform: { ...base.transform, opacity: 3 } }, 2, { opacity: 1 }],
    ['blur in output pixels at 360 lines', { colourAdjust: { ...base.colourAdjust, blur: 0.5 } }, 2, { blurPx: (0.5 * 40 * 360) / 1080 }],
    ['a tiny blur is at least 0.1 pixels', { colourAdjust: { ...base.colourAdjust, blur: 0.0001 } }, 2, { blurPx: 0.1 }],
    ['time from the clip start, held to its length', {}, 9, { time: 4 }],
    ['keyframed scale', { keyframes: { scale: [{ t: 0, v: 1, ease: 'linear' }, { t: 2, v: 2, ease: 'linear' }] } }, 2, { scale: 1.5 }],
    ['an image keeps its picture by asset and address', {}, 2, { cacheKey: 'img:pic:http://media/pic', srcW: 320, srcH: 180 }],
    ['a colour clip is a solid of the project size', { assetId: undefined, colour: '#ff0000' }, 2, { solid: [1, 0, 0, 1], fit: 'stretch', srcW: 320, srcH: 180 }],
  ] as const)('%s', (_name, fields, t, expected) => {
    const layer = place(fields as Partial<Clip>, t);
    for (const [k, v] of Object.entries(expected)) {
      const got = (layer as unknown as Record<string, unknown>)[k];
      if (typeof v === 'number') expect(got).toBeCloseTo(v, 9);
      else expect(got).toEqual(v);
    }
  });

  it('gives no layer for a sound asset or a clip without an asset', () => {
    expect(place({ assetId: 'song' }, 2)).toBeNull();
    expect(place({ assetId: 'none' }, 2)).toBeNull();
  });

  it('counts a picture that has not loaded as waiting', () => {
    const m = media();
    m.pictures = false;
    const b = builder(m);
    const scene = b.build(project([track('main', [base], { main: true })]), 2, 640, 360, false);
    expect(scene.items).toEqual([]);
    expect(b.waiting).toBe(1);
  });
});

describe('video layers', () => {
  const video = clip({ start: 0, duration: 4, assetId: 'vid', in: 1, out: 5 });
  const p = project([track('main', [video], { main: true })]);
  const el = (fields: Partial<VideoSource>): VideoSource =>
    ({ readyState: 4, currentTime: 3, duration: 10, seeking: false, videoWidth: 1280, videoHeight: 720, ...fields }) as VideoSource;

  it('draws an element at the wanted frame with its frame key and size', () => {
    const m = media();
    m.el = el({});
    const b = builder(m);
    const [layer] = layers(b.build(p, 2, 640, 360, false).items);
    expect(layer).toMatchObject({ frameKey: 'frame-7', srcW: 1280, srcH: 720 });
    expect([b.waiting, b.inexact]).toEqual([0, 0]);
  });

  it('takes an exact still from the frame decoder when the element is elsewhere', () => {
    const m = media();
    m.el = el({ currentTime: 7 });
    const b = builder(m);
    const asked: [string, number][] = [];
    b.frames = { state: () => 'ready', frame: (a, t) => (asked.push([a, t]), { bitmap: picture, width: 64, height: 36, index: 75 }) };
    const [layer] = layers(b.build(p, 2, 640, 360, false).items);
    // The decoder reads over HTTP: it is asked with the address the element plays, not the file's path.
    expect(asked).toEqual([['http://media/vid', 3]]);
    expect(layer).toMatchObject({ frameKey: 'wc:http://media/vid:75', srcW: 64 });
  });

  it('at rest draws the decoder\'s frame even where the element says it stands at the wanted time', () => {
    // WebKitGTK can report the time it was sought to while its picture is frames away.
    const m = media();
    m.el = el({});
    const b = builder(m);
    b.frames = { state: () => 'ready', frame: () => ({ bitmap: picture, width: 64, height: 36, index: 75 }) };
    const [layer] = layers(b.build(p, 2, 640, 360, false).items);
    expect(layer?.frameKey).toBe('wc:http://media/vid:75');
  });

  it.each<[string, Partial<VideoSource> | null, 'ready' | 'off', string | undefined, number]>([
    // Until the decoder has the exact frame, the nearest picture at hand stands in: never nothing.
    ['a kept frame near the time', { currentTime: 9 }, 'ready', 'wc:http://media/vid:74', 1],
    ['a kept frame near, over an element exactly there', {}, 'ready', 'wc:http://media/vid:74', 1],
    ['the element of a file the decoder cannot read, exact', {}, 'off', 'frame-7', 0],
    ['the element elsewhere, with data, where the decoder cannot read', { currentTime: 7 }, 'off', 'frame-7', 1],
    ['the poster where the element has no data', { readyState: 0 }, 'off', 'poster:http://media/vid', 1],
  ])('at rest, without the exact decoded frame: %s', (_name, fields, state, key, inexact) => {
    const m = media();
    m.el = fields === null ? null : el(fields);
    const b = builder(m);
    b.frames = { state: () => state, frame: () => undefined, near: () => ({ bitmap: picture, width: 64, height: 36, index: 74 }) };
    const [layer] = layers(b.build(p, 2, 640, 360, false).items);
    expect(layer?.frameKey ?? layer?.cacheKey).toBe(key);
    expect(b.inexact).toBe(inexact);
  });

  it.each<[string, boolean, Partial<VideoSource>, boolean, string | undefined]>([
    // A paused element the decoder's file left elsewhere may have lost its picture and still report
    // its data: the poster stands in, else nothing is drawn and the canvas keeps what it shows.
    ['at rest, the poster over an element elsewhere', true, { currentTime: 7 }, true, 'poster:http://media/vid'],
    ['at rest, nothing over an element elsewhere without a poster', true, { currentTime: 7 }, false, undefined],
    ['at rest, nothing over an element on its way to the frame', true, { seeking: true }, false, undefined],
    ['while playing, the poster over a paused element elsewhere', false, { currentTime: 7, paused: true }, true, 'poster:http://media/vid'],
  ])('where the decoder reads the file and has nothing near the time: %s', (_name, still, fields, poster, key) => {
    const m = media();
    if (!poster) m.poster = () => null;
    m.el = el(fields);
    const b = builder(m);
    b.frames = { state: () => 'ready', frame: () => undefined, near: () => undefined, standIn: () => undefined, play: () => undefined };
    const [layer] = layers(b.build(p, 2, 640, 360, false, still).items);
    expect(layer?.frameKey ?? layer?.cacheKey).toBe(key);
    expect(b.blank).toBe(key === undefined ? 1 : 0);
  });

  // A paused element of a file the decoder reads may paint black however it stands: fresh at the
  // wanted time with all its data and never played, it does in WebKitGTK. So its picture is never
  // drawn: until the decoder has the frame, a kept frame near the time, else the frame the clip
  // showed last, else the poster, else nothing (the canvas keeps the picture it has).
  it.each<[string, boolean, Partial<VideoSource>]>([
    ['at rest, an element exactly there', true, {}],
    ['while playing, a paused element exactly there', false, { paused: true }],
    ['while playing, a paused element within two frames of the playhead', false, { paused: true, currentTime: 3.05 }],
    // Rolling for the clip's sound, which it plays.
    ['while playing, a playing element exactly there', false, { paused: false }],
  ])('where the decoder reads the file, never draws its element: %s', (_name, still, fields) => {
    const cases: [string, 'near' | 'last' | 'poster' | 'nothing', string | undefined][] = [
      ['a kept frame near', 'near', 'wc:http://media/vid:74'],
      ['the frame the clip showed last', 'last', 'wc:http://media/vid:75'],
      ['the poster', 'poster', 'poster:http://media/vid'],
      ['nothing', 'nothing', undefined],
    ];
    for (const [name, stand, key] of cases) {
      const m = media();
      if (stand === 'nothing') m.poster = () => null;
      const b = builder(m);
      const shown = { bitmap: picture, width: 64, height: 36, index: 75, time: 2.2 };
      let has = stand === 'last';
      b.frames = {
        state: () => 'ready',
        frame: () => (has ? shown : undefined),
        play: () => (has ? shown : undefined),
        near: () => (stand === 'near' ? { bitmap: picture, width: 64, height: 36, index: 74 } : undefined),
        standIn: () => undefined,
        kept: (_a, i) => (stand === 'last' && i === 75 ? shown : undefined),
      };
      // The clip showed a decoded frame earlier (at 1.2 s), then came to 2 s, not decoded yet.
      if (has) b.build(p, 1.2, 640, 360, false, still);
      has = false;
      m.el = el(fields);
      const [layer] = layers(b.build(p, 2, 640, 360, false, still).items);
      expect(layer?.frameKey ?? layer?.cacheKey, name).toBe(key);
      expect(b.blank, name).toBe(key === undefined ? 1 : 0);
    }
  });

  it('where the decoder takes over a file (its optimised copy), does not draw the element the clip showed before', () => {
    for (const still of [true, false]) {
      const m = media();
      m.el = el({ paused: false });
      const b = builder(m);
      b.frames = { state: () => 'ready', frame: () => undefined, play: () => undefined, near: () => undefined, standIn: () => undefined };
      // An original the decoder cannot read: its element is drawn.
      b.pathOf = () => '/m/vid.webm';
      expect(layers(b.build(p, 2, 640, 360, false, still).items)[0]?.frameKey).toBe('frame-7');
      // Its copy, which the decoder reads, nothing of it decoded yet, the element gone meanwhile.
      b.pathOf = () => '/m/vid.mp4';
      m.address = () => 'http://media/copy';
      m.el = null;
      expect(layers(b.build(p, 2, 640, 360, false, still).items)[0]?.cacheKey, still ? 'at rest' : 'playing').toBe('poster:http://media/copy');
    }
  });

  it('at rest has a clip that rolls decode its still with its own stream, readied once its exact frame is drawn', () => {
    const warmed: [string, number, string][] = [];
    const keys: (string | undefined)[] = [];
    const exact = { bitmap: picture, width: 64, height: 36, index: 90 };
    // Readied at the file's time the clip shows (3 s at 2 s on the timeline), for its own stream.
    const cases: [string, Partial<Clip>, boolean, [string, number, string][]][] = [
      ['the exact frame drawn', {}, true, [['http://media/vid', 3, video.id]]],
      ['the exact frame still on its way', {}, false, []],
      ['a reversed clip', { reverse: true }, true, []],
    ];
    for (const [name, fields, has, warms] of cases) {
      warmed.length = 0;
      const m = media();
      m.el = el({ readyState: 1 });
      const b = builder(m);
      b.frames = { state: () => 'ready', frame: (_a, _t, k) => (keys.push(k), has ? exact : undefined), warm: (a, t, k) => void warmed.push([a, t, k]) };
      const q = { ...p, tracks: p.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => ({ ...c, ...fields })) })) } as Project;
      b.build(q, 2, 640, 360, false);
      expect(warmed, name).toEqual(warms);
    }
    // A reversed clip's still is decoded on its own; the others' by the clip's stream.
    expect(keys).toEqual([video.id, video.id, undefined]);
  });

  it('goes on showing the frame a clip showed last when its element loses its picture and no poster has loaded', () => {
    const m = media();
    m.poster = () => null;
    m.el = el({});
    const b = builder(m);
    const kept = { bitmap: picture, width: 64, height: 36, index: 75 };
    let exact: typeof kept | undefined = kept;
    b.frames = { state: () => 'ready', frame: () => exact, kept: (_a, i) => (i === 75 ? kept : undefined) };
    expect(layers(b.build(p, 2, 640, 360, false).items)[0]?.frameKey).toBe('wc:http://media/vid:75');
    // The pool took the element back, and the next frame is not decoded yet.
    m.el = el({ readyState: 0 });
    exact = undefined;
    expect(layers(b.build(p, 2.04, 640, 360, false).items)[0]?.frameKey).toBe('wc:http://media/vid:75');
    // While playing, where only the element's own picture had been drawn, that picture stays.
    const c = builder(m);
    const playing = el({ paused: false }) as VideoSource & { readyState: number };
    m.el = playing;
    expect(layers(c.build(p, 2, 640, 360, false, false).items)[0]?.source).toBe(playing);
    playing.readyState = 0;
    expect(layers(c.build(p, 2.04, 640, 360, false, false).items)[0]).toMatchObject({ source: playing, frameKey: 'frame-7' });
  });

  it('lets the last picture of a clip stand in while its optimised copy takes over, never the poster or nothing', () => {
    for (const playing of [false, true]) {
      const m = media();
      m.poster = () => null;
      m.el = el({ currentTime: 7 });
      const b = builder(m);
      const kept = { bitmap: picture, width: 64, height: 36, index: 75 };
      b.frames = {
        state: () => 'ready',
        frame: (a) => (a === 'http://media/vid' ? kept : undefined),
        play: (a) => (a === 'http://media/vid' ? kept : undefined),
        kept: (a, i) => (a === 'http://media/vid' && i === 75 ? kept : undefined),
      };
      expect(layers(b.build(p, 2, 640, 360, false, !playing).items)[0]?.frameKey).toBe('wc:http://media/vid:75');
      // The copy is there: a new file, nothing of it decoded, its element without a picture yet.
      m.address = () => 'http://media/copy';
      m.el = el({ readyState: 0 });
      expect(layers(b.build(p, 2, 640, 360, false, !playing).items)[0]?.frameKey, playing ? 'playing' : 'at rest').toBe('wc:http://media/vid:75');
      expect(layers(b.build(p, 2.04, 640, 360, false, !playing).items)[0]?.frameKey).toBe('wc:http://media/vid:75');
    }
    // Where an element's picture was drawn, the picture it showed stays (the compositor holds it).
    const m = media();
    m.poster = () => null;
    const first = el({ paused: false });
    m.el = first;
    const b = builder(m);
    expect(layers(b.build(p, 2, 640, 360, false, false).items)[0]?.source).toBe(first);
    m.el = el({ readyState: 0 });
    expect(layers(b.build(p, 2.04, 640, 360, false, false).items)[0]).toMatchObject({ source: first, frameKey: 'frame-7' });
  });

  it('while playing draws the playing clip\'s decoded frame, else a kept frame near, else the poster, never the element', () => {
    const asked: [string, number, string][] = [];
    const decodedAt = { bitmap: picture, width: 64, height: 36, index: 70 };
    const cases: [string, boolean, Partial<VideoSource>, boolean, string | undefined][] = [
      ['decoded', true, { readyState: 1 }, true, 'wc:http://media/vid:70'],
      ['decoded, whatever the element does', true, {}, true, 'wc:http://media/vid:70'],
      // The element's reported time can run ahead of its picture: a frame of the file is surer.
      ['not decoded yet, a kept frame near: the kept frame over the moving element', false, {}, true, 'wc:http://media/vid:60'],
      ['not decoded yet, nothing kept: the poster over the element', false, {}, false, 'poster:http://media/vid'],
      // WebKitGTK reports a playing element that keeps up as having only its current data.
      ['nothing kept: the poster over a playing element with its current data', false, { paused: false, readyState: 2, currentTime: 3.3 }, false, 'poster:http://media/vid'],
      ['not decoded, element without data: a kept frame near', false, { readyState: 1 }, true, 'wc:http://media/vid:60'],
      ['not decoded, element seeking: a kept frame near', false, { seeking: true }, true, 'wc:http://media/vid:60'],
      // Paused a few frames behind: the incoming clip at a cut, not yet rolling.
      ['not decoded, element parked behind: a kept frame near', false, { paused: true, currentTime: 2.8 }, true, 'wc:http://media/vid:60'],
    ];
    for (const [name, has, fields, nearKept, key] of cases) {
      asked.length = 0;
      const m = media();
      m.el = el(fields);
      const b = builder(m);
      b.frames = {
        state: () => 'ready',
        frame: () => undefined,
        near: () => (nearKept ? { bitmap: picture, width: 64, height: 36, index: 60 } : undefined),
        play: (a, t, k) => (asked.push([a, t, k]), has ? decodedAt : undefined),
      };
      const [layer] = layers(b.build(p, 2, 640, 360, false, false).items);
      expect(layer?.frameKey ?? layer?.cacheKey, name).toBe(key);
      expect(asked, name).toEqual([['http://media/vid', 3, video.id]]);
    }
  });

  it('while playing never goes back to an older frame than the clip showed, unless the playhead went back', () => {
    const m = media();
    m.el = el({ readyState: 1 });
    const b = builder(m);
    let playing = { bitmap: picture, width: 64, height: 36, index: 90, time: 3.0 };
    const kept = new Map([[90, 3.0], [40, 1.5]]);
    b.frames = {
      state: () => 'ready',
      frame: () => undefined,
      kept: (_a, index) => (kept.has(index) ? { bitmap: picture, width: 64, height: 36, index, time: kept.get(index)! } : undefined),
      play: () => playing,
    };
    const key = (t: number) => layers(b.build(p, t, 640, 360, false, false).items)[0]?.frameKey;
    expect(key(2)).toBe('wc:http://media/vid:90');
    // A stream started again at an earlier key sample has only an older frame to offer.
    playing = { ...playing, index: 40, time: 1.5 };
    expect(key(2.1)).toBe('wc:http://media/vid:90');
    // The playhead itself went back before the frame shown: the older frame is right.
    expect(key(0.6)).toBe('wc:http://media/vid:40');
  });

  it('while playing, has the decoder prepare the first frames of the next clip whose picture starts soon', () => {
    const asked: [string, number][] = [];
    const frames = { state: () => 'ready' as const, frame: () => undefined, play: () => undefined, prepare: (a: string, t: number) => void asked.push([a, t]) };
    const next = (fields: Partial<Clip> = {}) => clip({ start: 5, duration: 3, assetId: 'vid', in: 1.5, out: 4.5, ...fields });
    const cases: [string, Track[], number, boolean, [string, number][]][] = [
      ['playing, 1.5 s before the cut', [track('main', [clip({ start: 0, duration: 5 }), next()], { main: true })], 3.5, false, [['http://media/vid', 1.5]]],
      ['at rest', [track('main', [clip({ start: 0, duration: 5 }), next()], { main: true })], 3.5, true, []],
      ['more than two seconds before', [track('main', [clip({ start: 0, duration: 5 }), next()], { main: true })], 2.9, false, []],
      // A transition shows the clip from half its length before the cut, its file from before `in`.
      ['before a 1 s transition', [track('main', [clip({ start: 0, duration: 5 }), next({ transitionIn: { kind: 'fade', duration: 1 } })], { main: true })], 3, false, [['http://media/vid', 1]]],
      ['on a hidden track', [track('over', [next()], { hidden: true })], 4, false, []],
      ['played backwards', [track('over', [next({ reverse: true })])], 4, false, []],
      ['a picture, not a video', [track('over', [next({ assetId: 'pic' })])], 4, false, []],
    ];
    for (const [name, tracks, t, still, want] of cases) {
      asked.length = 0;
      const m = media();
      m.el = el({ currentTime: t });
      const b = builder(m);
      b.frames = frames;
      b.build(project(tracks), t, 640, 360, false, still);
      expect(asked, name).toEqual(want);
    }
  });

  it('asks the decoder only for a file it can read, judged by the file the preview plays', () => {
    const m = media();
    m.el = el({ currentTime: 7 });
    const asked: string[] = [];
    const frames = { state: () => 'ready' as const, frame: (a: string) => (asked.push(a), undefined) };
    for (const played of ['/m/vid.webm', '/m/proxy.mov']) {
      const b = builder(m);
      b.frames = frames;
      b.pathOf = () => played;
      b.build(p, 2, 640, 360, false);
      expect(b.inexact).toBe(1);
    }
    expect(asked).toEqual(['http://media/vid']);
  });

  it('shows the poster while the element has no picture, and counts it inexact', () => {
    const m = media();
    m.el = el({ readyState: 1 });
    const b = builder(m);
    const [layer] = layers(b.build(p, 2, 640, 360, false).items);
    expect(layer?.cacheKey).toBe('poster:http://media/vid');
    expect(b.inexact).toBe(1);
  });

  it('while playing, shows the poster for an element without data, and waits only without one', () => {
    const m = media();
    m.el = el({ readyState: 1 });
    const b = builder(m);
    expect(layers(b.build(p, 2, 640, 360, false, false).items)[0]?.cacheKey).toBe('poster:http://media/vid');
    expect(b.blank).toBe(0);
    m.poster = () => null;
    expect(b.build(p, 2, 640, 360, false, false).items).toEqual([]);
    expect(b.waiting).toBe(1);
    // Nothing at all to show of it: the viewer keeps the picture it has rather than draw a hole.
    expect(b.blank).toBe(1);
  });

  it('keeps drawing the retiring element while it still has data', () => {
    const m = media();
    const old = el({ currentTime: 3 });
    m.old = old;
    m.el = el({ readyState: 0 });
    const b = builder(m);
    const [layer] = layers(b.build(p, 2, 640, 360, false, false).items);
    expect(layer?.source).toBe(old);
  });
});

describe('the last frame of a file', () => {
  // A 10 s file at each rate, played whole by one clip on a timeline of the same rate: forwards its
  // last frame is shown at the clip's last frame, reversed at its first.
  const FRAME_RATES = [24, 25, 30, 50, 60, 120];
  const cases = FRAME_RATES.flatMap((fps) => [
    { fps, reverse: false, at: (10 * fps - 1) / fps },
    { fps, reverse: false, at: 10 - 0.25 / fps },
    { fps, reverse: true, at: 0 },
  ]);

  it.each(cases)('at $fps fps, reversed $reverse, at $at s, shows frame 10 s × fps − 1', ({ fps, reverse, at }) => {
    const file: Asset = { ...ASSETS[1]!, id: 'fast', fps: { num: fps, den: 1 } };
    const whole = clip({ start: 0, duration: 10, assetId: 'fast', in: 0, out: 10, ...(reverse ? { reverse } : {}) });
    const base = project([track('main', [whole], { main: true })]);
    const q: Project = { ...base, settings: { ...base.settings, fps: { num: fps, den: 1 } }, assets: [...ASSETS, file] };
    const last = 10 * fps - 1;
    const frameAt = (t: number) => Math.floor(t * fps + 1e-6);
    // Where the decoder reads the file, the time it is asked for.
    const asked: number[] = [];
    const b = builder();
    b.frames = { state: () => 'ready', frame: (_a, t) => (asked.push(t), { bitmap: picture, width: 64, height: 36, index: frameAt(t) }) };
    expect(layers(b.build(q, at, 640, 360, false).items)[0]?.frameKey).toBe(`wc:http://media/fast:${last}`);
    expect(asked.map(frameAt)).toEqual([last]);
    // Where only an element shows it: an element standing in the last frame is exact there.
    const m = media();
    m.el = { readyState: 4, currentTime: (last + 0.5) / fps, duration: 10, seeking: false, videoWidth: 64, videoHeight: 36 } as VideoSource;
    const e = builder(m);
    e.pathOf = () => '/m/fast.webm';
    expect(layers(e.build(q, at, 640, 360, false).items)[0]?.frameKey).toBe('frame-7');
    expect(e.inexact).toBe(0);
  });
});

describe('scenes that paint the same picture', () => {
  const el = { readyState: 4, currentTime: 3, duration: 10, seeking: false, videoWidth: 640, videoHeight: 360 } as VideoSource;
  const whole = clip({ start: 0, duration: 4, assetId: 'vid', in: 1, out: 5 });
  const halves = (fields: Partial<Clip> = {}) => [
    { ...whole, ...fields, duration: 2, out: 3 },
    { ...whole, ...fields, id: 'right', start: 2, duration: 2, in: 3, out: 5 },
  ];
  const fade = { id: 'fx', kind: 'vignette', params: {}, enabled: true };

  it.each<[string, Partial<Clip>, Partial<Clip>, (m: Media) => void, boolean]>([
    ['after a split at the playhead', {}, {}, () => undefined, true],
    ['after a split of a clip with a disabled effect', { effects: [{ ...fade, enabled: false }] }, {}, () => undefined, true],
    ['when the element shows another frame', {}, {}, (m) => void (m.frameKey = () => 'frame-8'), false],
    ['when another element shows the clip', {}, {}, (m) => void (m.el = { ...el } as VideoSource), false],
    ['when the clip turns half transparent', {}, { transform: { ...whole.transform, opacity: 0.5 } }, () => undefined, false],
    ['after a split of a clip whose effect moves with time', { effects: [fade] }, {}, () => undefined, false],
  ])('%s', (_name, both, after, change, same) => {
    const m = media();
    m.el = el;
    const b = builder(m);
    const first = b.build(project([track('main', [{ ...whole, ...both }], { main: true })]), 2, 320, 180, false);
    change(m);
    const second = b.build(project([track('main', halves({ ...both, ...after }), { main: true })]), 2, 320, 180, false);
    expect(sameScene(first, second)).toBe(same);
  });

  it('never takes a picture without a frame key for the same, since it is read again at every render', () => {
    const b = builder();
    const p = project([track('main', [clip({ start: 0, duration: 4 })], { main: true })]);
    const scene = b.build(p, 1, 320, 180, false);
    expect(sameScene(scene, b.build(p, 1, 320, 180, false))).toBe(true);
    const [layer] = layers(scene.items);
    const unkeyed = { ...scene, items: [{ layer: { ...layer!, cacheKey: undefined } }] };
    expect(sameScene(unkeyed, unkeyed)).toBe(false);
  });
});

describe('drawn canvases', () => {
  const style = { font: 'Inter', weight: 700, italic: false, size: 40, colour: '#FFFFFF', align: 'centre', lineHeight: 1.2, letterSpacing: 0, shadow: null } as const;
  const title = (animIn: 'none' | 'fade') =>
    clip({ start: 0, duration: 4, assetId: undefined, text: { text: 'Hi', style, animIn, animOut: 'none', animInDuration: 1, animOutDuration: 0 } });

  it('draws a still title once and an animated one again at each time', () => {
    for (const [anim, expected] of [['none', 1], ['fade', 3]] as const) {
      const p = painters();
      const b = builder(media(), p);
      const proj = project([track('titles', [title(anim)], { kind: 'text' })]);
      for (const t of [0.1, 0.2, 0.3]) b.build(proj, t, 320, 180, false);
      b.build(proj, 0.3, 320, 180, false);
      expect(p.drawn.length).toBe(expected);
    }
  });

  it('lets the picture of a clip that left the project go, and draws it anew should it come back', () => {
    const p = painters();
    const b = builder(media(), p);
    const kept = title('none');
    const gone = { ...title('none'), id: 'clip_gone' };
    const both = project([track('titles', [kept], { kind: 'text' }), track('more', [gone], { kind: 'text' })]);
    b.build(both, 1, 320, 180, false);
    b.build(project([track('titles', [kept], { kind: 'text' })]), 1, 320, 180, false);
    b.build(both, 1, 320, 180, false);
    expect(p.drawn.filter((d) => d === `title ${kept.id} 1.00`)).toHaveLength(1);
    expect(p.drawn.filter((d) => d === 'title clip_gone 1.00')).toHaveLength(2);
  });

  it('adds the caption cue at the time only with the captions flag', () => {
    const proj = project([]);
    const captions = [{ id: 'cap1', name: 'English', language: 'en', burnIn: true, style: title('none').text!.style, position: 0.9, captions: [{ id: 'c1', start: 1, end: 2, text: 'Hello' }] }];
    const p = painters();
    const b = builder(media(), p);
    expect(b.build({ ...proj, captions }, 1.5, 320, 180, false).items).toEqual([]);
    const items = b.build({ ...proj, captions }, 1.5, 320, 180, true).items;
    expect(layers(items).map((l) => l.fit)).toEqual(['canvas']);
    expect(p.drawn).toEqual(['caption cap1 c1']);
  });
});
