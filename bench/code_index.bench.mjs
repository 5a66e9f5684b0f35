// The semantic index over the host's real command channel (the test host, spoken to over its
// pipe): the walk and hash of a generated 5,000-file tree against `find … -size -205k | xargs
// sha256sum` on the same files; embeddings.json bytes per 1,000 entries; its save and load through
// the channel against writing and reading the same bytes directly; a query over 5,000 entries
// (the query's embedding from the loopback fake).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = mkdtempSync(path.join(os.tmpdir(), 'code-index-bench-'));
const entry = path.join(out, 'entry.ts');
const src = (p) => JSON.stringify(path.join(root, p));
// The page's modules read the bridge when they load, so they are imported after the host is up.
writeFileSync(
  entry,
  `import { startRealHost } from ${src('src/test/realHost.ts')};\n` +
    `export { startRealHost };\n` +
    `export const index = () => import(${src('src/codeIndex/codeIndex.ts')});\n` +
    `export const embeddings = () => import(${src('src/codeIndex/embeddings.ts')});\n`,
);
execFileSync(path.join(root, 'node_modules/.bin/esbuild'), [
  entry, '--bundle', '--splitting', '--format=esm', '--platform=node', `--outdir=${path.join(out, 'dist')}`, '--log-level=error',
  '--banner:js=globalThis.window ??= globalThis;',
]);
process.env.VELMAR_TEST_HOST ??= path.join(root, 'host/build/tests/velmar_test_host');
const bench = await import(pathToFileURL(path.join(out, 'dist/entry.js')).href);
const { startFakeProvider } = await import(pathToFileURL(path.join(root, 'test/fake-provider/server.mjs')).href);

const ROUNDS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
async function timed(fn) {
  const ms = [];
  let value;
  for (let i = 0; i < ROUNDS; i++) {
    const t = performance.now();
    value = await fn();
    ms.push(performance.now() - t);
  }
  return { ms: median(ms), value };
}

// 5,000 source files of 200 B to 8 KB in 50 folders, as a mid-sized project has.
function tree(dir) {
  for (let d = 0; d < 50; d++) {
    mkdirSync(path.join(dir, `src/m${d}`), { recursive: true });
    for (let f = 0; f < 100; f++) {
      const lines = 5 + ((d * 100 + f) % 200);
      writeFileSync(path.join(dir, `src/m${d}/file-${f}.ts`), Array.from({ length: lines }, (_, i) => `export const v${i} = ${d * f + i}; // line ${i}`).join('\n'));
    }
  }
}

// The provider's float answers carry about ten significant digits.
const vector = () => Array.from({ length: 1536 }, () => Number(((Math.random() * 2 - 1) * 0.08).toPrecision(10)));

console.log(`cpus ${os.cpus().length}, load ${os.loadavg()[0].toFixed(2)}`);
const host = await bench.startRealHost({});
const fake = await startFakeProvider();
try {
  tree(host.root);
  const index = await bench.index();
  const embeddings = await bench.embeddings();
  embeddings.configureEmbeddings({ apiKey: 'sk-bench-key-for-the-code-index', baseURL: fake.openaiBaseURL });

  const walk = await timed(() => index.collectIndexFiles(host.root));
  const sha = await timed(() =>
    spawnSync('sh', ['-c', `find "${host.root}" -type f -size -205k -print0 | xargs -0 sha256sum`], { encoding: 'utf8', maxBuffer: 1 << 28 }),
  );
  const shaCount = sha.value.stdout.split('\n').filter(Boolean).length;
  console.log('| measure | Velmar ms | reference ms | ratio |');
  console.log('|---|---|---|---|');
  console.log(`| walk + hash of ${walk.value.length} files (vs find -size -205k \\| xargs sha256sum, ${shaCount} files) | ${walk.ms.toFixed(0)} | ${sha.ms.toFixed(0)} | ${(walk.ms / sha.ms).toFixed(1)} |`);

  // Save and load of 1,000 entries, then whether the full index of 5,000 can be read back at all.
  const ci = await index.loadCodeIndex(host.root);
  const entryOf = (f) => ({ path: f.path, relPath: f.relPath, hash: f.hash, vector: vector(), preview: f.content.slice(0, 600) });
  for (const f of walk.value.slice(0, 1000)) ci.entries.set(f.path, entryOf(f));
  const save = await timed(() => index.saveCodeIndex(ci));
  const file = path.join(host.root, '.velmar/embeddings.json');
  const bytes = readFileSync(file);
  const direct = path.join(out, 'direct.json');
  const text = JSON.stringify({ version: 1, entries: Object.fromEntries(ci.entries) });
  const directSave = await timed(() => writeFileSync(direct, text));
  // A fresh load each round: loading another root first drops the in-memory index.
  const load = await timed(async () => {
    await index.loadCodeIndex(`${host.root}/src`);
    return index.loadCodeIndex(host.root);
  });
  const directLoad = await timed(() => JSON.parse(readFileSync(direct, 'utf8')));
  console.log(`| save of ${ci.entries.size} entries (${(bytes.length / 1e6).toFixed(1)} MB) through the channel vs writeFileSync of the same JSON | ${save.ms.toFixed(0)} | ${directSave.ms.toFixed(0)} | ${(save.ms / directSave.ms).toFixed(1)} |`);
  console.log(`| load of ${load.value.entries.size} entries through the channel vs readFileSync + JSON.parse | ${load.ms.toFixed(0)} | ${directLoad.ms.toFixed(0)} | ${(load.ms / directLoad.ms).toFixed(1)} |`);

  const full = await index.loadCodeIndex(host.root);
  for (const f of walk.value) full.entries.set(f.path, entryOf(f));
  await index.saveCodeIndex(full);
  const fullBytes = readFileSync(file).length;
  await index.loadCodeIndex(`${host.root}/src`);
  const reread = (await index.loadCodeIndex(host.root)).entries.size;
  for (const f of walk.value) full.entries.set(f.path, entryOf(f));
  // The query runs on the full index in memory, whether or not the file could be read back.
  const q = await index.loadCodeIndex(`${host.root}/q`);
  q.entries = full.entries;
  const query = await timed(() => index.querySemanticIndex('where are the constants exported', 8));
  const embedOnly = await timed(() => embeddings.embedTexts(['where are the constants exported']));
  console.log(`| query over ${q.entries.size} entries, k = 8 (reference: the query's embedding request alone) | ${query.ms.toFixed(1)} | ${embedOnly.ms.toFixed(1)} | ${(query.ms / embedOnly.ms).toFixed(1)} |`);
  console.log('');
  console.log(`embeddings.json: ${((bytes.length / ci.entries.size) * 1000 / 1e6).toFixed(2)} MB per 1,000 entries (vectors of ten significant digits; 600-character previews)`);
  console.log(`${full.entries.size} entries: ${(fullBytes / 1e6).toFixed(1)} MB on disk, ${reread} read back through read_file`);
} finally {
  await fake.close();
  await host.stop();
  rmSync(out, { recursive: true, force: true });
}
