// The Time Machine in the real window: checkpoints made through the real host, a revert from the
// view with open editors (one clean, one with unsaved edits), and the retention setting; the git
// CLI is the oracle for the working tree, the index and the checkpoint references. The native
// dialogs are answered with real key presses under a window manager.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync } from 'node:fs';
import { copyFile, mkdtemp, readFile, realpath, rm, unlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, resolves, screenshot, waitFor, windowManagerReady } from '../lib/app.mjs';
import { requireTools } from '../lib/tools.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', timeout: 10000 });
const windows = (title) => xdo('search', '--onlyvisible', '--name', `^${title}$`).stdout.split('\n').filter(Boolean);

const ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
const git = (cwd, args, env = {}) => execFileSync('git', args, { cwd, env: { ...ENV, ...env }, encoding: 'utf8' });
const DAY = 86_400;

async function untilNode(check, what, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(100);
  }
}

/** Waits for a native dialog titled `title` (other than the windows in `seen`) and presses `key` in it. */
async function answer(title, key, seen = []) {
  const id = await untilNode(() => windows(title).find((w) => !seen.includes(w)), `the dialog "${title}"`);
  xdo('windowactivate', '--sync', id);
  xdo('key', key);
  await untilNode(() => !windows(title).includes(id), `the dialog "${title}" to close`);
  return id;
}

const tabs = (driver) =>
  driver.executeScript(() =>
    Object.fromEntries(window.__velmarAutomation.editorTabs.getState().tabs.map((t) => [t.path.split('/').pop(), { content: t.content, dirty: t.content !== t.baseline }])),
  );
const checkpointRefs = (root) => git(root, ['for-each-ref', '--format=%(refname)', 'refs/velmar/cp']).split('\n').filter(Boolean).sort();
const rowLabels = (driver) => driver.executeScript(() => [...document.querySelectorAll('[data-testid="checkpoint-label"]')].map((e) => e.textContent));

/** A checkpoint made the way git would have made it `daysAgo` days ago, on HEAD's tree. */
function backdatedCheckpoint(root, label, daysAgo) {
  const date = `@${Math.floor(Date.now() / 1000) - daysAgo * DAY} +0000`;
  const sha = git(root, ['commit-tree', 'HEAD^{tree}', '-p', 'HEAD', '-m', `velmar checkpoint: ${label}`], {
    GIT_AUTHOR_NAME: 'Velmar', GIT_AUTHOR_EMAIL: 'v@example.invalid', GIT_AUTHOR_DATE: date,
    GIT_COMMITTER_NAME: 'Velmar', GIT_COMMITTER_EMAIL: 'v@example.invalid', GIT_COMMITTER_DATE: date,
  }).trim();
  const ref = `refs/velmar/cp/${randomUUID()}`;
  git(root, ['update-ref', ref, sha]);
  return ref;
}

