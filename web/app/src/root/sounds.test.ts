// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { clickFor, createClicks, installClickSounds, type ClickAudio } from './sounds';

afterEach(() => {
  document.body.innerHTML = '';
});

function fakeAudio() {
  const played: { hz: number; peak: number }[] = [];
  // Oscillators started and not yet ended, and what the context was asked to do, in order.
  const sounding: { onended: (() => void) | null }[] = [];
  const asked: string[] = [];
  let made = 0;
  const audio = (): ClickAudio => {
    made += 1;
    const ctx = {
      currentTime: 0,
      destination: {},
      state: 'running',
      suspend: async () => {
        asked.push('suspend');
        ctx.state = 'suspended';
      },
      resume: async () => {
        asked.push('resume');
        ctx.state = 'running';
      },
      createOscillator() {
        const osc = {
          type: '',
          onended: null as (() => void) | null,
          frequency: { setValueAtTime: (v: number) => played.push({ hz: v, peak: 0 }), exponentialRampToValueAtTime: () => undefined },
          connect: () => undefined,
          start: () => sounding.push(osc),
          stop: () => undefined,
        };
        return osc;
      },
      createGain() {
        return {
          gain: { setValueAtTime: () => undefined, exponentialRampToValueAtTime: (v: number) => v > 0.001 && (played.at(-1)!.peak = v) },
          connect: () => undefined,
        };
      },
    };
    return ctx;
  };
  // Ends the oldest click still sounding, as the audio thread would once its stop time has passed.
  const end = () => sounding.shift()?.onended?.();
  return { audio, played, made: () => made, asked, end };
}

describe('feedback sounds', () => {
  it('plays each kind at its pitch and loudness, with one audio context', () => {
    const a = fakeAudio();
    let now = 0;
    const click = createClicks({ enabled: () => true, now: () => now, audio: a.audio });
    for (const kind of ['press', 'toggle', 'drop'] as const) {
      click(kind);
      now += 100;
    }
    expect(a.played).toEqual([
      { hz: 2100, peak: 0.035 },
      { hz: 1650, peak: 0.035 },
      { hz: 520, peak: 0.06 },
    ]);
    expect(a.made()).toBe(1);
  });

  it('sounds once for two presses 20 ms apart, and not at all when switched off', () => {
    const a = fakeAudio();
    let now = 0;
    let on = true;
    const click = createClicks({ enabled: () => on, now: () => now, audio: a.audio });
    expect(click('press')).toBe(true);
    now = 20;
    expect(click('press')).toBe(false);
    now = 60;
    expect(click('press')).toBe(true);
    on = false;
    now = 200;
    expect(click('press')).toBe(false);
    expect(a.played).toHaveLength(2);
  });

  it('suspends the context once the last click has sounded, and resumes it for the next', () => {
    const a = fakeAudio();
    let now = 0;
    const click = createClicks({ enabled: () => true, now: () => now, audio: a.audio });
    click('press');
    now = 60;
    click('toggle');
    a.end();
    expect(a.asked).toEqual([]);
    a.end();
    expect(a.asked).toEqual(['suspend']);
    now = 5000;
    click('drop');
    expect(a.asked).toEqual(['suspend', 'resume']);
    a.end();
    expect(a.asked).toEqual(['suspend', 'resume', 'suspend']);
    expect(a.made()).toBe(1);
  });

  it('ignores a failing audio context', () => {
    const click = createClicks({ enabled: () => true, now: () => 0, audio: () => { throw new Error('no audio'); } });
    expect(click('press')).toBe(false);
  });

  it('knows which presses click', () => {
    document.body.innerHTML = `
      <button id="b"><span id="inner">x</span></button>
      <button id="off" disabled>x</button>
      <label class="m-switch" id="sw"><input type="checkbox" role="switch" id="swi"></label>
      <div role="tab" id="tab">t</div>
      <p id="p">text</p>`;
    const kinds = ['inner', 'off', 'sw', 'swi', 'tab', 'p'].map((id) => clickFor(document.getElementById(id)));
    expect(kinds).toEqual(['press', null, 'toggle', 'toggle', 'press', null]);
  });

  it('hears primary presses on the whole page until removed', () => {
    const heard: string[] = [];
    const stop = installClickSounds(window, (kind) => (heard.push(kind), true));
    document.body.innerHTML = '<button id="b">x</button>';
    const b = document.getElementById('b')!;
    b.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
    b.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 2 }));
    stop();
    b.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
    expect(heard).toEqual(['press']);
  });
});
