// The source-control view and its diff modal in the real window, on repositories made with the
// git CLI; git itself is the oracle for what was staged and committed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, realpath, rm, unlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';

const ENV = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
const git = (cwd, ...args) => execFileSync('git', args, { cwd, env: ENV, encoding: 'utf8' });
const cached = (root) => git(root, 'diff', '--cached', '--name-only').split('\n').filter(Boolean);
// `git status --porcelain=v2` as {path: "XY"} for changed entries and "?" for untracked ones.
function porcelain(root) {
  const out = {};
  for (const line of git(root, 'status', '--porcelain=v2', '-uall').split('\n').filter(Boolean)) {
    if (line.startsWith('? ')) out[line.slice(2)] = '?';
    else if (line.startsWith('1 ')) out[line.split(' ').slice(8).join(' ')] = line.split(' ')[1];
  }
  return out;
}

async function makeRepo(files) {
  const root = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-scm-')));
  git(root, 'init', '-q', '-b', 'main');
  git(root, 'config', 'user.name', 'Tester');
  git(root, 'config', 'user.email', 'tester@example.invalid');
  // The IDE keeps its own notes in .velmar/; they are not what these tests stage.
  await writeFile(path.join(root, '.gitignore'), '.velmar/\n');
  for (const [rel, text] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(root, rel)), { recursive: true });
    await writeFile(path.join(root, rel), text);
  }
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'base');
  return root;
}

const rowCss = (list, p) => `[data-testid="scm-row"][data-list="${list}"][data-path="${p}"]`;
const rowPaths = (driver, list) =>
  driver.executeScript(
    (l) => [...document.querySelectorAll(`[data-testid="scm-row"][data-list="${l}"]`)].map((r) => r.dataset.path),
    list,
  );

async function waitRows(driver, list, expected) {
  const want = JSON.stringify(expected);
  await waitFor(
    driver,
    new Function(
      `return JSON.stringify([...document.querySelectorAll('[data-testid="scm-row"][data-list="${list}"]')].map((r) => r.dataset.path)) === ${JSON.stringify(want)};`,
    ),
    15000,
  ).catch(async (e) => {
    throw new Error(`${list} rows ${JSON.stringify(await rowPaths(driver, list))}, wanted ${want}: ${e.message}`);
  });
}

/** Hovers the row, as a user would, and presses its Stage or Unstage button. */
async function rowButton(driver, list, p) {
  const row = await driver.findElement(By.css(rowCss(list, p)));
  await driver.actions().move({ origin: row }).perform();
  await row.findElement(By.css(`button[aria-label="${list === 'staged' ? 'Unstage' : 'Stage'}"]`)).click();
}

