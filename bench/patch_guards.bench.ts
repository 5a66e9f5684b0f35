// The patch guards against plain tools on the same texts, run with vite-node:
//   npx vite-node bench/patch_guards.bench.ts
// - the regeneration guard on 5,000-line pairs with 1% and 50% of the lines changed (and, as its
//   worst case, every line re-indented), against
//   `git diff --no-index --numstat --minimal` on the same pair: time and peak memory, as ratios;
// - the deletion, grounding and stub guards on a 1 MB update (ordinary code and inputs built to
//   make the patterns backtrack), against one plain line split of the same two texts.
// Peak memory is the growth of the process's maximum resident set while one call runs, measured
// in a fresh child process for each side (git's through python's getrusage of its child).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';

type Files = Record<string, string>;
const files: Files = {};
(globalThis as { window?: unknown }).window = {
  __VELMAR__: {
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      const path = String(args?.path);
      if (cmd === 'read_file' && Object.hasOwn(files, path)) return files[path];
      throw 'No such file or directory (os error 2)';
    },
    subscribe: () => () => {},
  },
};

const line = (i: number, variant = '') => `  const value${i} = compute(${i}, "${variant}item ${i % 97}");`;
/** A share of 0 re-indents every line instead: the guard's worst case, all noise and no change. */
function pair(lines: number, changedShare: number): [string, string] {
  const before: string[] = [];
  const after: string[] = [];
  const step = changedShare > 0 ? Math.round(1 / changedShare) : 0;
  for (let i = 0; i < lines; i++) {
    before.push(line(i));
    after.push(step === 0 ? `  ${line(i)}` : i % step === 0 ? line(i, 'changed ') : line(i));
  }
  return [`${before.join('\n')}\n`, `${after.join('\n')}\n`];
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
function timeMs(runs: number, fn: () => unknown): number {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    fn();
    times.push(performance.now() - t);
  }
  return median(times);
}
async function timeMsAsync(runs: number, fn: () => Promise<unknown>): Promise<number> {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    await fn();
    times.push(performance.now() - t);
  }
  return median(times);
}
const patchOf = (op: Record<string, unknown>) => ({ id: 'b', conversationId: 'b', origin: 'manual', ops: [op] }) as never;

async function childPeak(mode: string, share: string): Promise<number> {
  const out = execFileSync(process.execPath, [join(import.meta.dirname, '../node_modules/vite-node/vite-node.mjs'), import.meta.filename, '--', mode, share], {
    encoding: 'utf8',
  });
  return Number(/peak-kb (\d+)/.exec(out)?.[1] ?? NaN);
}

const args = process.argv.slice(2).filter((a) => a !== '--');
if (args[0] === 'peak-regen') {
  const [a, b] = pair(5000, Number(args[1]));
  files['f.ts'] = a;
  const { runRegenGuard } = await import('../src/patch/regenGuard');
  const before = process.resourceUsage().maxRSS;
  await runRegenGuard(patchOf({ kind: 'update', path: 'f.ts', content: b }));
  console.log(`peak-kb ${process.resourceUsage().maxRSS - before}`);
  process.exit(0);
}

const dir = mkdtempSync(join(tmpdir(), 'velmar-guard-bench-'));
try {
  console.log(`cpus ${cpus().length}, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const { runRegenGuard } = await import('../src/patch/regenGuard');
  const { lineDiffCounts } = await import('../src/patch/lineDiff');
  const { runDeletionGuard } = await import('../src/patch/deletionGuard');
  const { runGroundingGuard } = await import('../src/patch/groundingGuard');
  const { runStubGuard } = await import('../src/patch/stubGuard');

  console.log('\nregeneration guard, 5,000-line pairs, against git diff --no-index --numstat --minimal');
  console.log('changed | guard ms | git ms | time ratio | guard peak KB | git peak KB | memory ratio');
  for (const share of [0.01, 0.5, 0]) {
    const [a, b] = pair(5000, share);
    files['f.ts'] = a;
    writeFileSync(join(dir, 'a'), a);
    writeFileSync(join(dir, 'b'), b);
    const op = { kind: 'update', path: 'f.ts', content: b };
    await runRegenGuard(patchOf(op));
    const ours = await timeMsAsync(7, () => runRegenGuard(patchOf(op)));
    const gitArgs = ['diff', '--no-index', '--numstat', '--minimal', 'a', 'b'];
    const git = timeMs(7, () => spawnSync('git', gitArgs, { cwd: dir }));
    const oursPeak = await childPeak('peak-regen', String(share));
    const gitPeak = Number(
      execFileSync(
        'python3',
        ['-c', 'import resource,subprocess,sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)', 'git', ...gitArgs],
        { cwd: dir, encoding: 'utf8' },
      ).trim(),
    );
    console.log(
      `${share === 0 ? 'all re-indented' : `${(share * 100).toFixed(0)}%`} | ${ours.toFixed(1).padStart(8)} | ${git.toFixed(1).padStart(6)} | ${(ours / git).toFixed(2).padStart(10)} | ${String(oursPeak).padStart(13)} | ${String(gitPeak).padStart(11)} | ${(oursPeak / gitPeak).toFixed(2)}`,
    );
  }

  console.log('\nthe exact line diff alone (no early stop), same pairs');
  for (const share of [0.01, 0.5, 0]) {
    const [a, b] = pair(5000, share);
    const ms = timeMs(5, () => lineDiffCounts(a.split('\n'), b.split('\n')));
    console.log(`${share === 0 ? 'all re-indented' : `${(share * 100).toFixed(0)}%`} | ${ms.toFixed(1)} ms`);
  }

  console.log('\ndeletion, grounding and stub guards on a 1 MB update, against one line split of both texts');
  console.log('input | split ms | deletion ms (×) | grounding ms (×) | stub ms (×)');
  const MB = 1 << 20;
  const fill = (unit: string) => unit.repeat(Math.ceil(MB / unit.length)).slice(0, MB);
  const INPUTS: [string, string, string][] = [
    ['ordinary code', fill('export function f(x: number) {\n  return <div className="row">{x}</div>;\n}\n'), fill('export const g = (y: string) => y.trim();\n// a note\n')],
    ['one long line of blanks', ` ${' '.repeat(MB - 2)}x`, `//${' '.repeat(MB - 3)}x`],
    ['markers without ends', fill('// TODO '), fill('/* FIXME ')],
    ['handlers without bodies', fill('const onSubmit = async ('), fill('onSave = () => {')],
    ['labels without braces', fill(' Event at '), fill('"Item {x')],
    ['returns without values', fill('return ('), fill('return <')],
    ['export after export', fill('export '), fill('export { a, ')],
  ];
  const goal = "change 'Event' to 'Entry' and rename `onSubmit` to `submit`";
  for (const [name, before, after] of INPUTS) {
    files['big.tsx'] = before;
    const op = { kind: 'update', path: 'big.tsx', content: after };
    const split = timeMs(5, () => [before.split('\n'), after.split('\n')]);
    const del = await timeMsAsync(3, () => runDeletionGuard(patchOf(op)));
    const gr = await timeMsAsync(3, () => runGroundingGuard(patchOf(op), goal));
    const st = await timeMsAsync(3, () => runStubGuard(patchOf(op)));
    const x = (t: number) => `${t.toFixed(1)} (${(t / Math.max(split, 0.01)).toFixed(0)}×)`;
    console.log(`${name} | ${split.toFixed(2)} | ${x(del)} | ${x(gr)} | ${x(st)}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
