// The clone dialog in the real window, against loopback servers: git's own daemon serving a
// repository, and a server that accepts and then never answers, which only Cancel can end.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { closeFolderInPage, invoke, launch, quit, screenshot, until, waitFor } from '../lib/app.mjs';
import { freePort } from '../lib/canvas.mjs';

const git = (cwd, ...args) =>
  execFileSync('git', args, {
    cwd,
    encoding: 'utf8',
    env: {
      ...process.env,
      GIT_AUTHOR_NAME: 'T',
      GIT_AUTHOR_EMAIL: 't@example.com',
      GIT_COMMITTER_NAME: 'T',
      GIT_COMMITTER_EMAIL: 't@example.com',
      GIT_CONFIG_NOSYSTEM: '1',
    },
  });

/** The last value of `read` once `done` holds for it, or when the wait is over. */
async function settled(read, done, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let value = await read();
  while (!done(value) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    value = await read();
  }
  return value;
}

/** Command lines of the processes that mention `needle` (a zombie's command line is empty). */
async function processesMentioning(needle) {
  const found = [];
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    const cmdline = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (cmdline.includes(needle)) found.push(`${pid}: ${cmdline.replace(/\0/g, ' ')}`);
  }
  return found;
}

/** Every file under `dir` but the repository's and the IDE's own folders, relative and sorted. */
async function filesOnDisk(dir, prefix = '') {
  const out = [];
  for (const e of await readdir(path.join(dir, prefix), { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${e.name}` : e.name;
    // The IDE learns the project's baseline into .velmar/ as soon as the folder opens.
    if (rel === '.git' || rel === '.velmar') continue;
    if (e.isDirectory()) out.push(...(await filesOnDisk(dir, rel)));
    else out.push(rel);
  }
  return out.sort();
}

const dialog = (driver) => driver.findElement(By.css('[role="dialog"][aria-label="Clone repository"]'));
const dialogOpen = (driver) =>
  driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Clone repository"]') !== null);
const primaryLabel = (driver) =>
  driver.executeScript(() => {
    const d = document.querySelector('[role="dialog"][aria-label="Clone repository"]');
    const b = d && [...d.querySelectorAll('button')].find((x) => /Clon/.test(x.textContent));
    return b ? { text: b.textContent.trim(), disabled: b.disabled } : null;
  });
const alertText = (driver) =>
  driver.executeScript(
    () => document.querySelector('[role="dialog"][aria-label="Clone repository"] [role="alert"]')?.textContent ?? null,
  );
const workspaceRoot = (driver) => driver.executeScript(() => window.__velmarAutomation.workspace.getState().root);

// React sees typing, not a value set from outside, so fields are replaced by keystrokes.
async function typeInto(field, text) {
  await field.click();
  // One key sequence per call: WebKitWebDriver drops text that follows a chord in the same call.
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await field.sendKeys(Key.BACK_SPACE);
  await field.sendKeys(text);
  assert.equal(await field.getAttribute('value'), text);
}

describe('clone dialog', () => {
  let driver;
  let base;
  let source;
  let parent;
  let daemon;
  let daemonPort;
  let stalled;
  let stalledPort;
  let stalledConnections = 0;
  const held = [];

  before(async () => {
    base = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-clone-')));
    source = path.join(base, 'source');
    await mkdir(path.join(source, 'src', 'lib'), { recursive: true });
    await mkdir(path.join(source, 'docs'), { recursive: true });
    await writeFile(path.join(source, 'README.md'), '# app\n');
    await writeFile(path.join(source, 'src', 'index.js'), 'export * from "./lib/util.js";\n');
    await writeFile(path.join(source, 'src', 'lib', 'util.js'), 'export const one = 1;\n');
    await writeFile(path.join(source, 'docs', 'guide with space.md'), 'Read me.\n');
    await writeFile(path.join(source, '.gitignore'), 'node_modules/\n');
    git(base, 'init', '-q', '-b', 'main', source);
    git(source, 'add', '-A');
    git(source, 'commit', '-q', '-m', 'first');
    await mkdir(path.join(base, 'served'));
    git(base, 'clone', '-q', '--bare', source, path.join(base, 'served', 'app.git'));

    daemonPort = await freePort();
    daemon = spawn(
      'git',
      ['daemon', '--export-all', '--reuseaddr', `--base-path=${path.join(base, 'served')}`, '--listen=127.0.0.1', `--port=${daemonPort}`],
      { stdio: 'ignore', detached: true },
    );
    await until(() => {
      try {
        return git(base, 'ls-remote', `git://127.0.0.1:${daemonPort}/app.git`).includes('refs/heads/main');
      } catch {
        return false;
      }
    }, 'git daemon');

    stalled = net.createServer((socket) => {
      stalledConnections++;
      held.push(socket);
      socket.on('error', () => {});
    });
    await new Promise((r) => stalled.listen(0, '127.0.0.1', r));
    stalledPort = stalled.address().port;

    parent = path.join(base, 'into');
    await mkdir(parent);
    await writeFile(path.join(parent, 'keep.txt'), 'mine\n');

    driver = await launch();
    const probe = await invoke(driver, 'clone_cancel', {});
    assert.ok(probe.ok, `clone_cancel rejected: ${probe.error}`);
    await closeFolderInPage(driver);
  });

  after(async () => {
    await quit(driver);
    for (const s of held) s.destroy();
    stalled?.close();
    if (daemon?.pid) {
      try {
        process.kill(-daemon.pid, 'SIGTERM');
      } catch {}
    }
    if (base) await rm(base, { recursive: true, force: true });
  });

  test('Cancel ends a clone that waits for a silent server and leaves no folder', async (t) => {
    await driver.findElement(By.xpath('//button[.="Clone Repository…"]')).click();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Clone repository"]') !== null);
    const url = `http://127.0.0.1:${stalledPort}/stuck.git`;
    const urlField = await dialog(driver).findElement(By.css('input[placeholder="https://github.com/user/repo.git"]'));
    const folderField = await dialog(driver).findElement(By.xpath('.//label[span[.="Clone into"]]//input'));
    await typeInto(urlField, url);
    await typeInto(folderField, parent);
    assert.ok((await dialog(driver).getText()).includes(`Will create: ${parent}/stuck`));

    await dialog(driver).findElement(By.xpath('.//button[.="Clone"]')).click();
    // git has made its repository skeleton and is waiting for the server's answer.
    await until(() => stalledConnections > 0 && existsSync(path.join(parent, 'stuck', '.git')), 'git to reach the server');
    assert.deepEqual(await primaryLabel(driver), { text: 'Cloning…', disabled: true });
    assert.notDeepEqual(await processesMentioning(url), []);
    await screenshot(driver, 'clone-busy.png');

    const cancel = await dialog(driver).findElement(By.xpath('.//button[.="Cancel"]'));
    assert.equal(await cancel.isEnabled(), true);
    await cancel.click();
    await until(async () => (await primaryLabel(driver))?.text === 'Clone', 'the dialog to return to its idle form');

    assert.equal(await dialogOpen(driver), true);
    assert.equal(await alertText(driver), null);
    assert.equal(existsSync(path.join(parent, 'stuck')), false);
    assert.deepEqual((await readdir(parent)).sort(), ['keep.txt']);
    assert.equal(await readFile(path.join(parent, 'keep.txt'), 'utf8'), 'mine\n');
    assert.deepEqual(await settled(() => processesMentioning(url), (left) => left.length === 0), []);
    assert.equal(await urlField.getAttribute('value'), url);
    assert.equal(await urlField.isEnabled(), true);
    assert.equal(await workspaceRoot(driver), null);
    await screenshot(driver, 'clone-cancelled.png');
  });

  test('the same dialog then clones from git daemon and opens the clone as the workspace', async (t) => {
    if (!(await dialogOpen(driver))) {
      await driver.findElement(By.xpath('//button[.="Clone Repository…"]')).click();
      await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Clone repository"]') !== null);
    }
    const urlField = await dialog(driver).findElement(By.css('input[placeholder="https://github.com/user/repo.git"]'));
    const folderField = await dialog(driver).findElement(By.xpath('.//label[span[.="Clone into"]]//input'));
    await typeInto(urlField, `git://127.0.0.1:${daemonPort}/app.git`);
    await typeInto(folderField, parent);
    await urlField.sendKeys(Key.ENTER);

    const clone = path.join(parent, 'app');
    await until(async () => (await workspaceRoot(driver)) === clone && !(await dialogOpen(driver)), 'the clone to open', 30000);
    const tracked = git(source, 'ls-files').trim().split('\n').sort();
    assert.deepEqual(await filesOnDisk(clone), tracked);
    assert.deepEqual(git(clone, 'ls-files').trim().split('\n').sort(), tracked);
    assert.equal(git(clone, 'log', '--format=%s').trim(), 'first');
    assert.equal(git(clone, 'remote', 'get-url', 'origin').trim(), `git://127.0.0.1:${daemonPort}/app.git`);

    // The explorer shows the clone's top level, and the IDE's own folder once the baseline lands.
    const topLevel = [...new Set(tracked.map((f) => f.split('/')[0]))].sort();
    const shown = await until(
      () =>
        driver.executeScript(() => {
          const tree = window.__velmarAutomation.workspace.getState().tree;
          return tree?.children ? tree.children.map((c) => c.name).filter((n) => n !== '.velmar').sort() : null;
        }),
      'the explorer tree',
    );
    assert.deepEqual(shown, topLevel);
    await waitFor(driver, () => document.querySelector('[data-testid="explorer"] [role="tree"]') !== null);
    await screenshot(driver, 'clone-opened.png');
  });
});
