import { defineConfig } from 'vitest/config';

// Browser journeys: chromium over the built page; one file at a time, each journey has its own browser.
export default defineConfig({
  test: {
    include: ['journeys/**/*.journey.ts'],
    environment: 'node',
    // Under a full test run a journey that takes seconds on a quiet machine has taken over a minute.
    testTimeout: 150_000,
    hookTimeout: 150_000,
    // A page's answer to an action is load-bound: on a busy machine it takes seconds, not the
    // default second. A passing poll ends as soon as it holds.
    expect: { poll: { timeout: 15_000 } },
    fileParallelism: false,
  },
});
