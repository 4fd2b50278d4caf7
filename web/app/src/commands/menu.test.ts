// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { createBackend } from '../backend/facade';
import { fakeTransport } from '../backend/testing';
import type { ItemSpec, ItemUpdate, MenuSpec } from '../backend/types';
import { createStore } from '../kit/store';
import type { EditorState } from '../store/editor';
import { forgetMenuSent, menuBar, menuIds, menuSpecs, startMenuSync } from './menu';
import { COMMANDS, commandById } from './registry';
import { commandsOver, contextWith } from './testing';

afterEach(() => {
  forgetMenuSent();
  document.body.innerHTML = '';
});

function everyAction() {
  return Object.fromEntries(COMMANDS.map((c) => [c.id, () => undefined]));
}

function walk(items: readonly ItemSpec[], visit: (item: ItemSpec, list: readonly ItemSpec[], i: number) => void) {
  items.forEach((item, i) => {
    visit(item, items, i);
    if (item.type === 'submenu') walk(item.items, visit);
  });
}

describe('native menu description', () => {
  it.each([false, true])('matches the registry item by item (Mac: %s)', (mac) => {
    const commands = commandsOver(() => contextWith({ snapping: true, selection: [] }), () => ({ 'edit.split': [], 'file.save': ['mod+alt+s'] }));
    commands.register(everyAction());
    const menus = menuSpecs(menuBar(mac), commands);
    let items = 0;
    for (const menu of menus) {
      walk(menu.items, (item, list, i) => {
        if (item.type === 'separator') {
          expect(i > 0 && i < list.length - 1 && list[i - 1]!.type !== 'separator').toBe(true);
          return;
        }
        if (item.type !== 'item' && item.type !== 'check') return;
        items += 1;
        const command = commandById(item.id)!;
        expect(item.label).toBe(command.label);
        expect(item.type === 'check').toBe(command.checked !== undefined);
        expect(item.enabled).toBe(commands.isEnabled(item.id));
      });
    }
    expect(items).toBe(menuIds(menuBar(mac)).length);
    const flat: ItemSpec[] = [];
    for (const m of menus) walk(m.items, (item) => flat.push(item));
    const byId = (id: string) => flat.find((i) => 'id' in i && i.id === id) as Extract<ItemSpec, { id: string }>;
    expect(byId('file.saveAs').accelerator).toBe('CmdOrCtrl+Shift+S');
    expect(byId('file.save').accelerator).toBe('CmdOrCtrl+Alt+S');
    expect(byId('edit.split').accelerator).toBeUndefined();
    expect(byId('edit.delete').accelerator).toBeUndefined();
    expect(byId('edit.copy')).toBeUndefined();
    expect(byId('edit.delete').enabled).toBe(false);
    expect(byId('tl.snapping')).toMatchObject({ type: 'check', checked: true });
    expect(menus.map((m) => m.label)).toEqual([...(mac ? ['Mirvane'] : []), 'File', 'Edit', 'Clip', 'Sequence', 'Markers', 'Graphics', 'View', 'Window', 'Help']);
    const roles = flat.filter((i) => i.type === 'predefined').map((i) => (i.type === 'predefined' ? i.role : ''));
    expect(roles.includes('quit')).toBe(true);
    expect(roles.includes('bringAllToFront')).toBe(mac);
  });

  it('names every panel and preset command in the Window menu in order', () => {
    const ids = menuIds(menuBar(false));
    const window = COMMANDS.filter((c) => c.group === 'Window').map((c) => c.id);
    expect(ids.filter((id) => id.startsWith('window.'))).toEqual(window);
  });

  it('disables everything but the global commands without a project', () => {
    const commands = commandsOver(() => contextWith({ project: null }));
    commands.register(everyAction());
    const menus = menuSpecs(menuBar(false), commands);
    const enabled: string[] = [];
    for (const m of menus) walk(m.items, (i) => ('id' in i && i.enabled ? enabled.push(i.id) : undefined));
    expect(enabled.sort()).toEqual(COMMANDS.filter((c) => c.global).map((c) => c.id).sort());
  });
});

describe('menu sync', () => {
  function setup(answer: (command: string) => unknown = () => null) {
    const fake = fakeTransport((call) => answer(call.command));
    const backend = createBackend(fake.transport, { mediaBase: null });
    const editor = createStore<Partial<EditorState>>({ inPoint: null });
    const ran: string[] = [];
    const commands = commandsOver(() => contextWith(editor.get()));
    commands.register(Object.fromEntries(COMMANDS.map((c) => [c.id, () => void ran.push(c.id)])));
    const frames: (() => void)[] = [];
    const mount = (focused: () => Element | null = () => null, exec: string[] = []) =>
      startMenuSync({
        backend,
        commands,
        bar: menuBar(false),
        sources: [editor],
        frame: (run) => frames.push(run),
        cancelFrame: () => frames.splice(0),
        focused,
        execEditing: (c) => void exec.push(c),
      });
    const flush = async () => {
      await Promise.resolve();
      await Promise.resolve();
      for (const run of frames.splice(0)) run();
    };
    const sent = (command: string) => fake.calls.filter((c) => c.command === command).map((c) => c.args);
    return { fake, editor, ran, commands, mount, flush, sent };
  }

  it('sends the bar once, then only the flags that changed', async () => {
    const t = setup();
    const stop = t.mount();
    await t.flush();
    expect(t.sent('menu_set')).toHaveLength(1);
    const menus = (t.sent('menu_set')[0] as { menus: MenuSpec[] }).menus;
    expect(menus).toEqual(menuSpecs(menuBar(false), t.commands));
    expect(t.sent('menu_update')).toHaveLength(0);
    t.editor.set({ inPoint: 2 });
    await t.flush();
    expect(t.sent('menu_update')).toEqual([{ items: [{ id: 'mark.goIn', enabled: true }] }]);
    stop();
    // A later mount sends no bar, and its first update carries every item.
    const again = t.mount();
    await t.flush();
    expect(t.sent('menu_set')).toHaveLength(1);
    const updates = (t.sent('menu_update')[1] as { items: ItemUpdate[] }).items;
    expect(updates).toHaveLength(menuIds(menuBar(false)).length);
    again();
  });

  it('tries the bar again on the next mount when sending failed', async () => {
    let fail = true;
    const t = setup((command) => (command === 'menu_set' && fail ? Promise.reject({ code: 'busy', message: 'The menu is busy.' }) : null));
    t.mount()();
    await t.flush();
    fail = false;
    const stop = t.mount();
    await t.flush();
    expect(t.sent('menu_set')).toHaveLength(2);
    stop();
  });

  it('runs a clicked command once, skipping one that just ran from a key', async () => {
    const t = setup();
    const exec: string[] = [];
    let focused: Element | null = null;
    const stop = t.mount(() => focused, exec);
    await t.flush();
    t.fake.emit('menu', 'edit.split');
    t.commands.run('edit.undo');
    t.fake.emit('menu', 'edit.undo');
    t.fake.emit('menu', 'mark.goIn');
    focused = document.createElement('input');
    t.fake.emit('menu', 'edit.redo');
    expect(t.ran).toEqual(['edit.split', 'edit.undo']);
    expect(exec).toEqual(['redo']);
    stop();
    t.fake.emit('menu', 'edit.split');
    expect(t.ran).toHaveLength(2);
  });
});
