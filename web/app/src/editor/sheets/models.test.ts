import { describe, expect, it } from 'vitest';
import { DEFAULT_TEXT_STYLE, EditError, TITLE_TEMPLATES, createProject, fixedEnv, frameLength, type Clip, type Project, type TitleTemplate } from '@mirvane/engine';
import { asset, clip, expectSound, sample, track } from '../fixtures.test-helper';
import { aspectText, applySequence, checkSize, draftOf, formatOf, type SequenceDraft } from './sequence';
import { firstTarget, reframeProject, reframeTarget, sameShape } from './reframe';
import { cardLayout, matchesTemplate, templateTime } from './templates';
import { SHARE_TARGETS, firstShareTarget, presetLine, shareShape } from './share';

const env = fixedEnv(Date.UTC(2026, 0, 1), 1);
const ok = (result: Project | EditError): Project => {
  if (result instanceof EditError) throw new Error(`refused: ${result.message}`);
  return result;
};
const template = (id: string): TitleTemplate => TITLE_TEMPLATES.find((t) => t.id === id)!;
const sized = (width: number, height: number, base: Project = sample()): Project => ({ ...base, settings: { ...base.settings, width, height } });
const clipById = (p: Project, id: string): Clip => p.tracks.flatMap((t) => t.clips).find((c) => c.id === id)!;

describe('sequence settings', () => {
  it.each([
    ['1920', '1080', null],
    ['1081', '1080', 'Use even numbers, so every video format can encode it.'],
    ['1920', '1079', 'Use even numbers, so every video format can encode it.'],
    ['', '1080', 'Type a width and a height.'],
    ['12a', '1080', 'Type a width and a height.'],
    ['1920', 'Infinity', 'Type a width and a height.'],
    ['14', '1080', 'The smallest size is 16 by 16.'],
    ['16', '16', null],
    ['8192', '8194', 'The largest size is 8192 on either side.'],
    // The earlier check wins when several fail.
    ['15', '9000', 'The smallest size is 16 by 16.'],
    ['9001', '1081', 'The largest size is 8192 on either side.'],
  ])('%s × %s is checked as %s', (w, h, message) => {
    const checked = checkSize(w, h);
    expect(checked.ok ? null : checked.message).toBe(message);
  });

  it.each([
    [2048, 858, '2.39'],
    [1920, 1080, '16:9'],
    [3840, 1600, '12:5'],
    [1080, 1920, '9:16'],
    [1080, 1080, '1:1'],
    [2560, 1080, '64:27'],
    [4096, 2160, '1.90'],
  ])('%i × %i shows the aspect %s', (w, h, text) => {
    expect(aspectText(w, h)).toBe(text);
  });

  it.each([
    ['1920', '1080', '16:9'],
    ['1080', '1350', '4:5'],
    ['1920', '1082', 'custom'],
    ['x', '1080', 'custom'],
  ])('%s × %s shows the format %s', (w, h, id) => {
    expect(formatOf(w, h)).toBe(id);
  });

  const draft = (p: Project, fields: Partial<SequenceDraft>): SequenceDraft => ({ ...draftOf(p), ...fields });

  it('changes the size without moving any clip, and keeps the preset for a named format', () => {
    const p = sample();
    const next = ok(applySequence(p, draft(p, { width: '1080', height: '1920' }), env));
    expect(next.settings).toMatchObject({ width: 1080, height: 1920, presetId: p.settings.presetId, fps: p.settings.fps });
    expect(next.tracks.flatMap((t) => t.clips.map((c) => [c.start, c.duration]))).toEqual(p.tracks.flatMap((t) => t.clips.map((c) => [c.start, c.duration])));
    expectSound(next);
  });

  it('marks a size of no named format as custom', () => {
    const p = sample();
    expect(ok(applySequence(p, draft(p, { width: '2048', height: '858' }), env)).settings.presetId).toBe('custom');
  });

  it('puts every clip on the frame grid of a new rate and keeps touching clips touching', () => {
    const base = sample({ tracks: [track('Main', 'video', [clip({ id: 'a', start: 0, duration: 1.01, assetId: 'vid', in: 0, out: 1.01 }), clip({ id: 'b', start: 1.01, duration: 2.02, assetId: 'vid', in: 2, out: 4.02 })], { main: true })] });
    const rate = { num: 24000, den: 1001 };
    const next = ok(applySequence(base, draft(base, { rate }), env));
    expect(next.settings.fps).toEqual(rate);
    const frame = frameLength(rate);
    for (const c of next.tracks[0]!.clips) {
      expect(Math.abs(c.start / frame - Math.round(c.start / frame))).toBeLessThan(1e-6);
      expect(Math.abs((c.start + c.duration) / frame - Math.round((c.start + c.duration) / frame))).toBeLessThan(1e-6);
    }
    const [a, b] = next.tracks[0]!.clips;
    expect(a!.start + a!.duration).toBeCloseTo(b!.start, 9);
    expectSound(next);
  });

  it('leaves the rate and clips alone when the rate is the same fraction written otherwise', () => {
    const p = sample();
    const next = ok(applySequence(p, draft(p, { rate: { num: 60, den: 2 }, background: '#112233' }), env));
    expect(next.settings.fps).toBe(p.settings.fps);
    expect(next.tracks).toBe(p.tracks);
  });

  it('sets the sound rate and the background in upper case', () => {
    const p = sample();
    const next = ok(applySequence(p, draft(p, { sampleRate: 44100, background: '#ff8800' }), env));
    expect(next.settings).toMatchObject({ sampleRate: 44100, background: '#FF8800' });
  });

  it('answers the same project when nothing changes, so no empty step is recorded', () => {
    const p = sample();
    expect(applySequence(p, draftOf(p), env)).toBe(p);
  });

  it('refuses a size that fails its checks and a colour that is not one', () => {
    const p = sample();
    expect(applySequence(p, draft(p, { width: '1081' }), env)).toEqual(new EditError('Use even numbers, so every video format can encode it.'));
    expect(applySequence(p, draft(p, { background: 'red; x' }), env)).toEqual(new EditError('Colours look like #38BDF8.'));
  });
});

