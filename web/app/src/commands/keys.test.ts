import { describe, expect, it } from 'vitest';
import { accelerator, keyLabel, normaliseKey, type KeyLike } from './keys';

const ev = (key: string, init: Partial<KeyLike> = {}): KeyLike => ({ key, code: '', ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...init });

describe('key normalisation', () => {
  it.each<[string, KeyLike, string]>([
    ['a plain letter', ev('b'), 'b'],
    ['Ctrl and a letter', ev('b', { ctrlKey: true }), 'mod+b'],
    ['Meta counts as mod', ev('k', { metaKey: true }), 'mod+k'],
    ['Ctrl+Shift with a capital letter', ev('Z', { ctrlKey: true, shiftKey: true }), 'mod+shift+z'],
    ['the space bar', ev(' '), 'space'],
    ['Shift is kept for named keys', ev('ArrowLeft', { shiftKey: true }), 'shift+arrowleft'],
    ['Shift is dropped for characters that carry it', ev('+', { shiftKey: true }), '+'],
    ['Alt takes the letter from the key code', ev('ƒ', { altKey: true, code: 'KeyF' }), 'alt+f'],
    ['Alt takes the bracket from the key code', ev('“', { altKey: true, code: 'BracketLeft' }), 'alt+['],
    ['Alt takes the digit from the key code', ev('¡', { altKey: true, shiftKey: true, code: 'Digit1' }), 'alt+shift+1'],
    ['modifiers in a fixed order', ev('K', { altKey: true, ctrlKey: true, code: 'KeyK' }), 'mod+alt+k'],
    ['Shift+Tab as the GTK web view sends it', ev('Unidentified', { shiftKey: true, code: 'Tab' }), 'shift+tab'],
  ])('%s', (_, event, expected) => {
    expect(normaliseKey(event)).toBe(expected);
  });
});

describe('shortcut labels', () => {
  it.each<[string, boolean, string]>([
    ['mod+shift+z', false, 'Ctrl+Shift+Z'],
    ['alt+[', false, 'Alt+['],
    ['shift+mod+s', false, 'Ctrl+Shift+S'],
    ['+', false, '+'],
    ['mod++', false, 'Ctrl++'],
    ['shift+arrowleft', false, 'Shift+←'],
    ['escape', false, 'Esc'],
    ['mod+shift+z', true, '⇧⌘Z'],
    ['mod+alt+k', true, '⌥⌘K'],
    ['backspace', true, '⌫'],
  ])('%s (Mac: %s) shows as %s', (keys, mac, expected) => {
    expect(keyLabel(keys, mac)).toBe(expected);
  });
});

describe('menu accelerators', () => {
  it.each<[string, string | undefined]>([
    ['mod+shift+s', 'CmdOrCtrl+Shift+S'],
    ['mod+,', 'CmdOrCtrl+Comma'],
    ['mod+=', 'CmdOrCtrl+Equal'],
    ['mod+-', 'CmdOrCtrl+Minus'],
    ['mod+alt+v', 'CmdOrCtrl+Alt+V'],
    ['mod+1', 'CmdOrCtrl+1'],
    ['f5', 'F5'],
    ['shift+f12', 'Shift+F12'],
    ['mod++', undefined],
    ['+', undefined],
    ['space', undefined],
    ['arrowleft', undefined],
    ['alt+shift+1', undefined],
    ["'", undefined],
    ['mod+§', undefined],
  ])('%s gives %s', (keys, expected) => {
    expect(accelerator(keys)).toBe(expected);
  });
});
