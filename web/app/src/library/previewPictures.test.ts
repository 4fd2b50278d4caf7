import { describe, expect, it } from 'vitest';
import { manualTimers } from '../kit/testing';
import { createPreviewPictures, previewKey, storedName, WRITE_BACK_MS, type PreviewJob } from './previewPictures';

const fx = (effectId: string, frame: string | null = null): PreviewJob => ({ kind: 'effect', effectId, frame });
const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

/** A queue over a renderer that takes `cost` ms of the hand-driven clock per picture and logs what it drew. */
function setup(stored: string | null = null, cost: (job: PreviewJob) => number = () => 50) {
  const clock = manualTimers();
  const drawn: string[] = [];
  const writes: [string, string][] = [];
  let samples = 0;
  const pictures = createPreviewPictures({
    version: '1.4.0',
    timers: clock.timers,
    yieldToPage: () => Promise.resolve(),
    kv: {
      kvRead: async () => stored,
      kvWrite: async (name, text) => {
        writes.push([name, text]);
        return null;
      },
    },
    renderer: {
      async render(job) {
        const key = previewKey(job);
        if (key.includes('broken')) throw new Error('no');
        drawn.push(key);
        clock.advance(cost(job));
        return `data:image/jpeg;base64,${key}`;
      },
      async sample() {
        samples += 1;
        return 'data:image/jpeg;base64,sample';
      },
    },
  });
  return { clock, drawn, writes, pictures, samples: () => samples };
}

describe('preview picture keys', () => {
  it.each([
    [fx('blur', 'http://m/f.jpg'), 'fx|blur|http://m/f.jpg'],
    [fx('blur'), 'fx|blur|'],
    [{ kind: 'look', gradeKey: 'teal', frame: null } as PreviewJob, 'look|teal|'],
    [{ kind: 'transition', transition: 'fade', progress: 0.5 } as PreviewJob, 'tr|fade|0.5'],
  ])('%o is keyed %s', (job, key) => {
    expect(previewKey(job)).toBe(key);
  });

  it.each([
    ['1.4.0', 'thumbs-1-4-0'],
    ['2.0.0-Beta+7', 'thumbs-2-0-0-beta-7'],
    ['x'.repeat(50), `thumbs-${'x'.repeat(33)}`],
  ])('version %s keeps its pictures in %s', (version, name) => {
    expect(storedName(version)).toBe(name);
  });
});

describe('the preview queue', () => {
  it('renders one at a time in request order, shares a pending key and answers a known one at once', async () => {
    const s = setup();
    const a = s.pictures.get(fx('blur'));
    const b = s.pictures.get(fx('glow'));
    const again = s.pictures.get(fx('blur'));
    expect(await a).toBe('data:image/jpeg;base64,fx|blur|');
    expect(await again).toBe(await a);
    await b;
    expect(s.drawn).toEqual(['fx|blur|', 'fx|glow|']);
    expect(await s.pictures.get(fx('blur'))).toBe('data:image/jpeg;base64,fx|blur|');
    expect(s.drawn).toHaveLength(2);
  });

  it('takes stored pictures that are picture addresses, and renders the rest', async () => {
    const s = setup(JSON.stringify({ 'fx|blur|': 'data:image/jpeg;base64,old', 'fx|glow|': 'javascript:alert(1)' }));
    expect(await s.pictures.get(fx('blur'))).toBe('data:image/jpeg;base64,old');
    expect(await s.pictures.get(fx('glow'))).toBe('data:image/jpeg;base64,fx|glow|');
    expect(s.drawn).toEqual(['fx|glow|']);
  });

  it.each([['not json'], ['[1,2]'], ['null']])('a stored text of %s is as good as none', async (text) => {
    const s = setup(text);
    expect(await s.pictures.get(fx('blur'))).toBe('data:image/jpeg;base64,fx|blur|');
  });

  it('a tile scrolled out of view before its preview was rendered gets no render', async () => {
    const s = setup();
    s.pictures.want('fx|blur|');
    s.pictures.want('fx|glow|');
    const blur = s.pictures.get(fx('blur'));
    const glow = s.pictures.get(fx('glow'));
    s.pictures.release('fx|glow|');
    await blur;
    expect(await glow).toBeNull();
    expect(s.drawn).toEqual(['fx|blur|']);
    expect(s.pictures.peek('fx|glow|')).toBeUndefined();
  });

  it('after a render of 400 ms, later effect previews show the bare frame and others the sample', async () => {
    const s = setup(null, (job) => (job.kind === 'effect' && job.effectId === 'slow' ? 400 : 50));
    await s.pictures.get(fx('slow', 'http://m/f.jpg'));
    expect(await s.pictures.get(fx('blur', 'http://m/f.jpg'))).toBe('http://m/f.jpg');
    expect(await s.pictures.get({ kind: 'transition', transition: 'fade', progress: 0.5 })).toBe('data:image/jpeg;base64,sample');
    expect(await s.pictures.get(fx('glow'))).toBe('data:image/jpeg;base64,sample');
    expect(s.drawn).toEqual(['fx|slow|http://m/f.jpg']);
    expect(s.samples()).toBe(1);
  });

  it('goes on drawing looks through them after a slow render: a bare frame would show every look alike', async () => {
    const s = setup(null, () => 400);
    await s.pictures.get(fx('slow', 'http://m/f.jpg'));
    const noir = { kind: 'look', gradeKey: 'noir', frame: 'http://m/f.jpg' } as const;
    expect(await s.pictures.get(noir)).toBe('data:image/jpeg;base64,look|noir|http://m/f.jpg');
    expect(await s.pictures.get(fx('blur', 'http://m/f.jpg'))).toBe('http://m/f.jpg');
    expect(s.drawn).toEqual(['fx|slow|http://m/f.jpg', 'look|noir|http://m/f.jpg']);
  });

  it('a failed render gives no picture and keeps nothing', async () => {
    const s = setup();
    expect(await s.pictures.get(fx('broken'))).toBeNull();
    expect(s.pictures.peek('fx|broken|')).toBeUndefined();
    expect(await s.pictures.get(fx('blur'))).not.toBeNull();
  });

  it('writes the pictures without footage back once, 1.5 s after the last one', async () => {
    const s = setup(null, () => 0);
    await s.pictures.get(fx('blur'));
    s.clock.advance(WRITE_BACK_MS - 100);
    await s.pictures.get({ kind: 'transition', transition: 'fade', progress: 0.5 });
    await s.pictures.get(fx('glow', 'http://m/f.jpg'));
    s.clock.advance(WRITE_BACK_MS - 1);
    expect(s.writes).toEqual([]);
    s.clock.advance(1);
    await settle();
    expect(s.writes.map(([name, text]) => [name, Object.keys(JSON.parse(text) as object)])).toEqual([['thumbs-1-4-0', ['fx|blur|', 'tr|fade|0.5']]]);
  });
});
