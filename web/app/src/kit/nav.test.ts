import { describe, expect, it } from 'vitest';
import { createNav, type Screen } from './nav';

type Step = ['go', Screen, string?] | ['back'];

describe('navigation store', () => {
  it.each<[string, Step[], { screen: Screen; prev: Screen; section?: string }]>([
    ['starts at home with home behind it', [], { screen: 'home', prev: 'home' }],
    ['go remembers the screen being left', [['go', 'editor']], { screen: 'editor', prev: 'home' }],
    ['go to settings carries the section', [['go', 'editor'], ['go', 'settings', 'keys']], { screen: 'settings', prev: 'editor', section: 'keys' }],
    ['leaving settings keeps the back target it had', [['go', 'editor'], ['go', 'settings'], ['go', 'posts']], { screen: 'posts', prev: 'editor' }],
    ['back after settings then posts returns to the screen before settings', [['go', 'editor'], ['go', 'settings'], ['go', 'posts'], ['back']], { screen: 'editor', prev: 'editor' }],
    ['back from settings returns to where it was opened', [['go', 'convert'], ['go', 'settings'], ['back']], { screen: 'convert', prev: 'convert' }],
    ['back with settings behind goes home', [['go', 'settings'], ['go', 'settings'], ['back']], { screen: 'home', prev: 'home' }],
    ['go without a section drops the old one', [['go', 'settings', 'account'], ['go', 'home']], { screen: 'home', prev: 'home' }],
    ['back drops the section', [['go', 'editor'], ['go', 'settings', 'keys'], ['back']], { screen: 'editor', prev: 'editor' }],
  ])('%s', (_name, steps, expected) => {
    const nav = createNav();
    for (const step of steps) {
      if (step[0] === 'go') nav.go(step[1], step[2]);
      else nav.back();
    }
    expect(nav.get()).toEqual(expected);
  });

  it('back with prev "settings" goes home', () => {
    const nav = createNav({ screen: 'posts', prev: 'settings' });
    nav.back();
    expect(nav.get().screen).toBe('home');
  });

  it('tells its listeners of each change once', () => {
    const nav = createNav();
    let heard = 0;
    const stop = nav.subscribe(() => (heard += 1));
    nav.go('editor');
    nav.back();
    stop();
    nav.go('posts');
    expect(heard).toBe(2);
  });
});
