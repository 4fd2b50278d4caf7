import { describe, expect, it } from 'vitest';
import { ENGINE_VERSION } from './index';

describe('engine package', () => {
  it('names the program version it belongs to', () => {
    expect(ENGINE_VERSION).toBe('1.4.0');
  });
});
