// The source-control view in the real window on a repository of 50,000 files with 1,000 changed
// entries: the view's load (switching to it until its rows are on screen) against
// `git status --porcelain=v2 -uall` (ratio), and the editor's `read_file` latency during a 30 s
// burst of writes with the view open against the view closed (ratio of the medians).
// Run: bench/run.sh source_control
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, quit, waitFor } from '../e2e/lib/app.mjs';
import { longScripts, machineLine, median, ms, openFolder, pause, percentile, table } from './lib.mjs';

const FILES = 50_000;
const MODIFIED = 500;
const UNTRACKED = 500;
const BURST_MS = Number(process.env.VELMAR_BENCH_BURST_MS ?? 30_000);
const ROUNDS = 3;

const ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', GIT_AUTHOR_NAME: 'Bench', GIT_AUTHOR_EMAIL: 'b@example.invalid', GIT_COMMITTER_NAME: 'Bench', GIT_COMMITTER_EMAIL: 'b@example.invalid' };
const git = (cwd, args) => execFileSync('git', args, { cwd, env: ENV, encoding: 'utf8', maxBuffer: 1 << 28 });
const rel = (i) => `pkg${i % 100}/mod${Math.floor(i / 100) % 50}/file${i}.ts`;

function makeRepo() {
  const root = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-bench-scm-')));
  git(root, ['init', '-q', '-b', 'main']);
  writeFileSync(path.join(root, '.gitignore'), '.velmar/\n');
  for (let i = 0; i < FILES; i++) {
    const p = path.join(root, rel(i));
    if (i < 5000) mkdirSync(path.dirname(p), { recursive: true });
    writeFileSync(p, `export const v${i} = ${i};\n`);
  }
  git(root, ['add', '-A']);
  // Packed, as a cloned repository is: committing 50,000 loose objects would start git's
  // detached auto-gc, whose writes under .git/ the watcher reports while the rounds run.
  git(root, ['-c', 'gc.auto=0', 'commit', '-q', '-m', 'base']);
  git(root, ['gc', '-q']);
  for (let i = 0; i < MODIFIED; i++) writeFileSync(path.join(root, rel(i * 97)), `export const v = 'changed';\n`);
  mkdirSync(path.join(root, 'fresh'), { recursive: true });
  for (let i = 0; i < UNTRACKED; i++) writeFileSync(path.join(root, `fresh/new${i}.ts`), `export const n = ${i};\n`);
  writeFileSync(path.join(root, 'editor.ts'), 'x'.repeat(64 * 1024));
  return root;
}

const navigate = (driver, view) =>
  driver.executeScript((v) => window.dispatchEvent(new CustomEvent('velmar:navigate', { detail: { view: v } })), view);

/** `read_file` round trips from the page, one after another, while the node side writes files. */
async function readLatencies(driver, root) {
  let writing = true;
  let writes = 0;
  const writer = (async () => {
    while (writing) {
      for (let i = 0; i < 20; i++) writeFileSync(path.join(root, `fresh/new${(writes + i) % UNTRACKED}.ts`), `export const n = ${writes + i};\n`);
      writes += 20;
      await pause(25);
    }
  })();
  const times = await driver.executeAsyncScript(
    (file, burstMs, done) => {
      const out = [];
      const until = performance.now() + burstMs;
      const step = () => {
        if (performance.now() > until) return done(out);
        const t0 = performance.now();
        window.__VELMAR__.invoke('read_file', { path: file }).then(() => {
          out.push(performance.now() - t0);
          setTimeout(step, 20);
        });
      };
      step();
    },
    path.join(root, 'editor.ts'),
    BURST_MS,
  );
  writing = false;
  await writer;
  return { times, writes };
}

test('source control', { timeout: 30 * 60 * 1000 }, async () => {
  console.log(machineLine());
  const root = makeRepo();
  const expected = MODIFIED + UNTRACKED + 1;
  const driver = await launch();
  try {
    await longScripts(driver);
    await driver.executeScript((r) => {
      localStorage.setItem(`velmar:standards-banner-dismissed:${r}`, '1');
      window.__velmarAutomation.settings.getState().markWorkspaceOnboarded(r);
    }, root);
    await openFolder(driver, root);
    await pause(2000);

    const load = [];
    const cli = [];
    for (let round = 0; round < ROUNDS; round++) {
      await navigate(driver, 'explorer');
      await pause(500);
      const t = await driver.executeAsyncScript((n, done) => {
        const t0 = performance.now();
        window.dispatchEvent(new CustomEvent('velmar:navigate', { detail: { view: 'git' } }));
        const check = () => {
          // The list renders only the rows on screen: loaded is the section's count right and its first rows there.
          const section = document.querySelector('section[aria-label="Changes"]');
          const count = section?.querySelector('span.font-normal')?.textContent;
          if (count === String(n) && section.querySelector('[data-testid="scm-row"]')) requestAnimationFrame(() => done(performance.now() - t0));
          else setTimeout(check, 2);
        };
        check();
      }, expected);
      load.push(t);
      const t0 = performance.now();
      const lines = git(root, ['status', '--porcelain=v2', '-uall']).split('\n').filter(Boolean).length;
      cli.push(performance.now() - t0);
      if (lines !== expected) throw new Error(`git status lists ${lines} entries, the view ${expected}`);
    }

    // The host's share of the load: the status command alone, from the page.
    const host = [];
    for (let i = 0; i < ROUNDS; i++) {
      host.push(await driver.executeAsyncScript((done) => {
        const t0 = performance.now();
        window.__VELMAR__.invoke('git_status', {}).then(() => done(performance.now() - t0));
      }));
    }

    await navigate(driver, 'git');
    await pause(1000);
    const open = await readLatencies(driver, root);
    await navigate(driver, 'explorer');
    await pause(1000);
    const closed = await readLatencies(driver, root);

    console.log(
      table([
        ['measure', 'median', 'p95', 'runs / samples'],
        [`view load, ${expected} entries of ${FILES} files`, ms(median(load)), '', load.map((v) => v.toFixed(0)).join(' ')],
        ['git status --porcelain=v2 -uall', ms(median(cli)), '', cli.map((v) => v.toFixed(0)).join(' ')],
        ['ratio view / git', (median(load) / median(cli)).toFixed(2), '', ''],
        ['  of which the git_status command alone', ms(median(host)), '', host.map((v) => v.toFixed(0)).join(' ')],
        [`read_file p50, ${BURST_MS / 1000} s write burst, view open`, ms(median(open.times)), ms(percentile(open.times, 95)), `${open.times.length} reads, ${open.writes} writes`],
        ['read_file p50, same burst, view closed', ms(median(closed.times)), ms(percentile(closed.times, 95)), `${closed.times.length} reads, ${closed.writes} writes`],
        ['ratio open / closed (p50)', (median(open.times) / median(closed.times)).toFixed(2), '', ''],
      ]),
    );
  } finally {
    await quit(driver);
    // The host may still be writing the index as it goes.
    rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
});