describe('the Time Machine in the real window', () => {
  let wm;
  let driver;
  let root;
  let scratch;
  let checkpoint;
  const file = (rel) => path.join(root, rel);

  before(async () => {
    requireTools('openbox', 'xdotool', 'jq');
    wm = spawn('openbox', [], { stdio: 'ignore', detached: true });
    wm.on('error', () => {});
    await windowManagerReady(wm);
    scratch = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-tm-scratch-')));
    root = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-tm-')));
    git(root, ['init', '-q', '-b', 'main']);
    git(root, ['config', 'user.name', 'Tester']);
    git(root, ['config', 'user.email', 'tester@example.invalid']);
    await writeFile(file('.gitignore'), 'ignored.log\n.velmar/\n');
    for (const name of ['a', 'b', 'c', 'keep']) await writeFile(file(`${name}.txt`), `${name} v1\n`);
    await writeFile(file('ignored.log'), Buffer.from([0, 1, 2, 255, 10]));
    git(root, ['add', '-A']);
    git(root, ['commit', '-q', '-m', 'base']);
    // Uncommitted when the checkpoint is taken, so the checkpoint lists only this file.
    await writeFile(file('a.txt'), 'a v1 uncommitted\n');
    driver = await launch();
    await openFolderInPage(driver, root, { returning: true });
  });
  after(async () => {
    await quit(driver);
    if (wm) process.kill(-wm.pid, 'SIGTERM');
    for (const dir of [root, scratch]) if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('revert from the view restores the checkpoint, reloads clean tabs and asks about the dirty one', async (t) => {
    checkpoint = await resolves(driver, 'git_checkpoint_create', { label: 'before AI' });
    const ref = `refs/velmar/cp/${checkpoint.id}`;
    assert.equal(checkpoint.ref, ref);

    // What happened after the checkpoint: edits, a deletion, a new file, a changed ignored file.
    await writeFile(file('a.txt'), 'a v2\n');
    await writeFile(file('b.txt'), 'b v2\n');
    await writeFile(file('c.txt'), 'c v2\n');
    await unlink(file('keep.txt'));
    await writeFile(file('extra.txt'), 'made after the checkpoint\n');
    await writeFile(file('ignored.log'), Buffer.from([9, 9, 0, 9]));
    await copyFile(file('ignored.log'), path.join(scratch, 'ignored.log'));
    await driver.executeAsyncScript((paths, done) => {
      const store = window.__velmarAutomation.editorTabs;
      Promise.all(paths.map((p) => store.getState().open(p))).then(() => {
        store.getState().updateContent(paths[1], 'b v2 + my unsaved edit\n');
        done();
      });
    }, [file('a.txt'), file('b.txt'), file('c.txt')]);
    assert.deepEqual(await tabs(driver), {
      'a.txt': { content: 'a v2\n', dirty: false },
      'b.txt': { content: 'b v2 + my unsaved edit\n', dirty: true },
      'c.txt': { content: 'c v2\n', dirty: false },
    });

    await driver.findElement(By.css('nav[aria-label="Views"] button[aria-label="Time Machine"]')).click();
    await waitFor(driver, () => document.querySelector('[data-testid="checkpoint-label"]')?.textContent === 'before AI', 15000);
    assert.equal(
      await driver.findElement(By.css('[data-testid="checkpoint-meta"]')).getText(),
      'just now · 1 file',
    );
    await driver.findElement(By.css('[data-testid="checkpoint"] button[aria-expanded]')).click();
    await driver.findElement(By.css('[data-testid="checkpoint-files"] button[title="a.txt"]')).click();
    await waitFor(driver, () => document.querySelector('[data-testid="checkpoint-files"]')?.innerText.replace(/\u00a0/g, ' ').includes('a v1 uncommitted'), 15000);
    await screenshot(driver, 'time-machine-dark.png');
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setTheme('light'));
    await waitFor(driver, () => !document.documentElement.classList.contains('dark'));
    await screenshot(driver, 'time-machine-light.png');
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setTheme('dark'));

    await driver.findElement(By.xpath('//button[normalize-space(.)="Revert to here"]')).click();
    await answer('Time Machine — Revert', 'Return');
    // First the question about the tab with unsaved edits (its ok button loads the reverted file),
    // then the report that the revert is done.
    const question = await answer('Time Machine', 'Return');
    await answer('Time Machine', 'Return', [question]);

    const unpacked = path.join(scratch, 'archive');
    execFileSync('mkdir', ['-p', unpacked]);
    execFileSync('sh', ['-c', `git archive ${ref} | tar -x -C "${unpacked}"`], { cwd: root, env: ENV });
    const diff = spawnSync('diff', ['-r', '-x', '.git', '-x', '.velmar', '-x', 'extra.txt', '-x', 'ignored.log', unpacked, root], { encoding: 'utf8' });
    assert.equal(diff.status, 0, `the working tree differs from the checkpoint:\n${diff.stdout}${diff.stderr}`);
    assert.equal(await readFile(file('extra.txt'), 'utf8'), 'made after the checkpoint\n', 'an untracked file made later stays');
    assert.equal(spawnSync('cmp', [file('ignored.log'), path.join(scratch, 'ignored.log')]).status, 0, 'ignored files are untouched');

    const reverted = {
      'a.txt': { content: 'a v1 uncommitted\n', dirty: false },
      'b.txt': { content: 'b v1\n', dirty: false },
      'c.txt': { content: 'c v1\n', dirty: false },
    };
    await untilNode(async () => JSON.stringify(await tabs(driver)) === JSON.stringify(reverted), 'every tab to show the reverted files', 5000).catch(
      async (e) => assert.deepEqual(await tabs(driver), reverted, e.message),
    );

    const tree = new Map(git(root, ['ls-tree', '-r', ref]).split('\n').filter(Boolean).map((l) => {
      const [meta, p] = l.split('\t');
      return [p, meta.split(' ')[2]];
    }));
    const index = new Map(git(root, ['ls-files', '-s']).split('\n').filter(Boolean).map((l) => {
      const [meta, p] = l.split('\t');
      return [p, meta.split(' ')[1]];
    }));
    for (const p of ['a.txt', 'b.txt', 'c.txt', 'keep.txt']) assert.equal(index.get(p), tree.get(p), `index entry of ${p}`);
  });

  test('retention prunes old checkpoints from the field in the header, and the setting survives a restart', async (t) => {
    assert.ok(checkpoint, 'the revert test made a checkpoint');
    const old = backdatedCheckpoint(root, 'ten days old', 10);
    const recent = backdatedCheckpoint(root, 'three days old', 3);
    await driver.findElement(By.css('button[aria-label="Reload"]')).click();
    await untilNode(async () => (await rowLabels(driver)).length === 3, 'three rows');
    assert.deepEqual(await rowLabels(driver), ['before AI', 'three days old', 'ten days old']);

    const field = await driver.findElement(By.css('input[aria-label="Keep checkpoints for N days"]'));
    await field.click();
    await field.sendKeys('7', Key.ENTER);
    const kept = [`refs/velmar/cp/${checkpoint.id}`, recent].sort();
    await untilNode(() => JSON.stringify(checkpointRefs(root)) === JSON.stringify(kept), 'the pruned set of references');
    assert.ok(!checkpointRefs(root).includes(old));
    await untilNode(async () => (await rowLabels(driver)).length === 2, 'the timeline without the pruned row');

    const settings = path.join(process.env.XDG_CONFIG_HOME, await resolves(driver, 'plugin:app|identifier', {}), 'settings.json');
    const jq = () => (existsSync(settings) ? execFileSync('jq', ['.checkpoint_retention_days', settings], { encoding: 'utf8' }).trim() : '');
    await untilNode(() => jq() === '7', 'checkpoint_retention_days 7 in settings.json');
    await quit(driver);
    driver = await launch();
    await waitFor(driver, () => window.__velmarAutomation?.settings.getState().hydrated === true, 20000);
    assert.equal(await driver.executeScript(() => window.__velmarAutomation.settings.getState().checkpointRetentionDays), 7);
    assert.equal(jq(), '7');
  });
});
