import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig(({ mode }) => ({
  plugins: [react()],
  // The host loads the development server at this fixed address.
  server: { port: 1420, strictPort: true },
  clearScreen: false,
  define: {
    // Points the AI adapters at a loopback fake provider. Only non-release builds
    // (`vite build --mode e2e`) take it from the environment; a release build never has one.
    __VELMAR_PROVIDER_BASE_URL__: JSON.stringify(
      mode === 'production' ? '' : (process.env.VELMAR_PROVIDER_BASE_URL ?? ''),
    ),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The start-up bundle, plus chunks loaded on first use: Monaco with its language modules and
    // workers, xterm, the two AI client libraries.
    chunkSizeWarningLimit: 8192,
  },
}));
