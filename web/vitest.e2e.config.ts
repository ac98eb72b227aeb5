import { defineConfig } from 'vitest/config';

// End-to-end tests: the built binary, headless Chromium and local fakes.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
