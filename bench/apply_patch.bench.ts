// applyPatch of 100 updates through the real test host on a generated repository of 50,000
// files (the layout of bench/git_bench.cpp), against the git CLI's checkpoint pipeline plus a
// shell loop that writes the same 100 files. Needs host/build/tests/velmar_test_host:
//   npx vite-node bench/apply_patch.bench.ts [files] [runs]
import { execFileSync, execSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';

const args = process.argv.slice(2).filter((a) => a !== '--');
const fileCount = Number(args[0] ?? 50_000);
const runs = Number(args[1] ?? 5);
(globalThis as { window?: unknown }).window = globalThis;

const { startRealHost } = await import('../src/test/realHost');
const host = await startRealHost({ files: {} });
try {
  const root = host.root;
  console.log(`cpus ${cpus().length}, load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`generating ${fileCount} files in ${root}`);
  const pathOf = (i: number) => `m${Math.floor(i / 1000)}/d${Math.floor(i / 100) % 10}/f${i % 100}.txt`;
  for (let i = 0; i < fileCount; i++) {
    if (i % 100 === 0) mkdirSync(join(root, pathOf(i), '..'), { recursive: true });
    writeFileSync(join(root, pathOf(i)), `file ${i}\nsome content\n`);
  }
  const sh = (cmd: string) => execSync(cmd, { cwd: root, stdio: ['ignore', 'ignore', 'inherit'], shell: '/bin/bash' });
  sh('git -c init.defaultBranch=main init -q && git config user.name b && git config user.email b@x && git config gc.auto 0 && git add -A && git commit -q -m base');

  const { applyPatch } = await import('../src/patch/applier');
  const { useWorkspaceStore } = await import('../src/workspace/useWorkspaceStore');
  useWorkspaceStore.setState({ root });

  const targets = Array.from({ length: 100 }, (_, k) => pathOf((k * 487) % fileCount));
  const patchFor = (round: number) => ({
    id: `bench${round}`,
    conversationId: 'bench',
    origin: 'manual',
    ops: targets.map((path) => ({ kind: 'update' as const, path, content: `round ${round}\n${path}\n` })),
  });
  const cli = [
    'cp .git/index .git/bench-index && export GIT_INDEX_FILE=.git/bench-index && git add -A && t=$(git write-tree) &&',
    'c=$(echo cp | git commit-tree $t -p HEAD) && git update-ref refs/bench/cp/$(cat /proc/sys/kernel/random/uuid) $c && rm .git/bench-index &&',
    'unset GIT_INDEX_FILE && for f in', ...targets, '; do printf "cli %s\\n" "$f" > "$f.tmp" && mv "$f.tmp" "$f"; done',
  ].join(' ');

  // Warm both sides first.
  await applyPatch(patchFor(0) as never);
  sh(cli);
  const time = async (fn: () => unknown) => {
    const t = performance.now();
    await fn();
    return performance.now() - t;
  };
  const ours: number[] = [];
  const theirs: number[] = [];
  for (let r = 1; r <= runs; r++) {
    ours.push(await time(() => applyPatch(patchFor(r) as never)));
    theirs.push(await time(() => sh(cli)));
  }
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const refs = execFileSync('git', ['for-each-ref', '--format=x', 'refs/velmar/cp/'], { cwd: root, encoding: 'utf8' }).trim().split('\n').length;
  console.log('what | median ms');
  console.log(`applyPatch, 100 updates | ${median(ours).toFixed(0)}`);
  console.log(`git CLI checkpoint + shell loop | ${median(theirs).toFixed(0)}`);
  console.log(`ratio | ${(median(ours) / median(theirs)).toFixed(2)}`);
  console.log(`checkpoints taken by applyPatch: ${refs} (expected ${runs + 1})`);
} finally {
  await host.stop();
}
