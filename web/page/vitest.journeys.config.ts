import { defineConfig } from 'vitest/config';

// Browser journeys: chromium over the built page; one file at a time, each journey has its own browser.
export default defineConfig({
  test: {
    include: ['journeys/**/*.journey.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
