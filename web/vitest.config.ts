import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['engine/src/**/*.test.ts', 'app/src/**/*.test.{ts,tsx}', 'app/stickers/**/*.test.ts', 'mcp/src/**/*.test.ts'],
    testTimeout: 20000,
  },
});
