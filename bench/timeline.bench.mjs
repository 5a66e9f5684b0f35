// The Time Machine's timeline in the real window on 200 checkpoints, one of which lists 20,000
// untracked paths: a burst of file events to the re-rendered list, against the git CLI listing
// the same references with their changed paths in one run (ratio); and expanding the big entry.
// Run: bench/run.sh timeline
import { test } from 'node:test';
import { execFileSync, spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, quit, waitFor } from '../e2e/lib/app.mjs';
import { longScripts, machineLine, median, ms, openFolder, pause, table } from './lib.mjs';

const CHECKPOINTS = 200;
const BIG_PATHS = 20_000;
const BURST_FILES = 50;
const ROUNDS = 5;

const ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', GIT_AUTHOR_NAME: 'Bench', GIT_AUTHOR_EMAIL: 'b@example.invalid', GIT_COMMITTER_NAME: 'Bench', GIT_COMMITTER_EMAIL: 'b@example.invalid' };
const git = (cwd, args, input, env = {}) => execFileSync('git', args, { cwd, env: { ...ENV, ...env }, input, encoding: 'utf8', maxBuffer: 1 << 28 });

/** A tree of HEAD's files plus `extra` paths, all pointing at one blob, built in a scratch index. */
function treeWith(root, extra, blob) {
  const index = path.join(root, '.git', `bench-index-${randomUUID()}`);
  const env = { GIT_INDEX_FILE: index };
  git(root, ['read-tree', 'HEAD'], undefined, env);
  git(root, ['update-index', '--index-info'], extra.map((p) => `100644 ${blob}\t${p}`).join('\n') + '\n', env);
  const tree = git(root, ['write-tree'], undefined, env).trim();
  rmSync(index, { force: true });
  return tree;
}

function makeRepo() {
  const root = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-bench-timeline-')));
  git(root, ['init', '-q', '-b', 'main']);
  writeFileSync(path.join(root, '.gitignore'), '.velmar/\n');
  for (let i = 0; i < 20; i++) writeFileSync(path.join(root, `f${i}.ts`), `export const f${i} = ${i};\n`);
  git(root, ['add', '-A']);
  git(root, ['commit', '-q', '-m', 'base']);
  const blob = git(root, ['hash-object', '-w', '--stdin'], 'changed\n').trim();
  const small = treeWith(root, ['f1.ts', 'f2.ts', 'src/new.ts'], blob);
  const big = treeWith(root, Array.from({ length: BIG_PATHS }, (_, i) => `node_modules/pkg${i % 200}/file${i}.js`), blob);
  const now = Math.floor(Date.now() / 1000);
  const refs = [];
  for (let i = 0; i < CHECKPOINTS; i++) {
    const tree = i === CHECKPOINTS / 2 ? big : small;
    const date = `@${now - (CHECKPOINTS - i) * 60} +0000`;
    const sha = git(root, ['commit-tree', tree, '-p', 'HEAD', '-m', `velmar checkpoint: step ${i}`], undefined, { GIT_COMMITTER_DATE: date, GIT_AUTHOR_DATE: date }).trim();
    refs.push(`update refs/velmar/cp/${randomUUID()} ${sha}`);
  }
  git(root, ['update-ref', '--stdin'], refs.join('\n') + '\n');
  return root;
}

/** The CLI's listing: the references, then each one's changed paths, one process per reference. */
function cliListing(root) {
  const t0 = performance.now();
  const refs = git(root, ['for-each-ref', '--format=%(refname)', 'refs/velmar/cp']).split('\n').filter(Boolean);
  let paths = 0;
  for (const ref of refs) {
    const out = spawnSync('git', ['diff-tree', '-r', '--name-only', '--no-commit-id', ref], { cwd: root, env: ENV, encoding: 'utf8', maxBuffer: 1 << 28 });
    paths += out.stdout.split('\n').filter(Boolean).length;
  }
  return { ms: performance.now() - t0, refs: refs.length, paths };
}

