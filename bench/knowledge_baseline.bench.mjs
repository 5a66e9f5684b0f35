// scanBaseline over the host's real command channel (the dispatcher and command modules of the
// test host, spoken to over its pipe) against `find … -prune` with the same 24 folder names:
// wall time and folder listings, on a 50k-file TypeScript monorepo, a copy of the system C
// headers (many folders, few matching files) and a repository with a 20 MB minified .js.
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = mkdtempSync(path.join(os.tmpdir(), 'baseline-bench-'));
const entry = path.join(out, 'entry.ts');
// The page's modules read the bridge when they load, so they are imported after the host is up.
writeFileSync(
  entry,
  `import { startRealHost } from ${JSON.stringify(path.join(root, 'src/test/realHost.ts'))};\n` +
    `export { startRealHost };\n` +
    `export const load = () => import(${JSON.stringify(path.join(root, 'src/knowledge/baseline.ts'))});\n` +
    `export const workspace = () => import(${JSON.stringify(path.join(root, 'src/workspace/useWorkspaceStore.ts'))});\n`,
);
execFileSync(path.join(root, 'node_modules/.bin/esbuild'), [
  entry, '--bundle', '--splitting', '--format=esm', '--platform=node', `--outdir=${path.join(out, 'dist')}`, '--log-level=error',
  '--banner:js=globalThis.window ??= globalThis;',
]);
process.env.VELMAR_TEST_HOST ??= path.join(root, 'host/build/tests/velmar_test_host');
const bench = await import(pathToFileURL(path.join(out, 'dist/entry.js')).href);

const SKIP = ['node_modules', '.git', '.next', '.nuxt', 'dist', 'build', 'out', 'target', '.cache', 'coverage', '.svelte-kit', '.vercel', '.turbo', '.velmar', '__pycache__', '.venv', 'venv', '.tox', '.pytest_cache', '.mypy_cache', '.ruff_cache', 'site-packages', 'egg-info', '.cargo'];
const EXT = ['ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs', 'py', 'pyi', 'rs'];

function findRun(dir) {
  const prune = SKIP.flatMap((n, i) => (i ? ['-o', '-name', n] : ['-name', n]));
  const names = EXT.flatMap((e, i) => (i ? ['-o', '-iname', `*.${e}`] : ['-iname', `*.${e}`]));
  const t = performance.now();
  const r = spawnSync('find', [dir, '-mindepth', '1', '-type', 'd', '(', ...prune, ')', '-prune', '-o', '-type', 'f', '(', ...names, ')', '-print'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const ms = performance.now() - t;
  const dirs = spawnSync('find', [dir, '-type', 'd', '(', ...prune, ')', '-prune', '-o', '-type', 'd', '-print'], { encoding: 'utf8', maxBuffer: 1 << 28 }).stdout.split('\n').filter(Boolean).length;
  return { ms, files: r.stdout.split('\n').filter(Boolean).length, dirs };
}

function monorepo(dir) {
  for (let p = 0; p < 50; p++) {
    for (let m = 0; m < 20; m++) {
      const d = path.join(dir, `packages/p${p}/src/m${m}`);
      mkdirSync(d, { recursive: true });
      for (let f = 0; f < 50; f++) writeFileSync(path.join(d, `file-${f}.ts`), `export const v${f} = ${f};\n`);
    }
    mkdirSync(path.join(dir, `packages/p${p}/node_modules/dep`), { recursive: true });
    writeFileSync(path.join(dir, `packages/p${p}/node_modules/dep/index.js`), '');
  }
}

const trees = [
  ['50k-file TypeScript monorepo', monorepo],
  ['copy of /usr/include', (dir) => cpSync('/usr/include', path.join(dir, 'include'), { recursive: true, verbatimSymlinks: true })],
  ['20 MB minified .js at the root', (dir) => {
    writeFileSync(path.join(dir, 'bundle.min.js'), `var a=${'1+'.repeat(10 * 1024 * 1024)}1;`);
    mkdirSync(path.join(dir, 'src'));
    for (let i = 0; i < 40; i++) writeFileSync(path.join(dir, `src/m${i}.ts`), `throw new Error('x${i}');\n`);
  }],
];

console.log(`cpus ${os.cpus().length}, load ${os.loadavg()[0].toFixed(2)}`);
console.log('| tree | scanBaseline ms | read_dir calls | files collected | find ms | folders find lists | files find prints | time ratio | listings ratio |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const [name, make] of trees) {
  const host = await bench.startRealHost({});
  try {
    make(host.root);
    const baseline = await bench.load();
    (await bench.workspace()).useWorkspaceStore.setState({ root: host.root });
    const f = findRun(host.root);
    baseline.resetBaselineCooldown();
    host.calls.length = 0;
    const t = performance.now();
    const result = await baseline.scanBaseline(host.root);
    const ms = performance.now() - t;
    const listings = host.calls.filter((c) => c.cmd === 'read_dir').length;
    const collected = Math.min(baseline.BASELINE_MAX_FILES, f.files);
    console.log(`| ${name} | ${ms.toFixed(0)} | ${listings} | ${collected}${result ? ` (sampled ${result.filesSampled})` : ''} | ${f.ms.toFixed(0)} | ${f.dirs} | ${f.files} | ${(ms / f.ms).toFixed(2)} | ${(listings / f.dirs).toFixed(3)} |`);
  } finally {
    await host.stop();
  }
}
rmSync(out, { recursive: true, force: true });
