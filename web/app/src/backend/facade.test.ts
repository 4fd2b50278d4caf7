import { describe, expect, it } from 'vitest';
import { createBackend, DRAG_EVENTS, readMediaBase, type Backend } from './facade';
import { createSocial, type Social } from './social';
import { fakeTransport } from './testing';

const bytes = new Uint8Array([137, 80, 78, 71]);
const job = { args: ['-i', '/a.mp4', '/out.mp4'], duration: 2, output: '/out.mp4' };

// Each row: a call of the facade, and the command and argument record the back end must receive.
const commands: [string, (b: Backend) => Promise<unknown>, string, object][] = [
  ['controlReply', (b) => b.controlReply('c1', { ok: true, result: 3 }), 'control_reply', { id: 'c1', answer: { ok: true, result: 3 } }],
  ['controlSetEnabled', (b) => b.controlSetEnabled(false), 'control_set_enabled', { on: false }],
  ['mcpSetup', (b) => b.mcpSetup(), 'mcp_setup', {}],
  ['installClaudeExtension', (b) => b.installClaudeExtension(), 'install_claude_extension', {}],
  ['relayCode', (b) => b.relayCode(), 'relay_code', {}],
  ['relayStatus', (b) => b.relayStatus(), 'relay_status', {}],
  ['relayDisconnect', (b) => b.relayDisconnect(), 'relay_disconnect', {}],
  ['pickMedia', (b) => b.pickMedia(), 'pick_media', {}],
  ['pickRelink', (b) => b.pickRelink('a.mp4'), 'pick_relink', { name: 'a.mp4' }],
  ['pickSubtitles', (b) => b.pickSubtitles(), 'pick_subtitles', {}],
  ['probeMedia', (b) => b.probeMedia(['/a', '/b']), 'probe_media', { paths: ['/a', '/b'] }],
  ['importMedia', (b) => b.importMedia('b1', ['/a'], 180), 'import_media', { batch: 'b1', paths: ['/a'], posterHeight: 180 }],
  ['posterFrame with pixels', (b) => b.posterFrame('/a', 'video', 120, 2073600), 'poster_frame', { path: '/a', kind: 'video', height: 120, pixels: 2073600 }],
  ['posterFrame with pixels 0', (b) => b.posterFrame('/a', 'video', 120, 0), 'poster_frame', { path: '/a', kind: 'video', height: 120, pixels: null }],
  ['posterFrame without pixels', (b) => b.posterFrame('/a', 'image', 48), 'poster_frame', { path: '/a', kind: 'image', height: 48, pixels: null }],
  ['filmstrip', (b) => b.filmstrip('/a', 8, 60), 'filmstrip', { path: '/a', count: 8, height: 60 }],
  ['waveform', (b) => b.waveform('/a', 100), 'waveform', { path: '/a', peaksPerSecond: 100 }],
  ['makeProxy', (b) => b.makeProxy('asset_0123456789ab', '/a'), 'make_proxy', { assetId: 'asset_0123456789ab', path: '/a' }],
  ['cancelJob', (b) => b.cancelJob('export:j1'), 'cancel_job', { id: 'export:j1' }],
  ['detectEncoders', (b) => b.detectEncoders(), 'detect_encoders', {}],
  ['detectFilters', (b) => b.detectFilters(), 'detect_filters', {}],
  ['readLut', (b) => b.readLut('/l.cube'), 'read_lut', { path: '/l.cube' }],
  ['pickLut', (b) => b.pickLut(), 'pick_lut', {}],
  ['pickExportPath without directory', (b) => b.pickExportPath('Film', 'mp4'), 'pick_export_path', { defaultName: 'Film', extension: 'mp4', directory: null }],
  ['pickExportPath with directory', (b) => b.pickExportPath('Film', 'mp4', '/v'), 'pick_export_path', { defaultName: 'Film', extension: 'mp4', directory: '/v' }],
  ['writeExportCredits', (b) => b.writeExportCredits('/o.mp4', 'Music: x'), 'write_export_credits', { output: '/o.mp4', text: 'Music: x' }],
  ['pickFolder', (b) => b.pickFolder('Choose'), 'pick_folder', { title: 'Choose' }],
  ['cacheSizes', (b) => b.cacheSizes(), 'cache_sizes', {}],
  ['clearCache', (b) => b.clearCache(), 'clear_cache', {}],
  ['revealFolder', (b) => b.revealFolder('cache'), 'reveal_folder', { which: 'cache' }],
  ['exportTempDir', (b) => b.exportTempDir(), 'export_temp_dir', {}],
  ['startExport', (b) => b.startExport('j1', job, '/t'), 'start_export', { jobId: 'j1', job, tempDir: '/t' }],
  ['revealPath', (b) => b.revealPath('/o.mp4'), 'reveal_path', { path: '/o.mp4' }],
  ['pickProject', (b) => b.pickProject(), 'pick_project', {}],
  ['pickSaveProject', (b) => b.pickSaveProject('Trip'), 'pick_save_project', { name: 'Trip' }],
  ['newProjectPath', (b) => b.newProjectPath('Trip'), 'new_project_path', { name: 'Trip' }],
  ['openProject', (b) => b.openProject('/p.mirvane'), 'open_project', { path: '/p.mirvane' }],
  ['saveProject', (b) => b.saveProject('/p.mirvane', '{}'), 'save_project', { path: '/p.mirvane', json: '{}' }],
  ['recentProjects', (b) => b.recentProjects(), 'recent_projects', {}],
  ['forgetRecent', (b) => b.forgetRecent('/p.mirvane'), 'forget_recent', { path: '/p.mirvane' }],
  ['takePendingOpen', (b) => b.takePendingOpen(), 'take_pending_open', {}],
  ['restoreSession', (b) => b.restoreSession(), 'restore_session', {}],
  ['signIn', (b) => b.signIn(), 'sign_in', {}],
  ['signOut', (b) => b.signOut(), 'sign_out', {}],
  ['accountDelete', (b) => b.accountDelete(), 'account_delete', {}],
  ['accountConfig', (b) => b.accountConfig(), 'account_config', {}],
  ['accountPassword without name', (b) => b.accountPassword(false, 'a@b.c', 'pw'), 'account_password', { signup: false, email: 'a@b.c', password: 'pw', name: null }],
  ['accountPassword with name', (b) => b.accountPassword(true, 'a@b.c', 'pw', 'Ann'), 'account_password', { signup: true, email: 'a@b.c', password: 'pw', name: 'Ann' }],
  ['accountForgot', (b) => b.accountForgot('a@b.c'), 'account_forgot', { email: 'a@b.c' }],
  ['windowReady', (b) => b.windowReady(), 'window_ready', {}],
  ['driveList', (b) => b.driveList('projects/'), 'drive_list', { prefix: 'projects/' }],
  ['driveUsage', (b) => b.driveUsage(), 'drive_usage', {}],
  ['driveGetText', (b) => b.driveGetText('p/x'), 'drive_get_text', { path: 'p/x' }],
  ['drivePutText', (b) => b.drivePutText('p/x', 't', null), 'drive_put_text', { path: 'p/x', text: 't', ifMatch: null }],
  ['driveUpload', (b) => b.driveUpload('t1', 'p/m', '/m.mp4', 'e1'), 'drive_upload', { transferId: 't1', path: 'p/m', src: '/m.mp4', ifMatch: 'e1' }],
  ['driveDownloadMedia', (b) => b.driveDownloadMedia('t1', 'project_0123456789ab', 'p/m'), 'drive_download_media', { transferId: 't1', projectId: 'project_0123456789ab', path: 'p/m' }],
  ['librarySources', (b) => b.librarySources(), 'library_sources', {}],
  ['libraryAddFolder', (b) => b.libraryAddFolder(), 'library_add_folder', {}],
  ['libraryRemoveFolder', (b) => b.libraryRemoveFolder('s1'), 'library_remove_folder', { id: 's1' }],
  ['libraryQuery', (b) => b.libraryQuery('s1', { search: 'cat', sort: 'newest' }, 96), 'library_query', { sourceId: 's1', query: { search: 'cat', sort: 'newest' }, thumbHeight: 96 }],
  ['libraryThumbnails', (b) => b.libraryThumbnails('s1', ['i1'], 96), 'library_thumbnails', { sourceId: 's1', ids: ['i1'], height: 96 }],
  ['libraryDetails', (b) => b.libraryDetails('s1', ['i1']), 'library_details', { sourceId: 's1', ids: ['i1'] }],
  ['libraryUse', (b) => b.libraryUse('photos', ['i1'], true), 'library_use', { sourceId: 'photos', ids: ['i1'], liveVideo: true }],
  ['photosAccess', (b) => b.photosAccess(), 'photos_access', {}],
  ['photosRequest', (b) => b.photosRequest(), 'photos_request', {}],
  ['photosAlbums', (b) => b.photosAlbums(), 'photos_albums', {}],
  ['httpGetJson', (b) => b.httpGetJson('https://x/api/stock'), 'http_get_json', { url: 'https://x/api/stock' }],
  ['siteUrl', (b) => b.siteUrl(), 'site_url', {}],
  ['stockDownload', (b) => b.stockDownload('t2', { url: 'u', provider: 'p', itemId: 'i', quality: 'hd', ext: 'mp4' }), 'stock_download', { transferId: 't2', file: { url: 'u', provider: 'p', itemId: 'i', quality: 'hd', ext: 'mp4' } }],
  ['linkDownload', (b) => b.linkDownload('t3', 'https://x/a.mp4'), 'link_download', { transferId: 't3', url: 'https://x/a.mp4' }],
  ['stockPreview', (b) => b.stockPreview('https://x/p.jpg'), 'stock_preview', { url: 'https://x/p.jpg' }],
  ['kvRead', (b) => b.kvRead('recovery'), 'kv_read', { name: 'recovery' }],
  ['kvWrite', (b) => b.kvWrite('recovery', ''), 'kv_write', { name: 'recovery', text: '' }],
  ['fontsImported', (b) => b.fontsImported(), 'fonts_imported', {}],
  ['fontsImport', (b) => b.fontsImport(), 'fonts_import', {}],
  ['fontsImportFolder', (b) => b.fontsImportFolder(), 'fonts_import_folder', {}],
  ['fontsRemove', (b) => b.fontsRemove('f1'), 'fonts_remove', { id: 'f1' }],
  ['fontsSystem', (b) => b.fontsSystem(), 'fonts_system', {}],
  ['fontsourceFetch', (b) => b.fontsourceFetch('https://f/x.woff2'), 'fontsource_fetch', { url: 'https://f/x.woff2' }],
  ['pickAudio', (b) => b.pickAudio(), 'pick_audio', {}],
  ['musicMetadata', (b) => b.musicMetadata(['/m.mp3']), 'music_metadata', { paths: ['/m.mp3'] }],
  ['settingsGet', (b) => b.settingsGet(), 'settings_get', {}],
  ['notificationsSet', (b) => b.notificationsSet(false), 'notifications_set', { enabled: false }],
  ['mediaInfo', (b) => b.mediaInfo('/a'), 'media_info', { path: '/a' }],
  ['mediaKeyframes', (b) => b.mediaKeyframes('/a', 1, 9), 'media_keyframes', { path: '/a', from: 1, to: 9 }],
  ['convertAdd', (b) => b.convertAdd([]), 'convert_add', { jobs: [] }],
  ['convertList', (b) => b.convertList(), 'convert_list', {}],
  ['convertClear', (b) => b.convertClear(), 'convert_clear', {}],
  ['convertPause', (b) => b.convertPause('c'), 'convert_pause', { id: 'c' }],
  ['convertResume', (b) => b.convertResume('c'), 'convert_resume', { id: 'c' }],
  ['convertCancel', (b) => b.convertCancel('c'), 'convert_cancel', { id: 'c' }],
  ['convertRemove', (b) => b.convertRemove('c'), 'convert_remove', { id: 'c' }],
  ['convertReveal', (b) => b.convertReveal('c'), 'convert_reveal', { id: 'c' }],
  ['convertOpen', (b) => b.convertOpen('c'), 'convert_open', { id: 'c' }],
  ['convertHold', (b) => b.convertHold(true), 'convert_hold', { held: true }],
  ['convertSetConcurrency', (b) => b.convertSetConcurrency(3), 'convert_set_concurrency', { n: 3 }],
  ['convertPickFolder', (b) => b.convertPickFolder(), 'convert_pick_folder', {}],
  ['convertPickSubtitles', (b) => b.convertPickSubtitles(), 'convert_pick_subtitles', {}],
  ['menuSet', (b) => b.menuSet([{ label: 'File', items: [{ type: 'separator' }] }]), 'menu_set', { menus: [{ label: 'File', items: [{ type: 'separator' }] }] }],
  ['menuUpdate', (b) => b.menuUpdate([{ id: 'edit.undo', enabled: false }]), 'menu_update', { items: [{ id: 'edit.undo', enabled: false }] }],
  ['saveTextFile', (b) => b.saveTextFile('Captions', 'srt', '1\n'), 'save_text_file', { defaultName: 'Captions', extension: 'srt', text: '1\n', directory: null }],
  ['pickTextFile', (b) => b.pickTextFile(['srt', 'vtt']), 'pick_text_file', { extensions: ['srt', 'vtt'] }],
  ['decodePcm with a path and a rate only', (b) => b.decodePcm('/a', 48000), 'decode_pcm', { path: '/a', sampleRate: 48000, start: null, duration: null, channels: null }],
  ['decodePcm with a range', (b) => b.decodePcm('/a', 44100, { start: 1.5, duration: 2, channels: 2 }), 'decode_pcm', { path: '/a', sampleRate: 44100, start: 1.5, duration: 2, channels: 2 }],
  ['decodePcm with part of a range', (b) => b.decodePcm('/a', 44100, { duration: 2 }), 'decode_pcm', { path: '/a', sampleRate: 44100, start: null, duration: 2, channels: null }],
];

