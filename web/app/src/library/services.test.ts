import { describe, expect, it } from 'vitest';
import { createBackend } from '../backend/facade';
import { fakeTransport } from '../backend/testing';
import { createLibraryServices } from './services';
import { createSoundPreview } from './soundPreview';

const settle = () => new Promise((r) => setTimeout(r, 0));
const LIMIT = "Mirvane can't watch every folder for changes. Raise fs.inotify.max_user_watches to watch them all.";

function setup() {
  const fake = fakeTransport();
  const backend = createBackend(fake.transport, { mediaBase: null });
  const told: string[] = [];
  const services = createLibraryServices(backend, { notify: (t) => void told.push(t), preview: createSoundPreview(() => ({}) as never) });
  return { fake, services, told };
}

describe('the library services', () => {
  it('keeps the watch-limit notice and tells it once however often it comes', async () => {
    const s = setup();
    await settle();
    expect(s.services.notice.get()).toBeNull();
    s.fake.emit('library-notice', { sourceId: 'videos', limit: 'fs.inotify.max_user_watches', message: LIMIT });
    s.fake.emit('library-notice', { sourceId: 'music', limit: 'fs.inotify.max_user_watches', message: LIMIT });
    s.fake.emit('library-notice', null);
    expect(s.services.notice.get()).toBe(LIMIT);
    expect(s.told).toEqual([LIMIT]);
  });

  it('passes scan progress and watcher changes on by source, and nothing once stopped', async () => {
    const s = setup();
    await settle();
    const heard: string[] = [];
    s.services.onSourceChanged((id) => heard.push(id));
    s.fake.emit('library-progress', { sourceId: 'videos', found: 10, complete: false });
    s.fake.emit('library-changed', 'folder-1');
    s.fake.emit('library-changed', { not: 'an id' });
    expect(heard).toEqual(['videos', 'folder-1']);
    s.services.stop();
    s.fake.emit('library-changed', 'music');
    expect(heard).toEqual(['videos', 'folder-1']);
    expect(s.fake.unlistenCount()).toBe(3);
  });
});
