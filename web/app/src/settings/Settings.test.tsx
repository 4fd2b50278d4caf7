// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { memoryStorage, testApp, type Answers } from '../root/testing';
import { PREFS_KEY, readPrefs } from '../store/prefs';
import { THEME_KEY } from '../root/theme';
import { presetKeyMap, KEY_PRESETS } from './keymap';
import { clip, sample, track } from '../editor/fixtures.test-helper';
import { MediaCaches } from '../preview/caches';
import { Root } from '../root/Root';
import { Settings } from './Settings';
import { useDomRoot } from '../testing/domRoot.test-helper';

afterEach(() => {
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-accent');
});

const dom = useDomRoot();

const all = <T extends Element = HTMLElement>(selector: string) => [...document.querySelectorAll<T>(selector)];
const button = (text: string) => all<HTMLButtonElement>('button').find((b) => b.textContent?.trim() === text) ?? null;
const row = (label: string) => all('.m-settings__row').find((r) => r.querySelector('.m-settings__label')?.textContent?.trim() === label) ?? null;
const flush = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });
const click = (el: Element | null) => act(() => void el!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 })));
const notices = (app: ReturnType<typeof testApp>['app']) => app.notices.store.get().map((n) => [n.text, n.tone]);

function press(key: string, init: KeyboardEventInit = {}, target: Element = document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(event));
  return event;
}

async function mount(answers: Answers = {}, storage = memoryStorage(), section?: string) {
  const t = testApp(answers, storage);
  act(() => t.app.nav.go('editor'));
  act(() => t.app.nav.go('settings', section));
  dom.render(<Settings app={t.app} />);
  await flush();
  return t;
}

async function open(section: string) {
  click(all('.m-settings__tab').find((b) => b.textContent === section)!);
  await flush();
}

