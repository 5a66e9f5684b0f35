// The Prisma importer on a generated 500-model schema against the schema engine's own get_dmmf on
// the same text (a ratio, so the machine's speed cancels out). Node only, no window.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = mkdtempSync(path.join(os.tmpdir(), 'knowledge-bench-'));
const entry = path.join(out, 'entry.ts');
writeFileSync(
  entry,
  `export { parsePrismaSchema } from ${JSON.stringify(path.join(root, 'src/knowledge/importers/prisma.ts'))};\n` +
    `export { prismaMany } from ${JSON.stringify(path.join(root, 'src/knowledge/importers/fixtures.ts'))};\n`,
);
const bundle = path.join(out, 'prisma.mjs');
execFileSync(path.join(root, 'node_modules/.bin/esbuild'), [entry, '--bundle', '--format=esm', '--platform=node', `--outfile=${bundle}`, '--log-level=error']);
const { parsePrismaSchema, prismaMany } = await import(pathToFileURL(bundle).href);
const { get_dmmf } = createRequire(import.meta.url)(path.join(root, 'node_modules/@prisma/prisma-schema-wasm'));

const text = prismaMany(500);
const params = JSON.stringify({ prismaSchema: [['schema.prisma', text]], noColor: true });

function median(fn, runs = 7) {
  fn();
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    fn();
    times.push(performance.now() - t);
  }
  return times.sort((a, b) => a - b)[Math.floor(runs / 2)];
}

const ours = median(() => parsePrismaSchema(text));
const engine = median(() => JSON.parse(get_dmmf(params)));
const models = parsePrismaSchema(text).entities.length;
console.log(`cpus ${os.cpus().length}, load ${os.loadavg()[0].toFixed(2)}`);
console.log(`schema: ${models} models, ${text.length} chars`);
console.log('| what | median ms | ratio to get_dmmf |');
console.log('|---|---|---|');
console.log(`| importPrismaSchema parser | ${ours.toFixed(1)} | ${(ours / engine).toFixed(2)} |`);
console.log(`| get_dmmf (schema engine, wasm) | ${engine.toFixed(1)} | 1.00 |`);
rmSync(out, { recursive: true, force: true });
