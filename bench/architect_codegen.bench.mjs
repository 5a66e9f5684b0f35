// The five schema generators and dependencyOrder on 300 entities and 600 relationships, each
// against JSON.stringify of the same document (a ratio, so the machine's speed cancels out).
// Runs in node: the generators are pure functions, bundled here from the UI's source.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = mkdtempSync(path.join(os.tmpdir(), 'architect-bench-'));
const bundle = path.join(out, 'generators.mjs');
execFileSync(path.join(root, 'node_modules/.bin/esbuild'), [
  path.join(root, 'src/architect/schemaGenerators.ts'),
  '--bundle',
  '--format=esm',
  '--platform=node',
  `--outfile=${bundle}`,
  '--log-level=error',
]);
const gen = await import(pathToFileURL(bundle).href);

const TYPES = ['string', 'text', 'int', 'float', 'boolean', 'datetime', 'json', 'uuid'];
const KINDS = ['one_to_one', 'one_to_many', 'many_to_many'];
let seed = 42;
const rand = (n) => {
  seed = (seed * 1103515245 + 12345) % 2 ** 31;
  return seed % n;
};
const schema = Array.from({ length: 300 }, (_, i) => ({
  id: `ent_${i}`,
  name: `Entity${i}`,
  fields: [
    { id: `f${i}_id`, name: 'id', type: 'uuid', nullable: false, primary: true, unique: true },
    ...Array.from({ length: 6 }, (_, j) => ({ id: `f${i}_${j}`, name: `field${j}`, type: TYPES[rand(8)], nullable: !!rand(2), primary: false, unique: !rand(5) })),
  ],
  position: { x: i * 10, y: i * 5 },
}));
const schemaEdges = Array.from({ length: 600 }, (_, i) => ({ id: `rel_${i}`, source: `ent_${rand(300)}`, target: `ent_${rand(300)}`, kind: KINDS[rand(3)] }));
const doc = { version: 1, stack: [], stackEdges: [], schema, schemaEdges, notes: 'Bench.', updatedAt: 0 };

function time(fn, minMs = 300) {
  fn();
  let runs = 0;
  const start = performance.now();
  while (performance.now() - start < minMs) {
    fn();
    runs++;
  }
  return (performance.now() - start) / runs;
}

console.log(`cpus ${os.cpus().length}, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
const base = time(() => JSON.stringify(doc, null, 2));
console.log(`JSON.stringify            ${base.toFixed(3)} ms  (1.0×)`);
const cases = [
  ['dependencyOrder', () => gen.dependencyOrder(schema, schemaEdges)],
  ...gen.SCHEMA_FORMATS.map((f) => [f, () => gen.generateSchemaFile(f, doc)]),
];
for (const [name, fn] of cases) {
  const ms = time(fn);
  console.log(`${name.padEnd(25)} ${ms.toFixed(3)} ms  (${(ms / base).toFixed(1)}×)`);
}
rmSync(out, { recursive: true, force: true });
