// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { manualTimers } from '../kit/testing';
import { createPreferences } from '../store/prefs';
import type { KeyValueStorage } from '../store/storage';
import { installKeyDispatcher } from './dispatch';
import { commandsOver, contextWith } from './testing';

function memory(): KeyValueStorage {
  const data = new Map<string, string>();
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('running commands', () => {
  it('runs an injected action and is disabled without one', () => {
    const commands = commandsOver(() => contextWith());
    expect(commands.isEnabled('edit.split')).toBe(false);
    expect(commands.run('edit.split')).toBe(false);
    const split = vi.fn();
    const remove = commands.register({ 'edit.split': split });
    expect(commands.isEnabled('edit.split')).toBe(true);
    expect(commands.run('edit.split')).toBe(true);
    expect(split).toHaveBeenCalledTimes(1);
    remove();
    expect(commands.run('edit.split')).toBe(false);
    expect(commands.run('no.such')).toBe(false);
  });

  it('lets a later set of actions take an id and gives it back when removed', () => {
    const commands = commandsOver(() => contextWith());
    const first = vi.fn();
    const second = vi.fn();
    commands.register({ 'edit.undo': first });
    const remove = commands.register({ 'edit.undo': second });
    commands.run('edit.undo');
    remove();
    commands.run('edit.undo');
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 1]);
  });

  it('refuses commands that are not available, whatever their action', () => {
    const commands = commandsOver(() => contextWith({ project: null }));
    const close = vi.fn();
    const open = vi.fn();
    commands.register({ 'file.close': close, 'file.open': open });
    expect(commands.run('file.close')).toBe(false);
    expect(commands.run('file.open')).toBe(true);
    expect(close).not.toHaveBeenCalled();
  });

  it('stamps a run, and the clipboard word with it, as recent for 250 ms', () => {
    const clock = manualTimers();
    const commands = commandsOver(() => contextWith({ selection: ['clip_000000000001'] }), () => ({}), clock.timers);
    commands.register({ 'edit.copy': () => undefined });
    commands.run('edit.copy');
    expect([commands.isRecent('edit.copy'), commands.isRecent('copy'), commands.isRecent('paste')]).toEqual([true, true, false]);
    clock.advance(249);
    expect(commands.isRecent('copy')).toBe(true);
    clock.advance(1);
    expect(commands.isRecent('copy')).toBe(false);
  });

  it('keeps user keys after a reload of the preferences', () => {
    const storage = memory();
    const before = createPreferences(storage, () => undefined);
    before.set('keys', { 'edit.split': ['s'], 'edit.delete': [] });
    const prefs = createPreferences(storage, () => undefined);
    const commands = commandsOver(() => contextWith({ selection: ['clip_000000000001'] }), () => prefs.get().keys);
    commands.register({ 'edit.split': () => undefined, 'edit.delete': () => undefined });
    expect(commands.forKey('s')?.id).toBe('edit.split');
    expect(commands.forKey('mod+b')).toBeUndefined();
    expect(commands.forKey('backspace')).toBeUndefined();
    expect(commands.shortcut('edit.split')).toBe('S');
    expect(commands.shortcut('edit.delete')).toBeUndefined();
  });
});

describe('key dispatch', () => {
  function setup(editor = {}) {
    const commands = commandsOver(() => contextWith(editor));
    const ran: string[] = [];
    const actions = Object.fromEntries(['edit.split', 'edit.delete', 'edit.redo', 'tl.zoomIn', 'edit.trimStart', 'app.palette', 'tool.select', 'tool.blade'].map((id) => [id, () => void ran.push(id)]));
    commands.register(actions);
    const stop = installKeyDispatcher(window, commands);
    const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) => {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
      target.dispatchEvent(event);
      return event;
    };
    return { ran, stop, press };
  }

  it('runs the bound command and prevents the default only on a match', () => {
    const { ran, stop, press } = setup();
    expect(press('b', { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(press('y', { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(press('Z', { ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(press('=').defaultPrevented).toBe(true);
    expect(press('+', { shiftKey: true }).defaultPrevented).toBe(true);
    expect(press('“', { altKey: true, code: 'BracketLeft' }).defaultPrevented).toBe(true);
    expect(press('q', { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(ran).toEqual(['edit.split', 'edit.redo', 'edit.redo', 'tl.zoomIn', 'tl.zoomIn', 'edit.trimStart']);
    stop();
    press('b', { ctrlKey: true });
    expect(ran).toHaveLength(6);
  });

  it('leaves keys to a text field and to an open sheet, except the palette key', () => {
    const { ran, stop, press } = setup({ selection: ['clip_000000000001'] });
    const input = document.createElement('input');
    document.body.appendChild(input);
    expect(press('Delete', {}, input).defaultPrevented).toBe(false);
    press('k', { ctrlKey: true }, input);
    const scrim = document.createElement('div');
    scrim.className = 'm-scrim';
    document.body.appendChild(scrim);
    press('b', { ctrlKey: true });
    press('k', { ctrlKey: true });
    expect(ran).toEqual(['app.palette', 'app.palette']);
    stop();
  });

  it('skips a command that is not available and finds the next one bound to the key', () => {
    const { ran, stop, press } = setup({ workspace: 'rorivev' });
    press('b');
    press('Delete');
    expect(ran).toEqual([]);
    stop();
    const full = setup({ workspace: 'zaviduv', selection: ['clip_000000000001'] });
    full.press('b');
    full.press('Delete');
    expect(full.ran).toEqual(['tool.blade', 'edit.delete']);
    full.stop();
  });
});