const socialCommands: [string, (s: Social) => Promise<unknown>, string, object][] = [
  ['providers', (s) => s.providers(), 'social_providers', {}],
  ['accounts', (s) => s.accounts(), 'social_accounts', {}],
  ['connect', (s) => s.connect('youtube'), 'social_connect', { platform: 'youtube' }],
  ['disconnect', (s) => s.disconnect('youtube:1'), 'social_disconnect', { key: 'youtube:1' }],
  ['options', (s) => s.options('youtube:1'), 'social_options', { key: 'youtube:1' }],
  ['publish', (s) => s.publish('/o.mp4', [{ account: 'x:1', request: { caption: 'hi' } }]), 'social_publish', { file: '/o.mp4', targets: [{ account: 'x:1', request: { caption: 'hi' } }] }],
  ['uploads', (s) => s.uploads(), 'social_uploads', {}],
  ['control', (s) => s.control('u1', 'pause'), 'social_upload_control', { id: 'u1', action: 'pause' }],
  ['posts', (s) => s.posts(), 'social_posts', {}],
  ['refresh of every account', (s) => s.refresh(), 'social_refresh', { account: null }],
  ['refresh of one account', (s) => s.refresh('x:1'), 'social_refresh', { account: 'x:1' }],
  ['siblingPath', (s) => s.siblingPath('/o.mp4', 'tiktok', 'mp4'), 'social_sibling_path', { path: '/o.mp4', suffix: 'tiktok', extension: 'mp4' }],
];

