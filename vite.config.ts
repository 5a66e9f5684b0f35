import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  // The host loads the development server at this fixed address.
  server: { port: 1420, strictPort: true },
  clearScreen: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The whole UI ships as one bundle plus Monaco's on-demand language modules.
    chunkSizeWarningLimit: 8192,
  },
});
