import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['engine/src/**/*.test.ts', 'app/src/**/*.test.{ts,tsx}'],
    testTimeout: 20000,
  },
});