function choose(label: string, option: string) {
  const r = row(label)!;
  const select = r.querySelector('select');
  if (select) {
    const index = [...select.options].findIndex((o) => o.textContent === option);
    act(() => {
      select.value = String(index);
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    return;
  }
  click([...r.querySelectorAll('[role="radio"]')].find((b) => b.textContent === option)!);
}

const toggle = (label: string) => click(row(label)!.querySelector('input[type="checkbox"]'));

describe('the frame', () => {
  it('lists the twelve sections in order and opens the asked one', async () => {
    await mount({}, memoryStorage(), 'shortcuts');
    expect(all('.m-settings__tab').map((b) => b.textContent)).toEqual([
      'General', 'Appearance', 'Playback', 'Timeline', 'Auto save', 'Export', 'Keyboard shortcuts', 'Fonts', 'Media cache', 'Memory', 'Connections', 'About',
    ]);
    expect(document.querySelector('[aria-current="page"]')?.textContent).toBe('Keyboard shortcuts');
    expect(document.querySelector('.m-settings__heading')?.textContent).toBe('Keyboard shortcuts');
  });

  it('Escape goes back, but not while typing in a field', async () => {
    const { app } = await mount({}, memoryStorage(), 'shortcuts');
    const search = document.querySelector<HTMLInputElement>('input[type="text"]')!;
    search.focus();
    press('Escape', {}, search);
    expect(app.nav.get().screen).toBe('settings');
    search.blur();
    press('Escape');
    expect(app.nav.get().screen).toBe('editor');
  });
});

describe('preferences', () => {
  it.each([
    ['General', () => choose('Open projects in', 'Zaviduv'), 'startWorkspace', 'zaviduv'],
    ['General', () => toggle('Click sound'), 'clickSound', true],
    ['Playback', () => choose('Preview quality', 'Quarter'), 'previewQuality', 'quarter'],
    ['Playback', () => toggle('Loop playback'), 'loopPlayback', true],
    ['Timeline', () => choose('Still pictures last', '8 s'), 'stillSeconds', 8],
    ['Timeline', () => choose('Transitions last', '1.5 s'), 'transitionSeconds', 1.5],
    ['Timeline', () => toggle('Snapping'), 'snapDefault', false],
    ['Auto save', () => choose('Save changes every', 'Minute'), 'autosaveSeconds', 60],
    ['Auto save', () => toggle('Keep a recovery copy'), 'recoveryCopy', false],
    ['Export', () => choose('Start with', 'TikTok'), 'exportPreset', 'tiktok'],
    ['Export', () => toggle('Use the graphics chip'), 'useGraphicsChip', false],
    ['Media cache', () => choose('Keep the cache under', '50 GB'), 'cacheLimitGb', 50],
    ['Memory', () => choose('Background jobs at once', '4'), 'parallelJobs', 4],
    ['Memory', () => choose('Thumbnail detail', 'Low'), 'thumbDetail', 'low'],
  ] as const)('%s: a change to %# is in force at once and kept', async (section, change, key, value) => {
    const storage = memoryStorage();
    // A computer with a hardware encoder, where the graphics chip can be chosen.
    const { app } = await mount({ detect_encoders: () => ['libx264', 'h264_vaapi'] }, storage);
    await open(section);
    change();
    expect(app.prefs.get()[key]).toBe(value);
    expect(readPrefs(storage)[key]).toBe(value);
  });

  it('on a computer without a hardware encoder the graphics chip reads off and cannot be chosen', async () => {
    const { app } = await mount({ detect_encoders: () => ['libx264', 'aac'] });
    await open('Export');
    const r = row('Use the graphics chip')!;
    const input = r.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(app.prefs.get().useGraphicsChip).toBe(true);
    expect([input.checked, input.disabled]).toEqual([false, true]);
    expect(r.textContent).toContain('Not available on this computer');
  });

  it('the accent and reduced motion change the page at once; the theme cards set the theme', async () => {
    const storage = memoryStorage();
    const { app } = await mount({}, storage);
    await open('Appearance');
    choose('Accent intensity', 'Vivid');
    expect(document.documentElement.getAttribute('data-accent')).toBe('vivid');
    toggle('Reduce motion');
    expect(document.documentElement.hasAttribute('data-reduce-motion')).toBe(true);
    click(all('[role="radio"]').find((b) => b.textContent === 'Dark')!);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(storage.data.get(THEME_KEY)).toBe('dark');
    expect(document.querySelector('.m-settings__theme[aria-checked="true"]')?.textContent).toBe('Dark');
    expect(app.theme.get().preference).toBe('dark');
  });

  it('Reset puts back every preference and the system theme', async () => {
    const storage = memoryStorage({ [PREFS_KEY]: JSON.stringify({ clickSound: true, aiAccess: true, keys: { 'edit.undo': ['u'] } }), [THEME_KEY]: 'dark' });
    const { app, calls } = await mount({ cache_sizes: () => ({ thumbnails: 0, waveforms: 0, proxies: 0, previews: 0, exports: 0, total: 0 }) }, storage);
    await open('Media cache');
    click(button('Reset'));
    expect(app.prefs.get()).toMatchObject({ clickSound: false, keys: {} });
    expect(storage.data.has(PREFS_KEY)).toBe(false);
    expect(app.theme.get().preference).toBe('system');
    expect(calls('control_set_enabled')).toEqual([{ on: false }]);
    expect(notices(app)).toContainEqual(['Settings are back to the defaults.', 'success']);
  });

  it('an export folder that is not absolute reads Videos; choosing one stores it', async () => {
    const storage = memoryStorage({ [PREFS_KEY]: JSON.stringify({ exportFolder: 'Exports' }) });
    const { app, calls } = await mount({ pick_folder: () => '/home/ann/Out' }, storage);
    await open('Export');
    expect(row('Save to')!.querySelector('.m-settings__hint')?.textContent).toBe('Videos');
    click(button('Change'));
    await flush();
    expect(calls('pick_folder')).toEqual([{ title: 'Save exports to' }]);
    expect(app.prefs.get().exportFolder).toBe('/home/ann/Out');
    expect(row('Save to')!.querySelector('.m-settings__hint')?.textContent).toBe('/home/ann/Out');
    expect(notices(app)).toContainEqual(['Exports start in that folder now.', 'success']);
  });
});

describe('back-end settings', () => {
  it('the notification switch shows the back end, sends a change and goes back when it fails', async () => {
    let fail = false;
    const { app, calls } = await mount({
      settings_get: () => ({ notifications: false }),
      notifications_set: (c) => (fail ? Promise.reject({ code: 'io', message: 'Could not save the settings.' }) : { notifications: (c.args as { enabled: boolean }).enabled }),
    });
    await open('Export');
    const input = () => row('Notify me when an export finishes')!.querySelector<HTMLInputElement>('input')!;
    expect(input().checked).toBe(false);
    toggle('Notify me when an export finishes');
    await flush();
    expect(calls('notifications_set')).toEqual([{ enabled: true }]);
    expect(input().checked).toBe(true);
    fail = true;
    toggle('Notify me when an export finishes');
    await flush();
    expect(input().checked).toBe(true);
    expect(notices(app)).toContainEqual(['Could not save the settings.', 'error']);
  });

  it('the notification switch reads on when the back end cannot say', async () => {
    await mount({ settings_get: () => Promise.reject('no settings') });
    await open('Export');
    expect(row('Notify me when an export finishes')!.querySelector<HTMLInputElement>('input')!.checked).toBe(true);
  });

  it.each([
    [0, '0 MB', true],
    [150_000_000, '0.15 GB', false],
    [99_000_000, '99 MB', false],
  ])('a cache of %i bytes reads %s (Clear disabled: %s)', async (total, text, disabled) => {
    await mount({ cache_sizes: () => ({ thumbnails: total, waveforms: 0, proxies: 0, previews: 0, exports: 0, total }) });
    await open('Media cache');
    expect(document.querySelector('.m-settings__total')?.textContent).toBe(text);
    expect(button('Clear')!.disabled).toBe(disabled);
  });

  it('clearing shows the new sizes; a failure shows its message and keeps them', async () => {
    let fail = true;
    const full = { thumbnails: 2e9, waveforms: 0, proxies: 0, previews: 0, exports: 0, total: 2e9 };
    const { app } = await mount({
      cache_sizes: () => full,
      clear_cache: () => (fail ? Promise.reject({ code: 'io', message: 'The cache is busy.' }) : { ...full, thumbnails: 0, total: 0 }),
    });
    await open('Media cache');
    click(button('Clear'));
    await flush();
    expect(notices(app)).toEqual([['The cache is busy.', 'error']]);
    expect(document.querySelector('.m-settings__total')?.textContent).toBe('2.00 GB');
    fail = false;
    click(button('Clear'));
    await flush();
    expect(document.querySelector('.m-settings__total')?.textContent).toBe('0 MB');
    expect(notices(app).at(-1)).toEqual(['Cache cleared.', 'success']);
  });

  it('turning assistant access off tells the control channel at once, ignoring its failure', async () => {
    const storage = memoryStorage({ [PREFS_KEY]: JSON.stringify({ aiAccess: true }) });
    const { app, calls } = await mount({ control_set_enabled: () => Promise.reject('no channel'), mcp_setup: () => Promise.reject('none') }, storage);
    await open('Connections');
    toggle('Let AI assistants use Mirvane');
    await flush();
    expect(calls('control_set_enabled')).toEqual([{ on: false }]);
    expect(app.prefs.get().aiAccess).toBe(false);
    expect(notices(app)).toEqual([]);
    expect(button('How to install')).not.toBeNull();
  });

  describe('setting assistants up', () => {
    const SHIPPED = { mcpb: '/opt/mirvane/resources/mcp/mirvane.mcpb', script: '/opt/mirvane/resources/mcp/mirvane-mcp.mjs' };
    let copied: string[];
    beforeEach(() => {
      copied = [];
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (text: string) => void copied.push(text) } });
    });

    it.each([
      [SHIPPED, 'Install in Claude Desktop', `claude mcp add mirvane -- node "${SHIPPED.script}"`],
      [{ mcpb: null, script: SHIPPED.script }, 'How to install', `claude mcp add mirvane -- node "${SHIPPED.script}"`],
      [{ mcpb: SHIPPED.mcpb, script: null }, 'Install in Claude Desktop', 'claude mcp add mirvane -- npx -y @mirvane/mcp'],
      [null, 'How to install', 'claude mcp add mirvane -- npx -y @mirvane/mcp'],
      [{ mcpb: 7, script: '' }, 'How to install', 'claude mcp add mirvane -- npx -y @mirvane/mcp'],
    ])('with the shipped files %j it offers %s and copies %s', async (setup, offered, command) => {
      const { app } = await mount({ mcp_setup: () => (setup ? setup : Promise.reject({ code: 'io', message: 'No resources.' })) });
      await open('Connections');
      expect(button(offered)).not.toBeNull();
      expect(button(offered === 'How to install' ? 'Install in Claude Desktop' : 'How to install')).toBeNull();
      click(button('Copy command'));
      await flush();
      expect(copied).toEqual([command]);
      expect(notices(app)).toEqual([['Copied. Paste it in your terminal.', 'success']]);
    });

    it('hands the package to Claude Desktop, or shows why it could not', async () => {
      let fail = true;
      const { app, calls } = await mount({
        mcp_setup: () => SHIPPED,
        install_claude_extension: () => (fail ? Promise.reject({ code: 'io', message: 'Claude Desktop is not installed, or did not open the extension.' }) : null),
      });
      await open('Connections');
      click(button('Install in Claude Desktop'));
      await flush();
      expect(notices(app)).toEqual([['Claude Desktop is not installed, or did not open the extension.', 'error']]);
      fail = false;
      click(button('Install in Claude Desktop'));
      await flush();
      expect(calls('install_claude_extension')).toHaveLength(2);
      expect(notices(app).at(-1)).toEqual(['Claude Desktop is installing the Mirvane extension.', 'success']);
    });

    it("names the web site's connector the program gives, before and after a code", async () => {
      await mount({ mcp_setup: () => ({ ...SHIPPED, connector: 'http://127.0.0.1:8741/mcp' }), relay_code: () => ({ code: 'K7Q-2ZP' }) });
      await open('Connections');
      const hint = () => row('ChatGPT and Claude on the web')!.querySelector('.m-settings__hint')?.textContent;
      expect(hint()).toBe('Add the connector http://127.0.0.1:8741/mcp and connect it with a code from here');
      click(button('Get a code'));
      await flush();
      expect(hint()).toBe('Add the connector http://127.0.0.1:8741/mcp, then type this code when asked. It works once, within ten minutes');
    });

    it('a fetched code shows the disconnect row; disconnecting drops the code and says so', async () => {
      const { app } = await mount({ relay_status: () => false, relay_code: () => ({ code: 'K7Q-2ZP' }) });
      await open('Connections');
      expect(row('Connected assistants')).toBeNull();
      click(button('Get a code'));
      await flush();
      expect(button('K7Q-2ZP')).not.toBeNull();
      expect(button('New code')).not.toBeNull();
      click(button('Disconnect'));
      await flush();
      expect(button('K7Q-2ZP')).toBeNull();
      expect(row('Connected assistants')).toBeNull();
      expect(notices(app)).toEqual([['Disconnected. Web assistants can no longer reach Mirvane.', 'success']]);
    });
  });
});

