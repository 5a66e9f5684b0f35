// A small React project served by the real Vite dev server with the canvas plugin, for the
// acceptance-run benchmark; the IDE's own installed packages stand in for the project's.
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, realpath, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { freePort } from '../e2e/lib/canvas.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

/** Writes the project (`files`: relative path to text), starts `vite` on a free port; resolves when it serves. */
export async function serveCanvasProject(files) {
  const root = await realpath(await mkdtemp(path.join(tmpdir(), 'velmar-bench-canvas-')));
  await symlink(path.join(repo, 'node_modules'), path.join(root, 'node_modules'));
  const plugin = path.join(repo, 'packages/velmar-canvas-vite/index.js');
  const all = {
    'package.json': JSON.stringify({ name: 'bench', private: true, type: 'module' }),
    'vite.config.js': `import react from '@vitejs/plugin-react';\nimport velmarCanvas from ${JSON.stringify(plugin)};\nexport default { cacheDir: '.vite-cache', logLevel: 'error', plugins: [velmarCanvas(), react()] };\n`,
    ...files,
  };
  for (const [rel, text] of Object.entries(all)) {
    await mkdir(path.dirname(path.join(root, rel)), { recursive: true });
    await writeFile(path.join(root, rel), text);
  }
  const port = await freePort();
  const vite = spawn(path.join(root, 'node_modules/.bin/vite'), ['--port', String(port), '--strictPort'], { cwd: root, stdio: 'ignore' });
  const url = `http://localhost:${port}/`;
  for (const until = Date.now() + 60000; ; ) {
    try {
      if ((await fetch(url)).ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > until) throw new Error(`vite did not serve ${url}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  return {
    root,
    url,
    async stop() {
      vite.kill('SIGTERM');
      await rm(root, { recursive: true, force: true });
    },
  };
}