function setUp(answer?: Parameters<typeof fakeTransport>[0], mediaBase: string | null = null) {
  const fake = fakeTransport(answer);
  return { fake, backend: createBackend(fake.transport, { mediaBase }), social: createSocial(fake.transport) };
}

describe('facade commands', () => {
  it.each(commands)('%s sends its command with camelCase keys', async (_name, run, command, args) => {
    const { fake, backend } = setUp(() => new ArrayBuffer(8));
    await run(backend);
    expect(fake.calls).toEqual([{ command, args }]);
  });

  it.each(socialCommands)('social %s sends its command with camelCase keys', async (_name, run, command, args) => {
    const { fake, social } = setUp();
    await run(social);
    expect(fake.calls).toEqual([{ command, args }]);
  });

  it('reaches every command of the back end except the four the interface never calls', () => {
    const all = `window_ready media_base take_pending_open cancel_job settings_get notifications_set menu_set
      menu_update reveal_path reveal_folder site_url kv_read kv_write http_get_json probe_media import_media
      poster_frame filmstrip decode_pcm waveform make_proxy detect_encoders detect_filters read_lut open_project
      save_project save_project_thumb new_project_path recent_projects forget_recent project_versions pick_project
      pick_save_project pick_relink pick_media pick_subtitles pick_text_file pick_lut pick_folder pick_export_path
      save_text_file export_temp_dir write_overlay_png start_export write_export_credits cache_sizes clear_cache
      library_sources library_add_folder library_remove_folder library_query library_details library_thumbnails
      library_use photos_access photos_request photos_albums music_metadata pick_audio stock_preview stock_download
      link_download fonts_import fonts_import_folder fonts_imported fonts_remove fonts_system fontsource_fetch
      convert_add convert_list convert_pause convert_resume convert_cancel convert_hold convert_set_concurrency
      convert_clear convert_remove convert_reveal convert_open convert_pick_folder convert_pick_subtitles media_info
      media_keyframes sign_in sign_out restore_session account_check account_config account_password account_forgot
      account_delete device_info drive_list drive_usage drive_get_text drive_put_text drive_delete drive_upload
      drive_download_media control_reply control_set_enabled mcp_setup install_claude_extension relay_code
      relay_status relay_disconnect social_providers social_accounts social_connect social_disconnect social_options
      social_sibling_path social_publish social_uploads social_upload_control social_posts social_refresh`
      .split(/\s+/)
      .filter(Boolean);
    expect(new Set(all).size).toBe(117);
    const reached = new Set([
      ...commands.map((row) => row[2]),
      ...socialCommands.map((row) => row[2]),
      'write_overlay_png',
      'save_project_thumb',
      'media_base',
    ]);
    const never = ['project_versions', 'account_check', 'device_info', 'drive_delete'];
    expect(all.filter((name) => !reached.has(name)).sort()).toEqual(never.sort());
    expect([...reached].filter((name) => !all.includes(name))).toEqual([]);
  });

  it.each([
    ['a list of outcomes', [{ ok: { path: '/a' } }]],
    ['null', null],
    ['a number in force', 4],
    ['a nested record', { probe: { streams: [] }, keyframes: [0, 2], size: 10 }],
  ])('hands back the answer unchanged: %s', async (_name, answer) => {
    const { backend } = setUp(() => answer);
    await expect(backend.convertSetConcurrency(9)).resolves.toEqual(answer);
  });

  it('passes through the finished file of an export and the settings now in force', async () => {
    const { backend } = setUp((call) =>
      call.command === 'start_export' ? '/v/Film.mp4' : { notifications: false },
    );
    await expect(backend.startExport('j', job, '/t')).resolves.toBe('/v/Film.mp4');
    await expect(backend.notificationsSet(false)).resolves.toEqual({ notifications: false });
  });

  it.each([
    ['the error record', { code: 'not_found', message: 'That file is missing.' }],
    ['a plain text from the shell', 'Command probe_media not found'],
    ['a record without a message', { code: 'io' }],
  ])('passes a rejection through unchanged: %s', async (_name, failure) => {
    const { backend, social } = setUp(() => {
      throw failure;
    });
    await expect(backend.probeMedia(['/a'])).rejects.toBe(failure);
    await expect(social.connect('x')).rejects.toBe(failure);
  });
});

