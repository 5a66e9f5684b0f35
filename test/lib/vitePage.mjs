// A page folder served by Vite's dev server on loopback and opened in headless Chromium from
// Debian (no download). `run(page, baseUrl)` gets the first tab; everything is torn down after it,
// whether it resolves or throws.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { createServer } from 'vite';

export async function withVitePage(root, { viewport }, run) {
  const profile = mkdtempSync(join(tmpdir(), 'velmar-chromium-'));
  const server = await createServer({
    configFile: false,
    root,
    plugins: [react()],
    logLevel: 'warn',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
    define: { __VELMAR_PROVIDER_BASE_URL__: JSON.stringify('') },
  });
  let context;
  try {
    await server.listen();
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
      viewport,
    });
    const page = context.pages()[0] ?? (await context.newPage());
    return await run(page, server.resolvedUrls.local[0]);
  } finally {
    await context?.close();
    await server.close();
    rmSync(profile, { recursive: true, force: true });
  }
}
