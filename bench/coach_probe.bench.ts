// Opening the Coach on a large repository: the project probe that each opening starts (five host
// checks in parallel, git status the heaviest), through the real channel (the display-less test
// host, host/build/tests/velmar_test_host), against `git status --porcelain=v2 -uall` alone on the
// same repository, laid out as in git_bench.cpp with ten changed and ten new files.
//   npx vite-node bench/coach_probe.bench.ts [files] [runs]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const FILES = Number(process.argv[2] ?? 50_000);
const RUNS = Number(process.argv[3] ?? 7);
const ms = (t: number) => `${t.toFixed(1)} ms`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function timeAsync(fn: () => Promise<unknown>): Promise<number> {
  await fn();
  const out: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await fn();
    out.push(performance.now() - t0);
  }
  return median(out);
}

(globalThis as Record<string, unknown>).window = globalThis;
const base = mkdtempSync(path.join(tmpdir(), 'velmar-coach-bench-'));
try {
  const repo = path.join(base, 'repo');
  for (let i = 0; i < FILES; i++) {
    const dir = path.join(repo, `m${Math.floor(i / 1000)}`, `d${Math.floor(i / 100) % 10}`);
    if (i % 100 === 0) mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, `f${i % 100}.txt`), `file ${i}\nsome content\n`);
  }
  const git = (...args: string[]) => execFileSync('git', ['-c', 'user.name=b', '-c', 'user.email=b@x', ...args], { cwd: repo, maxBuffer: 1 << 28 });
  git('-c', 'init.defaultBranch=main', 'init', '-q');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  for (let i = 0; i < 10; i++) {
    writeFileSync(path.join(repo, `m${i}`, 'd0', 'f1.txt'), `changed ${i}\n`);
    writeFileSync(path.join(repo, `m${i}`, `new${i}.txt`), 'new\n');
  }

  const { startRealHost } = await import('../src/test/realHost');
  const host = await startRealHost({ openWorkspace: false });
  try {
    const root = await host.request<string>('set_workspace', { root: repo });
    (await import('../src/workspace/useWorkspaceStore')).useWorkspaceStore.setState({ root });
    const { probeProjectState } = await import('../src/coach/probe');
    const state = await probeProjectState();
    if (!state.hasUncommittedChanges || state.isGreenfield) throw new Error(`unexpected probe answer ${JSON.stringify(state)}`);
    const probe = await timeAsync(() => probeProjectState());
    const cli = await timeAsync(async () => void git('status', '--porcelain=v2', '-uall'));
    console.log(`Coach probe on ${FILES} files (${RUNS} runs, median)`);
    console.log(`  probeProjectState ${ms(probe)}, git status --porcelain=v2 -uall ${ms(cli)}, ratio ${(probe / cli).toFixed(2)}`);
  } finally {
    await host.stop();
  }
} finally {
  rmSync(base, { recursive: true, force: true });
}
