// Views show the state of now: files changed from outside (as a terminal would) show in the view
// that is open, without a reload, and a tab switch shows the new tab's cursor.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';

const git = (cwd, ...args) =>
  execFileSync('git', args, {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null', GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.invalid', GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.invalid' },
  });

describe('views follow the workspace', () => {
  let driver;
  let dir;
  let root;

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'velmar-follow-'));
    root = path.join(await realpath(dir), 'repo');
    git(dir, 'init', '-q', '-b', 'main', root);
    await writeFile(path.join(root, 'a.txt'), 'alpha\nsecond line of a\n');
    await writeFile(path.join(root, 'b.txt'), 'beta\n');
    // The app's own folder stays out of the count of changes.
    await writeFile(path.join(root, '.gitignore'), '.velmar/\n');
    git(root, 'add', '.');
    git(root, 'commit', '-q', '-m', 'start');
    // With a remote, Ship offers its commit box, which says when there is nothing to commit.
    git(root, 'remote', 'add', 'origin', path.join(dir, 'remote.git'));
    driver = await launch();
    assert.equal(await openFolderInPage(driver, root, { returning: true }), null);
  });

  after(async () => {
    await quit(driver);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('Ship: a clean workspace turns into five pending files when they change outside', async () => {
    await driver.findElement(By.css('button[aria-label="Ship"]')).click();
    await waitFor(driver, () => document.querySelector('[data-testid="ship-view"]')?.textContent.includes('Nothing to commit — workspace is clean.'), 20000);
    for (const n of [1, 2, 3, 4, 5]) await writeFile(path.join(root, `new-${n}.txt`), `file ${n}\n`);
    await waitFor(driver, () => document.querySelector('[data-testid="ship-view"]')?.textContent.includes('5 files pending'), 20000);
    assert.ok(!(await driver.executeScript(() => document.querySelector('[data-testid="ship-view"]').textContent)).includes('Nothing to commit'));
    await screenshot(driver, 'follow-ship.png');
    git(root, 'add', '.');
    git(root, 'commit', '-q', '-m', 'five more');
    await waitFor(driver, () => document.querySelector('[data-testid="ship-view"]')?.textContent.includes('Nothing to commit — workspace is clean.'), 20000);
  });

  test('Search: results follow files written and removed outside', async () => {
    await driver.findElement(By.css('nav[aria-label="Views"] button[aria-label="Search"]')).click();
    const query = await driver.findElement(By.css('input[placeholder="Search in files…"]'));
    await query.sendKeys('zebra');
    const status = () => driver.executeScript(() => document.querySelector('[data-testid="search-status"]')?.textContent ?? '');
    await waitFor(driver, () => document.querySelector('[data-testid="search-view"]')?.textContent.includes('No matches for zebra.'), 15000);
    await writeFile(path.join(root, 'zoo.txt'), 'zebra\nzebra and more\n');
    await writeFile(path.join(root, 'b.txt'), 'beta zebra\n');
    await waitFor(driver, () => document.querySelector('[data-testid="search-status"]')?.textContent === '3 matches in 2 files', 20000);
    await screenshot(driver, 'follow-search.png');
    await rm(path.join(root, 'zoo.txt'));
    await waitFor(driver, () => document.querySelector('[data-testid="search-status"]')?.textContent === '1 match in 1 file', 20000);
    assert.equal(await status(), '1 match in 1 file');
  });

  test('the status bar shows the cursor of the tab switched to', async () => {
    const tabs = (fn, ...args) => driver.executeAsyncScript((fn, args, done) => {
      Promise.resolve(window.__velmarAutomation.editorTabs.getState()[fn](...args)).then(() => done(null), (e) => done(String(e)));
    }, fn, args);
    const lnCol = () => driver.executeScript(() => /Ln \d+, Col \d+/.exec(document.body.textContent)?.[0] ?? null);
    assert.equal(await tabs('gotoLine', path.join(root, 'a.txt'), 2, 5), null);
    await waitFor(driver, () => /Ln 2, Col 5/.test(document.body.textContent), 15000);
    assert.equal(await tabs('open', path.join(root, 'b.txt')), null);
    await waitFor(driver, () => document.querySelector('[data-testid="code-editor"]')?.dataset.path.endsWith('/b.txt'), 15000);
    await waitFor(driver, () => /Ln 1, Col 1/.test(document.body.textContent), 10000);
    assert.equal(await lnCol(), 'Ln 1, Col 1');
    assert.equal(await tabs('setActive', path.join(root, 'a.txt')), null);
    await waitFor(driver, () => /Ln 2, Col 5/.test(document.body.textContent), 10000);
  });
});

describe('the first-look card follows the workspace', () => {
  const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
  let driver;
  let dir;
  let root;

  before(async () => {
    dir = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-follow-install-')));
    root = path.join(dir, 'app');
    await mkdir(path.join(root, 'vendor'), { recursive: true });
    // A published package, packed from the lock-pinned installed copy, so npm needs no network.
    const [packed] = JSON.parse(
      execFileSync('npm', ['pack', path.join(repo, 'node_modules/nanoid'), '--ignore-scripts', '--offline', '--json', '--pack-destination', path.join(root, 'vendor')], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      }),
    );
    await writeFile(
      path.join(root, 'package.json'),
      `${JSON.stringify({ name: 'app', version: '1.0.0', private: true, dependencies: { nanoid: `file:vendor/${packed.filename}` } }, null, 2)}\n`,
    );
    driver = await launch();
    // A folder opened for the first time gets its first look.
    assert.equal(await openFolderInPage(driver, root), null);
  });

  after(async () => {
    await quit(driver);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('"node_modules/ is missing" leaves the card once npm install has run in the folder', async () => {
    const cardText = () => driver.executeScript(() => document.querySelector('[data-testid="first-steps"]')?.innerText ?? null);
    await waitFor(driver, () => document.querySelector('[data-testid="first-steps"]')?.innerText.includes('node_modules/ is missing'), 30000);
    await screenshot(driver, 'follow-first-look-before.png');
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts'], { cwd: root, stdio: 'ignore' });
    assert.ok(JSON.parse(await readFile(path.join(root, 'node_modules/nanoid/package.json'), 'utf8')).name === 'nanoid');
    await waitFor(driver, () => {
      const card = document.querySelector('[data-testid="first-steps"]');
      return card !== null && !card.innerText.includes('node_modules/ is missing');
    }, 20000);
    // The step and its command go; the card itself stays.
    const after = await cardText();
    assert.ok(after !== null && after.includes('Welcome — first look at this project') && !after.includes('npm install'), after);
    await screenshot(driver, 'follow-first-look-after.png');
  });
});