describe('raw bodies and answers', () => {
  it.each([
    ['writeOverlayPng', (b: Backend) => b.writeOverlayPng('/cache/export-tmp', 'clip_1__00001.png', bytes), 'write_overlay_png', { 'x-dir': '/cache/export-tmp', 'x-name': 'clip_1__00001.png' }],
    ['saveProjectThumb', (b: Backend) => b.saveProjectThumb('project_0123456789ab', bytes.buffer), 'save_project_thumb', { 'x-project': 'project_0123456789ab' }],
  ] as const)('%s sends the bytes as the body and its texts as headers', async (_name, run, command, headers) => {
    const { fake, backend } = setUp(() => '/cache/export-tmp/clip_1/00001.png');
    await run(backend);
    expect(fake.calls).toHaveLength(1);
    const [call] = fake.calls;
    expect(call?.command).toBe(command);
    expect(call?.headers).toEqual(headers);
    expect(call?.args).toBeInstanceOf(Uint8Array);
    expect([...(call?.args as Uint8Array)]).toEqual([137, 80, 78, 71]);
  });

  it('decodePcm reads the raw answer as little-endian 32-bit floats', async () => {
    const samples = new DataView(new ArrayBuffer(12));
    [0.5, -1, 0.25].forEach((value, i) => samples.setFloat32(i * 4, value, true));
    const { backend } = setUp(() => samples.buffer);
    const pcm = await backend.decodePcm('/a', 48000);
    expect(pcm).toBeInstanceOf(Float32Array);
    expect([...pcm]).toEqual([0.5, -1, 0.25]);
  });

  it('decodePcm reads bytes that start at an odd offset of a larger buffer', async () => {
    const backing = new Uint8Array(9);
    new DataView(backing.buffer).setFloat32(1, 0.75, true);
    new DataView(backing.buffer).setFloat32(5, -0.5, true);
    const { backend } = setUp(() => backing.subarray(1));
    expect([...(await backend.decodePcm('/a', 48000))]).toEqual([0.75, -0.5]);
  });

  it('decodePcm drops a trailing partial sample', async () => {
    const { backend } = setUp(() => new ArrayBuffer(10));
    expect((await backend.decodePcm('/a', 48000)).length).toBe(2);
  });

  it('decodePcm refuses an answer that is not bytes', async () => {
    const { backend } = setUp(() => ({ samples: [] }));
    await expect(backend.decodePcm('/a', 48000)).rejects.toEqual({
      code: 'invalid',
      message: "Mirvane got data it didn't understand.",
    });
  });
});

