import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['engine/src/**/*.test.ts', 'app/src/**/*.test.{ts,tsx}', 'app/stickers/**/*.test.ts', 'mcp/src/**/*.test.ts'],
    // A guard against a hang, not a speed check: a loaded two-core machine runs jsdom slowly.
    testTimeout: 60000,
  },
});