describe('auto reframe', () => {
  const text = (id: string, size: number, x: number, y: number) =>
    clip({ id, start: 0, duration: 2, transform: { ...clip({ id: 't', start: 0, duration: 1 }).transform, x, y }, text: { text: 'Hi', style: { ...DEFAULT_TEXT_STYLE, size }, animIn: 'none', animOut: 'none', animInDuration: 0, animOutDuration: 0 } });

  function wide(): Project {
    const base = createProject('Wide', { id: 'project_w' }, fixedEnv(0, 0));
    return {
      ...base,
      assets: [asset({ id: 'vid' }), asset({ id: 'song', kind: 'audio' }), asset({ id: 'pic', kind: 'image' })],
      tracks: [
        track('Titles', 'text', [text('title', 100, 400, -200)]),
        track('Graphics', 'video', [
          clip({ id: 'box', start: 0, duration: 2, shape: { kind: 'rect', width: 400, height: 200, cornerRadius: 0, points: 5, innerRadius: 0.45, seed: 1 } }),
          clip({ id: 'sticker', start: 2, duration: 2, sticker: { set: 'twemoji', id: '1f600', size: 320 } }),
          clip({ id: 'picture', start: 4, duration: 2, assetId: 'pic', in: 0, out: 2, transform: { ...clip({ id: 't', start: 0, duration: 1 }).transform, x: 50, y: 20, fit: 'stretch' } }),
        ]),
        track('Main', 'video', [clip({ id: 'shot', start: 0, duration: 4, assetId: 'vid', in: 0, out: 4 }), clip({ id: 'card', start: 4, duration: 2, colour: '#112233' })], { main: true }),
        track('Music', 'audio', [clip({ id: 'song', start: 0, duration: 6, assetId: 'song', in: 0, out: 6 })]),
      ],
      captions: [{ id: 'captions_a', name: 'English', language: 'en', burnIn: true, style: { ...DEFAULT_TEXT_STYLE, size: 5 }, position: 0.85, captions: [] }],
    };
  }

  it('turns a wide project vertical: titles keep their place and size against the frame', () => {
    const p = wide();
    const next = reframeProject(p, reframeTarget('9:16'), 'fill', env);
    expect(next.settings).toMatchObject({ width: 1080, height: 1920, presetId: 'tiktok' });
    const title = clipById(next, 'title');
    expect(title.text!.style.size).toBe(100);
    expect(title.transform).toMatchObject({ x: 225, y: Math.round(-200 * (1920 / 1080)) });
    expect(clipById(next, 'box').shape).toMatchObject({ width: 400, height: 200 });
    expect(clipById(next, 'sticker').sticker!.size).toBe(320);
    expect(clipById(next, 'shot').transform).toMatchObject({ fit: 'fill', x: 0, y: 0 });
    expect(clipById(next, 'picture').transform).toMatchObject({ fit: 'fill', x: 0, y: 0 });
    // Sound and colour cards have no picture to place.
    expect(clipById(next, 'song')).toBe(clipById(p, 'song'));
    expect(clipById(next, 'card')).toBe(clipById(p, 'card'));
    // A caption size never drops below 8.
    expect(next.captions[0]!.style.size).toBe(8);
    expectSound(next);
  });

  it('scales graphics by the shorter side when that side changes', () => {
    const p = sized(3840, 2160, wide());
    const next = reframeProject(p, reframeTarget('1:1'), 'fit', env);
    const c = 1080 / 2160;
    expect(clipById(next, 'title').text!.style.size).toBe(Math.round(100 * c));
    expect(clipById(next, 'title').transform).toMatchObject({ x: Math.round(400 * (1080 / 3840)), y: Math.round(-200 * 0.5) });
    expect(clipById(next, 'box').shape).toMatchObject({ width: 200, height: 100 });
    expect(clipById(next, 'sticker').sticker!.size).toBe(160);
    expect(clipById(next, 'shot').transform.fit).toBe('fit');
  });

  it('changes nothing when the project already has the target size', () => {
    const p = sized(1080, 1920, wide());
    expect(reframeProject(p, reframeTarget('9:16'), 'fill', env)).toBe(p);
  });

  it.each([
    [1920, 1080, '9:16', '16:9'],
    [1080, 1920, '16:9', '9:16'],
    [720, 1280, '16:9', '9:16'],
    [1080, 1080, '9:16', '1:1'],
  ] as const)('a %i × %i project starts on %s and cannot pick %s', (w, h, first, disabled) => {
    const p = sized(w, h);
    expect(firstTarget(p)).toBe(first);
    expect(sameShape(reframeTarget(disabled), p)).toBe(true);
    expect(sameShape(reframeTarget(first), p)).toBe(false);
  });
});