describe('the source-control view in the real window', () => {
  let driver;
  let root;

  before(async () => {
    root = await makeRepo({
      'a.txt': 'a\n',
      'b.txt': 'b\n',
      'src/[id].tsx': 'export default 1;\n',
      'src/i.tsx': 'export const i = 1;\n',
      'gone.md': 'to be deleted\nsecond line\n',
      'logo.bin': Buffer.from([0x89, 0x50, 0x00, 0x47, 0x0d, 0x0a]),
    });
    driver = await launch();
    await openFolderInPage(driver, root, { returning: true });
    await driver.findElement(By.css('nav[aria-label="Views"] button[aria-label="Source Control"]')).click();
    await waitFor(driver, () => !!document.querySelector('[data-testid="source-control"]'));
  });
  after(async () => {
    await quit(driver);
    if (root) await rm(root, { recursive: true, force: true });
  });

  test('stage one of two edited files from its row, then commit it with Ctrl+Enter', async (t) => {
    await writeFile(path.join(root, 'a.txt'), 'a edited\n');
    await writeFile(path.join(root, 'b.txt'), 'b edited\n');
    await waitRows(driver, 'unstaged', ['a.txt', 'b.txt']);
    await rowButton(driver, 'unstaged', 'a.txt');
    await waitRows(driver, 'staged', ['a.txt']);
    assert.deepEqual(cached(root), ['a.txt']);
    const box = await driver.findElement(By.css('textarea[aria-label="Commit message"]'));
    assert.equal(await box.getAttribute('placeholder'), 'Message (Ctrl+Enter to commit 1 file)');
    await box.sendKeys('Edit a from the view');
    await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await waitRows(driver, 'staged', []);
    assert.equal(git(root, 'log', '-1', '--format=%s').trim(), 'Edit a from the view');
    assert.deepEqual(cached(root), []);
    assert.deepEqual(porcelain(root), { 'b.txt': '.M' });
    assert.equal(await box.getAttribute('value'), '');
    await waitRows(driver, 'unstaged', ['b.txt']);
  });

  test('a route file "src/[id].tsx" is staged and unstaged alone; "src/i.tsx" stays as it was', async (t) => {
    await writeFile(path.join(root, 'src/[id].tsx'), 'export default 2;\n');
    await writeFile(path.join(root, 'src/i.tsx'), 'export const i = 2;\n');
    await waitRows(driver, 'unstaged', ['b.txt', 'src/[id].tsx', 'src/i.tsx']);
    await rowButton(driver, 'unstaged', 'src/[id].tsx');
    await waitRows(driver, 'staged', ['src/[id].tsx']);
    assert.deepEqual(cached(root), ['src/[id].tsx']);
    assert.equal(porcelain(root)['src/i.tsx'], '.M');
    await rowButton(driver, 'staged', 'src/[id].tsx');
    await waitRows(driver, 'staged', []);
    assert.deepEqual(cached(root), []);
    assert.deepEqual(porcelain(root), { 'b.txt': '.M', 'src/[id].tsx': '.M', 'src/i.tsx': '.M' });
  });

  test('"Stage all" with an untracked nested repository present stages everything else', async (t) => {
    const nested = path.join(root, 'vendor/lib');
    await mkdir(nested, { recursive: true });
    git(nested, 'init', '-q');
    await writeFile(path.join(nested, 'x.c'), 'int x;\n');
    await writeFile(path.join(root, 'new.txt'), 'new\n');
    await waitRows(driver, 'unstaged', ['b.txt', 'new.txt', 'src/[id].tsx', 'src/i.tsx', 'vendor/lib/']);
    await screenshot(driver, 'source-control-dark.png');
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setTheme('light'));
    await waitFor(driver, () => !document.documentElement.classList.contains('dark'));
    await screenshot(driver, 'source-control-light.png');
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setTheme('dark'));
    await driver.findElement(By.css('section[aria-label="Changes"] button[title="Stage all"]')).click();
    await waitRows(driver, 'staged', ['b.txt', 'new.txt', 'src/[id].tsx', 'src/i.tsx']);
    assert.deepEqual(cached(root), ['b.txt', 'new.txt', 'src/[id].tsx', 'src/i.tsx']);
    assert.equal(porcelain(root)['vendor/lib/'], '?');
    git(root, 'commit', '-q', '-m', 'rest');
    await rm(path.join(root, 'vendor'), { recursive: true, force: true });
    await waitRows(driver, 'staged', []);
  });

  const modalText = (driver) => driver.executeScript(() => document.querySelector('[data-testid="diff-modal"]')?.innerText ?? '');
  async function openDiff(list, p) {
    await driver.findElement(By.css(rowCss(list, p))).click();
    await waitFor(driver, () => ['ready', 'error'].includes(document.querySelector('[data-testid="diff-modal"]')?.dataset.state), 15000);
  }
  async function closeWith(how) {
    if (how === 'escape') await driver.actions().sendKeys(Key.ESCAPE).perform();
    else await driver.findElement(By.css('button[title="Close (Esc)"]')).click();
    await waitFor(driver, () => !document.querySelector('[data-testid="diff-modal"]'));
  }

  test('the diff modal of an added, a deleted and a binary file', async (t) => {
    await writeFile(path.join(root, 'added.ts'), 'export const added = true;\n');
    git(root, 'add', 'added.ts');
    await unlink(path.join(root, 'gone.md'));
    await writeFile(path.join(root, 'logo.bin'), Buffer.from([0x89, 0x50, 0x00, 0x47, 0x0d, 0x0a, 0x1a]));
    await waitRows(driver, 'staged', ['added.ts']);
    await waitRows(driver, 'unstaged', ['gone.md', 'logo.bin']);

    await openDiff('staged', 'added.ts');
    await waitFor(driver, () => document.querySelector('[data-testid="diff-modal"]').innerText.replace(/\u00a0/g, ' ').includes('export const added = true;'), 15000);
    assert.match(await modalText(driver), /^added\.ts\s+vs HEAD/i);
    await screenshot(driver, 'diff-modal-dark.png');
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setTheme('light'));
    await waitFor(driver, () => !document.documentElement.classList.contains('dark'));
    await screenshot(driver, 'diff-modal-light.png');
    await driver.executeScript(() => window.__velmarAutomation.settings.getState().setTheme('dark'));
    await closeWith('escape');

    await openDiff('unstaged', 'gone.md');
    await waitFor(driver, () => document.querySelector('[data-testid="diff-modal"]').innerText.replace(/\u00a0/g, ' ').includes('to be deleted'), 15000);
    assert.doesNotMatch(await modalText(driver), /Can’t show this diff/);
    await closeWith('button');

    await openDiff('unstaged', 'logo.bin');
    assert.match(await modalText(driver), /Can’t show this diff\s+binary file — diff not supported/);
    // The dialog covers the backdrop's middle; its top strip is backdrop only.
    const backdrop = await driver.findElement(By.css('[data-testid="diff-modal-backdrop"]'));
    const { height } = await backdrop.getRect();
    await driver.actions().move({ origin: backdrop, x: 0, y: -Math.floor(height / 2) + 8 }).click().perform();
    await waitFor(driver, () => !document.querySelector('[data-testid="diff-modal"]'));
  });

  test('the diff modal opens at the first change of a long file, not at its top', async (t) => {
    const lines = Array.from({ length: 300 }, (_, i) => `line-${i + 1}`);
    await writeFile(path.join(root, 'long.txt'), `${lines.join('\n')}\n`);
    git(root, 'add', 'long.txt');
    git(root, 'commit', '-q', '-m', 'long');
    lines[129] = 'line-130-changed';
    lines[219] = 'line-220-changed';
    await writeFile(path.join(root, 'long.txt'), `${lines.join('\n')}\n`);
    await waitRows(driver, 'unstaged', ['gone.md', 'logo.bin', 'long.txt']);
    await openDiff('unstaged', 'long.txt');
    // The first change, on line 130, is on screen; the file's first lines are not.
    await waitFor(driver, () => document.querySelector('[data-testid="diff-modal"]').innerText.includes('line-130-changed'), 15000);
    const shown = await driver.executeScript(() => document.querySelector('[data-testid="diff-modal"] .editor.modified .view-lines').innerText);
    assert.ok(!/^line-1$/m.test(shown), `line 1 is not shown: ${shown.slice(0, 80)}`);
    await screenshot(driver, 'diff-modal-first-change.png');
    await closeWith('escape');
  });
});
