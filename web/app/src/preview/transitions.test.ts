import { transitions as tr } from '@mirvane/engine';
import { describe, expect, it } from 'vitest';
import { XFADE_NATIVE_NAMES, collectionFragment, uniformNumbers, xfadeFragment } from './transitions';

describe('transition programs', () => {
  it('has a program of its own for every xfade name of the catalogue', () => {
    const names = new Set(tr.XFADE_TRANSITIONS.map((t) => t[3]));
    const custom = new Set(Object.keys(tr.XFADE_EXPRESSIONS));
    const missing = [...names].filter((n) => !XFADE_NATIVE_NAMES.includes(n) && !custom.has(n));
    expect(missing).toEqual([]);
    for (const n of names) if (n !== 'fade') expect(xfadeFragment(n)).not.toBe(xfadeFragment('fade'));
  });

  it('draws the transitions ffmpeg 5.1 lacks from the export’s own expressions', () => {
    for (const name of Object.keys(tr.XFADE_EXPRESSIONS)) expect(xfadeFragment(name)).toContain('Pictures fxSample');
  });

  it('fades for an unknown xfade name and cross-fades for a collection id without a shader', () => {
    expect(xfadeFragment('no-such')).toBe(xfadeFragment('fade'));
    expect(collectionFragment('gl-no-such')).toContain('mix(getFromColor(uv), getToColor(uv), progress)');
    expect(collectionFragment('gl-cube')).toContain(tr.shaderSource('gl-cube')!.glsl);
  });
});

describe('collection uniforms', () => {
  it.each([
    ['float', 0.25, [0.25]],
    ['float', 'x', [0]],
    ['int', 2.6, [3]],
    ['bool', true, [1]],
    ['bool', 1, [1]],
    ['bool', 2, [0]],
    ['vec2', [0.5, 2], [0.5, 2]],
    ['vec2', [0.5], [0.5, 0]],
    ['vec2', 3, [3, 0]],
    ['ivec2', [1.4, 2.6], [1, 3]],
    ['vec3', [1, 'a', 3], [1, 0, 3]],
    ['vec4', [], [0, 0, 0, 0]],
  ] as const)('a %s from %j is %j', (type, value, expected) => {
    expect(uniformNumbers(type, value)).toEqual(expected);
  });
});