describe('title template cards', () => {
  it.each([
    ['text', 7],
    ['intro', 0],
    ['outro', 7],
    ['social', 0],
  ] as const)('a %s template lands at %i with the playhead at 7', (category, at) => {
    expect(templateTime({ category }, 7)).toBe(at);
  });

  it('draws a countdown as its first number only, as the other two sit in the same place', () => {
    const card = cardLayout(template('countdown'));
    expect(card.pieces.map((p) => (p.kind === 'text' ? p.text : p.kind))).toEqual(['3']);
    expect(card).toMatchObject({ width: 1920, height: 1080, background: undefined });
    expect(card.pieces[0]).toMatchObject({ left: 50, top: 50, fontSize: (260 / 1080) * 92, colour: '#fff', weight: 900 });
  });

  it('tints the box with the colour piece and places shapes and left-aligned text from the centre', () => {
    const card = cardLayout(template('lower-third'));
    expect(card.background).toBeUndefined();
    expect(card.pieces[0]).toMatchObject({ kind: 'shape', left: 50 - 40.5, top: 80, rounded: true, opacity: 1 });
    expect(card.pieces[1]).toMatchObject({ kind: 'text', align: 'left', delay: 0.1 * 0.3 });
    const outro = cardLayout(template('outro-thanks'));
    expect(outro.background).toBe('#0A0B0D');
    expect(outro.pieces.map((p) => p.kind)).toEqual(['text', 'shape', 'text']);
  });

  it('keeps a vertical template in its own shape and sizes its text by the shorter side', () => {
    const card = cardLayout(template('social-hook'));
    expect(card).toMatchObject({ width: 1080, height: 1920 });
    expect(card.pieces[0]).toMatchObject({ fontSize: (84 / 1080) * 92, background: '#0A0B0D' });
  });

  it('never sizes text below 5 px', () => {
    const tiny: TitleTemplate = { id: 't', name: 'T', category: 'text', hint: '', length: 1, pieces: [{ type: 'text', start: 0, duration: 1, text: 'a', style: { size: 10 } }] };
    expect(cardLayout(tiny).pieces[0]).toMatchObject({ fontSize: 5 });
  });

  it.each([
    ['', 16],
    ['count', 1],
    ['INTROS', 3],
    ['vertical hook', 1],
    ['chapter', 3],
    ['nothing like this', 0],
  ])('the search "%s" finds %i templates', (query, count) => {
    expect(TITLE_TEMPLATES.filter((t) => matchesTemplate(t, query))).toHaveLength(count);
  });
});