test('timeline', { timeout: 20 * 60 * 1000 }, async () => {
  console.log(machineLine());
  const root = makeRepo();
  const driver = await launch();
  try {
    await longScripts(driver);
    await driver.executeScript((r) => {
      localStorage.setItem(`velmar:standards-banner-dismissed:${r}`, '1');
      window.__velmarAutomation.settings.getState().markWorkspaceOnboarded(r);
    }, root);
    await openFolder(driver, root);
    await driver.executeScript(() => window.dispatchEvent(new CustomEvent('velmar:navigate', { detail: { view: 'history' } })));
    await waitFor(driver, () => document.querySelectorAll('[data-testid="checkpoint"]').length === 200, 120000);
    await pause(1500);

    const burst = [];
    for (let round = 0; round < ROUNDS; round++) {
      // A new reference makes the next listing visible as one more row; then the burst of writes.
      const sha = git(root, ['rev-parse', 'HEAD']).trim();
      git(root, ['update-ref', `refs/velmar/cp/${randomUUID()}`, git(root, ['commit-tree', 'HEAD^{tree}', '-p', sha, '-m', `velmar checkpoint: round ${round}`]).trim()]);
      const want = CHECKPOINTS + round + 1;
      const t0 = Date.now();
      for (let i = 0; i < BURST_FILES; i++) writeFileSync(path.join(root, `burst${i}.txt`), `${round}\n`);
      const tEnd = Date.now();
      await driver.executeAsyncScript((n, done) => {
        const check = () => (document.querySelectorAll('[data-testid="checkpoint"]').length === n ? requestAnimationFrame(() => done()) : setTimeout(check, 5));
        check();
      }, want);
      burst.push({ fromFirst: Date.now() - t0, fromLast: Date.now() - tEnd });
      await pause(1000);
    }

    const cli = [];
    let cliInfo;
    for (let i = 0; i < 3; i++) {
      cliInfo = cliListing(root);
      cli.push(cliInfo.ms);
    }

    // Expanding the entry with 20,000 paths: click to the frame after its file list is on screen.
    const expand = [];
    for (let i = 0; i < 3; i++) {
      const t = await driver.executeAsyncScript((done) => {
        const rows = [...document.querySelectorAll('[data-testid="checkpoint"]')];
        const row = rows.find((r) => r.querySelector('[data-testid="checkpoint-label"]').textContent === 'step 100');
        const head = row.querySelector('button[aria-expanded]');
        const t0 = performance.now();
        head.click();
        const check = () => {
          const files = row.querySelector('[data-testid="checkpoint-files"]');
          if (files && files.dataset.count === '20000' && files.querySelector('button[title]')) requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
          else setTimeout(check, 1);
        };
        check();
      });
      expand.push(t);
      await driver.executeScript(() => {
        const rows = [...document.querySelectorAll('[data-testid="checkpoint"]')];
        rows.find((r) => r.querySelector('[data-testid="checkpoint-label"]').textContent === 'step 100').querySelector('button[aria-expanded]').click();
      });
      await pause(500);
    }

    const burstLast = median(burst.map((b) => b.fromLast));
    console.log(
      table([
        ['measure', 'median', 'runs'],
        [`fs burst (${BURST_FILES} writes) -> rendered list, from the first write`, ms(median(burst.map((b) => b.fromFirst))), burst.map((b) => b.fromFirst).join(' ')],
        ['fs burst -> rendered list, from the last write', ms(burstLast), burst.map((b) => b.fromLast).join(' ')],
        ['  of which the quiet window', ms(400), ''],
        [`git for-each-ref + diff-tree per ref (${cliInfo.refs} refs, ${cliInfo.paths} paths)`, ms(median(cli)), cli.map((v) => v.toFixed(0)).join(' ')],
        ['ratio (burst from last write - 400 ms) / CLI', ((burstLast - 400) / median(cli)).toFixed(2), ''],
        ['ratio burst from last write / CLI', (burstLast / median(cli)).toFixed(2), ''],
        [`expand the ${BIG_PATHS}-path entry to paint`, ms(median(expand)), expand.map((v) => v.toFixed(0)).join(' ')],
      ]),
    );
  } finally {
    await quit(driver);
    // The host may still be writing the index as it goes.
    rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
});
