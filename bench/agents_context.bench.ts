// The agents' context and answer readers, timed: one unresolved mention's walk and a whole
// context build on a generated 50,000-file tree through the real channel (the test host), and
// the answer readers on a 2 MB answer against JSON.parse and a plain regex pass.
//   npx vite-node bench/agents_context.bench.ts [files]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { rng } from './lib.mjs';

const FILES = Number(process.argv[2] ?? 50_000);
const ms = (t: number) => `${t.toFixed(1)} ms`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function time(fn: () => unknown, runs = 5): number {
  // One untimed run first, so the compiler's warm-up is not counted.
  fn();
  const out: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    out.push(performance.now() - t0);
  }
  return median(out);
}

async function timeAsync(fn: () => Promise<unknown>, runs = 3): Promise<number> {
  const out: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await fn();
    out.push(performance.now() - t0);
  }
  return median(out);
}

function generateTree(root: string) {
  const r = rng(20261216);
  const dirs = [{ rel: '', depth: 0 }];
  for (const special of ['node_modules', '.git', 'dist']) dirs.push({ rel: special, depth: 1 });
  for (let i = 0; dirs.length < 2500; i++) {
    const parent = dirs[Math.floor(r() * dirs.length)];
    if (parent.depth >= 8) continue;
    dirs.push({ rel: path.join(parent.rel, `d${i}`), depth: parent.depth + 1 });
  }
  for (const d of dirs) mkdirSync(path.join(root, d.rel), { recursive: true });
  for (let i = 0; i < FILES; i++) writeFileSync(path.join(root, dirs[Math.floor(r() * dirs.length)].rel, `f${i}.ts`), `export const v${i} = ${i};\n`);
  return dirs.length;
}

async function contextBench() {
  // The page's modules want a window; the bridge is installed on it by the helper.
  (globalThis as Record<string, unknown>).window = globalThis;
  const { startRealHost } = await import('../src/test/realHost');
  const base = mkdtempSync(path.join(tmpdir(), 'velmar-ctx-bench-'));
  try {
    const tree = path.join(base, 'tree');
    mkdirSync(tree);
    const t0 = performance.now();
    const dirs = generateTree(tree);
    console.log(`generated ${FILES} files in ${dirs} folders in ${ms(performance.now() - t0)}`);
    const host = await startRealHost({ openWorkspace: false });
    try {
      const root = await host.request<string>('set_workspace', { root: tree });
      const ctx = await import('../src/agents/workspaceContext');
      const { useWorkspaceStore } = await import('../src/workspace/useWorkspaceStore');
      useWorkspaceStore.setState({ root });

      const before = host.calls.length;
      const walk = await timeAsync(() => ctx.resolveMention(root, 'no/such/file.ts'));
      const trips = (host.calls.length - before) / 3;
      // The same bound for find: seven levels (root entries are level 0 of six below), the
      // skipped folders pruned, 8,000 entries.
      const findArgs = [root, '-mindepth', '1', '-maxdepth', '7', '(', '-name', 'node_modules', '-o', '-name', '.*', '-o', '-name', 'dist', ')', '-prune', '-o', '-print'];
      const find = await timeAsync(async () => {
        execFileSync('sh', ['-c', `find "$@" | head -n 8000 > /dev/null`, 'sh', ...findArgs]);
      });
      console.log('\none unresolved mention (depth 6, 8,000 entries)');
      console.log(`  page walk ${ms(walk)}, find ${ms(find)}, ratio ${(walk / find).toFixed(1)}, host round trips ${trips}`);

      const goal = 'fix a1/x.ts b2/y.ts c3/z.tsx d4/w.py e5/v.rs';
      const build = await timeAsync(() => ctx.buildWorkspaceContext(goal), 1);
      console.log(`buildWorkspaceContext with five unresolvable mentions: ${ms(build)}`);
    } finally {
      await host.stop();
    }
  } finally {
    rmSync(base, { recursive: true, force: true });
  }
}

async function readersBench() {
  const { parseJsonLoose, parsePatchFences } = await import('../src/agents/agentOutput');
  const answerOf = (bytes: number) => {
    const steps = [];
    let size = 0;
    for (let i = 0; size < bytes; i++) {
      const s = { id: `s${i}`, title: `Step ${i} {with braces}`, detail: `Say "hi" \\ then } and { ${'x'.repeat(60)}`, files: [`src/f${i}.ts`] };
      steps.push(s);
      size += JSON.stringify(s).length;
    }
    return JSON.stringify({ goal: 'g', steps });
  };
  const patchOf = (bytes: number) => {
    const parts = [];
    let size = 0;
    for (let i = 0; size < bytes; i++) {
      const block = `Step ${i} notes.\n\`\`\`velmar:update path="src/f${i}.ts"\n${'export const x = 1;\n'.repeat(20)}\`\`\`\n`;
      parts.push(block);
      size += block.length;
    }
    return parts.join('');
  };
  console.log('\nanswer readers (median of five)');
  for (const mb of [1, 2]) {
    const json = answerOf(mb * 1024 * 1024);
    const prose = `Here is the plan you asked for:\n\n${json}\n\nLet me know.`;
    const plain = time(() => JSON.parse(json));
    const whole = time(() => parseJsonLoose(json));
    const tail = time(() => parseJsonLoose(prose));
    const patch = patchOf(mb * 1024 * 1024);
    const regex = time(() => [...patch.matchAll(/```velmar:(create|update|delete|rename)([^\n]*)\n([\s\S]*?)```/g)].length);
    const fences = time(() => parsePatchFences({ text: patch, origin: 'openai', conversationId: 'c' }));
    console.log(
      `  ${mb} MB: JSON.parse ${ms(plain)}; parseJsonLoose whole ${ms(whole)} (×${(whole / plain).toFixed(1)}), in prose ${ms(tail)} (×${(tail / plain).toFixed(1)}); regex pass ${ms(regex)}; parsePatchFences ${ms(fences)} (×${(fences / regex).toFixed(1)})`,
    );
  }
  // A block whose every line ends in backticks (a doc comment's examples): each line could be a glued
  // closing fence, so a reader that looks ahead from each one would be quadratic.
  for (const lines of [5_000, 50_000]) {
    const text = `\`\`\`velmar:update path="a.d.ts"\n${' * ```\n'.repeat(lines)}\`\`\`\n`;
    const glued = time(() => parsePatchFences({ text, origin: 'openai', conversationId: 'c' }));
    console.log(`  ${lines} lines ending in backticks (${(text.length / 1024).toFixed(0)} KB): parsePatchFences ${ms(glued)}`);
  }
  // Blocks glued to their last line, each judged up to the next opening; and openings that never close.
  for (const blocks of [2_000, 20_000]) {
    const glued = Array.from({ length: blocks }, (_, i) => `Notes ${i}.\n\`\`\`velmar:update path="f${i}.ts"\nexport const x = ${i};\`\`\`\n`).join('');
    const unclosed = Array.from({ length: blocks }, (_, i) => `\`\`\`\`velmar:update path="f${i}.ts"\nexport const x = ${i};\n`).join('');
    const g = time(() => parsePatchFences({ text: glued, origin: 'openai', conversationId: 'c' }));
    const u = time(() => parsePatchFences({ text: unclosed, origin: 'openai', conversationId: 'c' }));
    console.log(`  ${blocks} glued blocks ${ms(g)}; ${blocks} openings that never close ${ms(u)}`);
  }
}

await readersBench();
await contextBench();