describe('events', () => {
  const events: [string, (b: Backend, cb: (p: unknown) => void) => Promise<() => void>, string][] = [
    ['onControlCall', (b, cb) => b.onControlCall(cb), 'control-call'],
    ['onLibraryProgress', (b, cb) => b.onLibraryProgress(cb), 'library-progress'],
    ['onLibraryChanged', (b, cb) => b.onLibraryChanged(cb), 'library-changed'],
    ['onLibraryNotice', (b, cb) => b.onLibraryNotice(cb), 'library-notice'],
    ['onLibraryUseProgress', (b, cb) => b.onLibraryUseProgress(cb), 'library-use-progress'],
    ['onProxyProgress', (b, cb) => b.onProxyProgress(cb), 'proxy-progress'],
    ['onExportProgress', (b, cb) => b.onExportProgress(cb), 'export-progress'],
    ['onTransfer', (b, cb) => b.onTransfer(cb), 'transfer-progress'],
    ['onMediaDropped', (b, cb) => b.onMediaDropped(cb), 'media-dropped'],
    ['onMediaProbed', (b, cb) => b.onMediaProbed(cb), 'media-probed'],
    ['onMediaPoster', (b, cb) => b.onMediaPoster(cb), 'media-poster'],
    ['onOpenProject', (b, cb) => b.onOpenProject(cb), 'open-project'],
    ['onConvertProgress', (b, cb) => b.onConvertProgress(cb), 'convert-progress'],
    ['onMenu', (b, cb) => b.onMenu(cb), 'menu'],
  ];

  it.each(events)('%s hears only its own event and gets the payload', async (_name, subscribe, event) => {
    const { fake, backend } = setUp();
    const heard: unknown[] = [];
    await subscribe(backend, (payload) => heard.push(payload));
    fake.emit('some-other-event', { no: 1 });
    fake.emit(event, { id: 'x', fraction: 0.5 });
    expect(heard).toEqual([{ id: 'x', fraction: 0.5 }]);
  });

  it('social onUpload hears social-upload', async () => {
    const { fake, social } = setUp();
    const heard: unknown[] = [];
    await social.onUpload((job) => heard.push(job.id));
    fake.emit('social-upload', { id: 'u1' });
    expect(heard).toEqual(['u1']);
  });

  it('social onUploadNotice hears social-upload-notice', async () => {
    const { fake, social } = setUp();
    const heard: unknown[] = [];
    await social.onUploadNotice((notice) => heard.push(notice.message));
    fake.emit('social-upload', { id: 'u1' });
    fake.emit('social-upload-notice', { message: 'Set aside.' });
    expect(heard).toEqual(['Set aside.']);
  });

  it('an event after unlistening reaches nobody, and unlistening twice is harmless', async () => {
    const { fake, backend } = setUp();
    const heard: unknown[] = [];
    const unlisten = await backend.onMenu((id) => heard.push(id));
    fake.emit('menu', 'edit.undo');
    unlisten();
    unlisten();
    fake.emit('menu', 'edit.redo');
    expect(heard).toEqual(['edit.undo']);
    expect(fake.unlistenCount()).toBe(1);
  });

  it('drag hover is true while files enter or move and false when dropped or gone', async () => {
    const { fake, backend } = setUp();
    const seen: boolean[] = [];
    const stop = await backend.onDragHover((hovering) => seen.push(hovering));
    for (const event of [DRAG_EVENTS.enter, DRAG_EVENTS.over, DRAG_EVENTS.drop, DRAG_EVENTS.enter, DRAG_EVENTS.leave]) {
      fake.emit(event, { paths: [], position: { x: 1, y: 2 } });
    }
    expect(seen).toEqual([true, true, false, true, false]);
    stop();
    fake.emit(DRAG_EVENTS.enter, {});
    expect(seen).toHaveLength(5);
  });
});

