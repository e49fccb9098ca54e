import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: { include: ['bench/**/*.measure.ts'], environment: 'node', testTimeout: 180_000 },
});