describe('share choices', () => {
  it.each([
    [1080, 1920, 'tiktok'],
    [1920, 1080, 'youtube'],
    [1080, 1080, 'youtube'],
  ])('a %i × %i project starts on %s', (w, h, id) => {
    expect(firstShareTarget(sized(w, h)).id).toBe(id);
  });

  it('names each place by its shape and shows the file its preset makes', () => {
    expect(SHARE_TARGETS.map((t) => shareShape(t))).toEqual(['tall', 'tall', 'wide', 'tall', 'wide', 'wide', 'wide', 'tall']);
    expect(presetLine(SHARE_TARGETS[0])).toBe('1080×1920, H264');
    expect(presetLine(SHARE_TARGETS[2])).toBe('1920×1080, H264');
  });
});

describe('random sheet edits', () => {
  /** A small seeded generator, so a failing seed can be pinned as its own case. */
  function random(seed: number) {
    let s = seed >>> 0;
    return () => {
      s = (s * 1664525 + 1013904223) >>> 0;
      return s / 2 ** 32;
    };
  }
  const SIZES = ['1920', '1080', '1081', '16', '8192', '8194', '', ' 720 ', 'NaN', '1e309', '-2', '0x10', '12.', '2048', '858', '١٠٨٠'];
  const RATES = [{ num: 30, den: 1 }, { num: 24000, den: 1001 }, { num: 25, den: 1 }, { num: 60000, den: 1001 }];

  it.each([1, 2, 3, 4, 5, 6, 7, 8])('seed %i: every accepted change keeps the project sound and every refusal changes nothing', (seed) => {
    const next = random(seed);
    const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!;
    let p = sample();
    for (let step = 0; step < 40; step++) {
      if (next() < 0.5) {
        const draft: SequenceDraft = { ...draftOf(p), width: pick(SIZES), height: pick(SIZES), rate: pick(RATES), sampleRate: pick([44100, 48000] as const) };
        const checked = checkSize(draft.width, draft.height);
        if (!checked.ok) {
          expect(applySequence(p, draft, env)).toEqual(new EditError(checked.message));
          continue;
        }
        p = ok(applySequence(p, draft, env));
        expect([p.settings.width, p.settings.height]).toEqual([checked.width, checked.height]);
      } else {
        const target = reframeTarget(pick(['9:16', '1:1', '4:5', '16:9'] as const));
        p = reframeProject(p, target, pick(['fill', 'fit'] as const), env);
        expect([p.settings.width, p.settings.height]).toEqual([target.width, target.height]);
      }
      expectSound(p);
      for (const c of p.tracks.flatMap((t) => t.clips)) {
        expect([c.transform.x, c.transform.y, c.text?.style.size ?? 0, c.shape?.width ?? 0, c.sticker?.size ?? 0].every(Number.isFinite)).toBe(true);
        if (c.text) expect(c.text.style.size).toBeGreaterThanOrEqual(8);
      }
    }
  });
});