describe('keyboard shortcuts', () => {
  const keysLike = () => all('[role="radiogroup"][aria-label="Keys like"] [role="radio"]');
  const shown = () => keysLike().map((b) => b.textContent);
  const current = () => keysLike().find((b) => b.getAttribute('aria-checked') === 'true')?.textContent;
  const keyButton = (id: string) => document.querySelector<HTMLButtonElement>(`[data-command="${id}"] .m-settings__keys`)!;

  it('shows Mirvane with no custom keys; a preset replaces the keys and a changed key shows Your own', async () => {
    const storage = memoryStorage();
    const { app } = await mount({}, storage, 'shortcuts');
    expect(shown()).toEqual(['Mirvane', 'Premiere Pro', 'Final Cut Pro', 'DaVinci Resolve']);
    expect(current()).toBe('Mirvane');
    click(keysLike().find((b) => b.textContent === 'Final Cut Pro')!);
    expect(app.prefs.get().keys).toEqual(presetKeyMap(KEY_PRESETS[2]));
    expect(readPrefs(storage).keys).toEqual(presetKeyMap(KEY_PRESETS[2]));
    expect(notices(app)).toEqual([['Keys now follow Final Cut Pro.', 'success']]);
    expect(keyButton('tool.select').textContent).toBe('A');
    expect(current()).toBe('Final Cut Pro');
    click(keyButton('edit.reverse'));
    press('r', { code: 'KeyR', shiftKey: true });
    expect(current()).toBe('Your own');
    expect(shown()).toContain('Your own');
  });

  it('a recorded key takes effect at once and is taken from the command that had it', async () => {
    const storage = memoryStorage();
    const { app } = await mount({}, storage, 'shortcuts');
    click(keyButton('edit.undo'));
    expect(keyButton('edit.undo').textContent).toBe('Press keys');
    expect(keyButton('edit.undo').getAttribute('data-tooltip')).toBe('Press the new keys, or Esc to stop');
    press('Shift', { shiftKey: true });
    expect(keyButton('edit.undo').textContent).toBe('Press keys');
    const event = press('t', { code: 'KeyT', ctrlKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(app.prefs.get().keys).toEqual({ 'edit.undo': ['mod+t'], 'edit.dissolve': [] });
    expect(readPrefs(storage).keys).toEqual({ 'edit.undo': ['mod+t'], 'edit.dissolve': [] });
    expect(app.commands.keysOf('edit.undo')).toEqual(['mod+t']);
    expect(keyButton('edit.undo').textContent).toBe('Ctrl+T');
    expect(keyButton('edit.dissolve').textContent).toBe('None');
    expect(document.querySelector('[data-command="edit.dissolve"]')?.textContent).toContain('Its keys went to another action');
    // A free key clears the note.
    click(keyButton('edit.reverse'));
    press('F8', { code: 'F8' });
    expect(document.body.textContent).not.toContain('Its keys went to another action');
  });

  it('Escape ends a recording with no change and does not leave the screen', async () => {
    const { app } = await mount({}, memoryStorage(), 'shortcuts');
    click(keyButton('edit.undo'));
    press('Escape');
    expect(app.prefs.get().keys).toEqual({});
    expect(app.nav.get().screen).toBe('settings');
    expect(keyButton('edit.undo').textContent).toBe('Ctrl+Z');
  });

  it('a row with custom keys goes back to its default; Reset all empties the keys', async () => {
    const storage = memoryStorage({ [PREFS_KEY]: JSON.stringify({ keys: { 'edit.undo': ['u'], 'edit.redo': ['y'] } }) });
    const { app } = await mount({}, storage, 'shortcuts');
    click(document.querySelector('[data-command="edit.undo"] [aria-label="Back to the default"]'));
    expect(app.prefs.get().keys).toEqual({ 'edit.redo': ['y'] });
    expect(document.querySelector('[data-command="edit.undo"] [aria-label="Back to the default"]')).toBeNull();
    click(button('Reset all'));
    expect(app.prefs.get().keys).toEqual({});
    expect(notices(app).at(-1)).toEqual(['Shortcuts are back to the defaults.', 'success']);
  });

  it('the search finds commands by label or by key', async () => {
    await mount({}, memoryStorage(), 'shortcuts');
    const search = document.querySelector<HTMLInputElement>('input[placeholder="Search actions or keys"]')!;
    const type = (text: string) =>
      act(() => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        set.call(search, text);
        search.dispatchEvent(new Event('input', { bubbles: true }));
      });
    type('  RIPPLE ');
    expect(all('[data-command]').map((r) => r.getAttribute('data-command'))).toEqual(['edit.rippleDelete', 'tool.ripple']);
    type('ctrl+shift+s');
    expect(all('[data-command]').map((r) => r.getAttribute('data-command'))).toEqual(['file.saveAs']);
  });
});

describe('About', () => {
  it.each([
    ['the feed cannot be reached', () => Promise.reject({ code: 'network', message: 'offline' }), 'Mirvane couldn’t reach GitHub. Check your connection.', 'alert'],
    ['the feed fails', () => ({ status: 500, body: null }), 'GitHub didn’t answer. Try again later.', 'alert'],
    ['there is no release yet', () => ({ status: 404, body: null }), 'Mirvane is up to date.', 'status'],
    ['a newer release is out', () => ({ status: 200, body: { tag_name: 'v1.5.0', html_url: 'https://example.org/1.5.0', assets: [] } }), 'Mirvane 1.5.0 is available. Download', 'status'],
  ])('shows the result when %s and notes the time of the check', async (_name, answer, text, role) => {
    const { app, calls } = await mount({ http_get_json: answer }, memoryStorage(), 'about');
    expect(document.body.textContent).toContain('Version 1.4.0');
    click(button('Check for updates'));
    await flush();
    expect(calls('http_get_json')).toHaveLength(1);
    expect(document.querySelector(`[role="${role}"]`)?.textContent).toBe(text);
    expect(app.prefs.get().updateCheckedAt).toBeGreaterThan(0);
    expect(button('Check for updates')!.disabled).toBe(false);
  });
});

describe('opening the screen', () => {
  it('opens from Home, from the shortcuts command at its section, and Back returns', async () => {
    const t = testApp();
    dom.render(<Root app={t.app} settings={Settings} />);
    await flush();
    click(all('button').find((b) => b.getAttribute('aria-label') === 'Settings')!);
    expect(document.querySelector('.m-settings__heading')?.textContent).toBe('General');
    click(button('Back'));
    expect(document.querySelector('.m-home')).not.toBeNull();
    act(() => void t.app.commands.run('app.shortcuts'));
    await flush();
    expect(document.querySelector('[aria-current="page"]')?.textContent).toBe('Keyboard shortcuts');
  });
});

describe('fonts', () => {
  it('lists the fonts, hides one by its switch and reports an import', async () => {
    const font = (family: string) => ({ id: family, family, file: `${family}.ttf`, format: 'truetype', weight: 400, italic: false, originalName: family });
    let imported = [font('Mine Sans')];
    const { app } = await mount({
      fonts_imported: () => imported,
      fonts_system: () => ['DejaVu Serif'],
      // The catalogue's free fonts: none of them downloaded yet.
      http_get_json: () => ({ status: 200, body: [{ id: 'lora', family: 'Lora', weights: [400] }, { id: 'roboto', family: 'Roboto', weights: [400, 700] }] }),
      fonts_import: () => {
        imported = [...imported, font('Second'), font('Third')];
        return [{ font: font('Second') }, { font: font('Third') }, { name: 'bad.ttf', error: { code: 'invalid', message: 'Not a font.' } }];
      },
    });
    await open('Fonts');
    await flush();
    expect(document.querySelector('.m-settings__tools')!.textContent).toMatch(/\d+ ready, 2 free to download/);
    expect(row('Lora')).toBeNull();
    expect(row('Mine Sans')!.textContent).toContain('Yours');
    expect(row('DejaVu Serif')!.textContent).toContain('On this computer');
    click(row('DejaVu Serif')!.querySelector('input'));
    expect(app.prefs.get().hiddenFonts).toEqual(['DejaVu Serif']);
    click(button('Import fonts'));
    await flush();
    expect(notices(app)).toEqual([['2 fonts added.', 'success']]);
    expect(row('Third')).not.toBeNull();
  });
});

describe('memory', () => {
  it('lets go of the pictures and peaks of files the open project does not use', async () => {
    const t = testApp();
    const caches = new MediaCaches({ backend: { posterFrame: async () => null, filmstrip: async () => [], waveform: async () => [], fileSrc: (p) => p }, prefs: () => t.app.prefs.get() });
    caches.store.set((s) => ({ ...s, thumbs: { a1: ['x.jpg'], a2: ['y.jpg'] }, peaks: { a1: [0.5], a3: [0.1] } }));
    act(() => t.app.editor.open(sample({ tracks: [track('v1', 'video', [clip({ id: 'c1', start: 0, duration: 2, assetId: 'a1' })])] }), null));
    act(() => t.app.nav.go('settings', 'memory'));
    dom.render(<Settings app={t.app} caches={caches} />);
    await flush();
    const hint = () => row('Free memory')!.querySelector('.m-settings__hint')?.textContent;
    expect(hint()).toBe('Strips and waveforms for 3 files are in memory');
    click(button('Free now'));
    expect(notices(t.app)).toEqual([['Let go of 2 files not used in the open project.', 'success']]);
    expect(hint()).toBe('Strips and waveforms for 1 file are in memory');
    expect(Object.keys(caches.store.get().peaks)).toEqual(['a1']);
    click(button('Free now'));
    expect(notices(t.app).at(-1)).toEqual(['Everything in memory is in use.', 'success']);
  });
});
