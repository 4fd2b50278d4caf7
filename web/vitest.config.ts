import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['engine/src/**/*.test.ts', 'app/src/**/*.test.{ts,tsx}', 'app/stickers/**/*.test.ts', 'mcp/src/**/*.test.ts'],
    // A guard against a test that hangs, not a speed goal: the tests that run ffmpeg or a million
    // cues take seconds on a quiet machine and several times that on a loaded two-core one.
    testTimeout: 120000,
    hookTimeout: 120000,
  },
});