describe('local files and links', () => {
  it.each([
    ['an ASCII path', '/tmp/a.mp4', 'L3RtcC9hLm1wNA'],
    ['a non-ASCII letter (two UTF-8 bytes)', '/é', 'L8Op'],
    ['a path whose base64 has "+" and "/"', '/>?>', 'Lz4_Pg'],
    ['bytes that need "-"', '/ü>', 'L8O8Pg'],
  ])('fileSrc with a media base: %s', (_name, path, encoded) => {
    const { backend } = setUp(undefined, 'http://127.0.0.1:4100/ab12/');
    const src = backend.fileSrc(path);
    expect(src).toBe('http://127.0.0.1:4100/ab12/' + encoded);
    expect(src).not.toMatch(/[=+/]$/);
    // Decoding the tail gives the path's UTF-8 bytes back.
    const tail = src.slice('http://127.0.0.1:4100/ab12/'.length).replace(/-/g, '+').replace(/_/g, '/');
    const binary = atob(tail + '='.repeat((4 - (tail.length % 4)) % 4));
    expect(new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)))).toBe(path);
  });

  it('fileSrc without a media base uses the local-file protocol', () => {
    const { backend } = setUp(undefined, null);
    expect(backend.fileSrc('/home/zoë/a b#?.mp4')).toBe('asset://localhost/home/zo%C3%AB/a%20b%23%3F.mp4');
  });

  it.each([
    ['a text', 'http://127.0.0.1:4100/ab12/', 'http://127.0.0.1:4100/ab12/'],
    ['null', null, null],
    ['an empty text', '', null],
  ])('the media base read at load: %s', async (_name, answer, base) => {
    const { fake } = setUp(() => answer);
    await expect(readMediaBase(fake.transport)).resolves.toBe(base);
    expect(fake.calls).toEqual([{ command: 'media_base', args: {} }]);
  });

  it('a failed media_base leaves no base', async () => {
    const { fake } = setUp(() => {
      throw 'Command media_base not found';
    });
    await expect(readMediaBase(fake.transport)).resolves.toBeNull();
  });

  it('readFile fetches through the local-file protocol and gives the bytes', async () => {
    const asked: string[] = [];
    const backend = createBackend(fakeTransport().transport, {
      mediaBase: 'http://127.0.0.1:1/t/',
      fetch: async (url) => {
        asked.push(url);
        return new Response(new Uint8Array([1, 2, 3]));
      },
    });
    expect([...(await backend.readFile('/c/a.bin'))]).toEqual([1, 2, 3]);
    expect(asked).toEqual(['asset://localhost/c/a.bin']);
  });

  it.each([403, 404, 500])('readFile of a response with status %i rejects as a missing file', async (status) => {
    const backend = createBackend(fakeTransport().transport, {
      mediaBase: null,
      fetch: async () => new Response('no', { status }),
    });
    await expect(backend.readFile('/x')).rejects.toEqual({ code: 'not_found', message: 'That file is missing.' });
  });

  it.each(['http://example.com', 'HTTPS://example.com', 'javascript:alert(1)', 'file:///etc/passwd', ' https://a.b', ''])(
    'openUrl refuses %j and opens nothing',
    async (url) => {
      const { fake, backend } = setUp();
      await expect(backend.openUrl(url)).rejects.toEqual({ code: 'invalid', message: 'Only secure links open.' });
      expect(fake.calls).toEqual([]);
    },
  );

  it('readFile of a request the shell refuses rejects as a missing file', async () => {
    const backend = createBackend(fakeTransport().transport, {
      mediaBase: null,
      fetch: () => Promise.reject(new TypeError('Load failed')),
    });
    await expect(backend.readFile('/home/u/secret')).rejects.toEqual({ code: 'not_found', message: 'That file is missing.' });
  });

  it('openUrl of an https address asks the shell to open it', async () => {
    const { fake, backend } = setUp();
    await backend.openUrl('https://example.com/help');
    expect(fake.calls).toEqual([{ command: 'plugin:opener|open_url', args: { url: 'https://example.com/help' } }]);
  });

  it.each([
    ['setWindowTheme dark', (b: Backend) => b.setWindowTheme('dark'), 'plugin:window|set_theme', { theme: 'dark' }],
    ['setWindowTheme to follow the desktop', (b: Backend) => b.setWindowTheme(null), 'plugin:window|set_theme', { theme: null }],
    ['setFullscreen', (b: Backend) => b.setFullscreen(true), 'plugin:window|set_fullscreen', { on: true }],
    ['isFullscreen', (b: Backend) => b.isFullscreen(), 'plugin:window|is_fullscreen', {}],
    ['setWindowTitle', (b: Backend) => b.setWindowTitle('Trip — Mirvane'), 'plugin:window|set_title', { title: 'Trip — Mirvane' }],
    ['startDragging', (b: Backend) => b.startDragging(), 'plugin:window|start_dragging', {}],
    ['toggleMaximize', (b: Backend) => b.toggleMaximize(), 'plugin:window|toggle_maximize', {}],
    ['appVersion', (b: Backend) => b.appVersion(), 'plugin:app|version', {}],
  ] as const)('%s goes to the granted shell operation', async (_name, run, command, args) => {
    const { fake, backend } = setUp();
    await run(backend);
    expect(fake.calls).toEqual([{ command, args }]);
  });
});
