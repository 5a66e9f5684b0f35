import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'packages/*/*.test.ts'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // The workbench's first render pulls in the editor and terminal; on a loaded 2-core CI
    // machine that alone can pass the default 5 s.
    testTimeout: 30_000,
  },
});
