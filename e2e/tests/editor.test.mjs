// The explorer, editor tabs, saving and quick open in the real window, on a generated project.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { mkdtemp, mkdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { invoke, launch, openFolderInPage, quit, screenshot, until, waitFor } from '../lib/app.mjs';

const FIXTURE = {
  'package.json': '{ "name": "fixture", "private": true }\n',
  'README.md': '# Fixture\n',
  'src/app.ts': "export const app = 'fixture';\n",
  'src/util/strings.ts': 'export const shout = (s: string) => s.toUpperCase();\n',
  'node_modules/dep/stringsAlso.js': 'module.exports = 1;\n',
  '.gitignore': 'node_modules/\n',
};

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const state = (driver) =>
  driver.executeScript(() => {
    const a = window.__velmarAutomation;
    const t = a.editorTabs.getState();
    return {
      root: a.workspace.getState().root,
      tabs: t.tabs.map((x) => ({ path: x.path, dirty: x.content !== x.baseline })),
      active: t.activePath,
    };
  });

const row = (driver, p) => driver.findElement(By.css(`[data-testid="explorer"] button[data-path="${p}"]`));

describe('editor', () => {
  let driver;
  let dir;
  let root;

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'velmar-editor-'));
    root = await realpath(path.join(dir));
    root = path.join(root, 'fixture');
    for (const [rel, text] of Object.entries(FIXTURE)) {
      await mkdir(path.dirname(path.join(root, rel)), { recursive: true });
      await writeFile(path.join(root, rel), text);
    }
    driver = await launch();
    await waitFor(driver, () => document.querySelector('[data-testid="explorer"]') !== null);
    for (const [cmd, args] of [['set_workspace', { root }], ['read_dir', { path: root }], ['read_file', { path: `${root}/README.md` }]]) {
      const probe = await invoke(driver, cmd, args);
      assert.ok(probe.ok, `${cmd} rejected: ${probe.error}`);
    }
    assert.ok(await driver.executeScript(() => !!window.__velmarAutomation), 'the page exposes its stores under automation');
  });

  after(async () => {
    await quit(driver);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('opens the fixture folder and lists its root', async (t) => {
    // As a returning folder: a first-open welcome over the explorer would take the clicks below.
    assert.equal(await openFolderInPage(driver, root, { returning: true }), null);
    await waitFor(driver, () => document.querySelectorAll('[data-testid="explorer"] [role="tree"] button').length >= 6);
    const names = await driver.executeScript(() =>
      [...document.querySelectorAll('[data-testid="explorer"] [role="tree"] button')].map((b) => b.textContent.replace(/^[▾▸ ]/, '')),
    );
    // Opening writes the project's baseline into .velmar/ before the helper returns.
    assert.deepEqual(names, ['fixture', '.velmar', 'node_modules', 'src', '.gitignore', 'package.json', 'README.md']);
    assert.equal((await state(driver)).root, root);
  });

  test('expands folders and opens two files in tabs', async (t) => {
    await row(driver, `${root}/src`).click();
    await waitFor(driver, () => document.querySelector('button[data-path$="/src/util"]') !== null);
    await row(driver, `${root}/src/util`).click();
    await waitFor(driver, () => document.querySelector('button[data-path$="/src/util/strings.ts"]') !== null);
    assert.equal(await row(driver, `${root}/src`).getAttribute('aria-expanded'), 'true');
    await row(driver, `${root}/src/app.ts`).click();
    await row(driver, `${root}/src/util/strings.ts`).click();
    await waitFor(driver, () => document.querySelectorAll('[role="tab"]').length === 2);
    await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('toUpperCase'));
    const s = await state(driver);
    assert.deepEqual(s.tabs.map((x) => x.path), [`${root}/src/app.ts`, `${root}/src/util/strings.ts`]);
    assert.equal(s.active, `${root}/src/util/strings.ts`);
    await screenshot(driver, 'editor-two-tabs.png');
  });

  test('an edit marks the tab unsaved and Ctrl+S writes the bytes to disk', async (t) => {
    await driver.findElement(By.xpath(`//div[@role="tab"][.//span[text()="app.ts"]]`)).click();
    await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('fixture'));
    // A click puts the keyboard into the editor; keys then go to whatever has the focus.
    await driver.findElement(By.css('.monaco-editor .view-lines')).click();
    const keys = () => driver.actions({ async: true });
    await keys().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    // The end of the file is past its last line break, so the new line comes first.
    await keys().sendKeys('export const saved = 42;', Key.ENTER).perform();
    await waitFor(driver, () => document.querySelector('[role="tab"][aria-selected="true"] [aria-label="unsaved"]') !== null);
    await screenshot(driver, 'editor-unsaved.png');
    await keys().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
    await waitFor(driver, () => document.querySelector('[role="tab"] [aria-label="unsaved"]') === null);
    const onDisk = await readFile(path.join(root, 'src/app.ts'));
    assert.equal(onDisk.toString('utf8'), "export const app = 'fixture';\nexport const saved = 42;\n");
    assert.deepEqual((await state(driver)).tabs.map((x) => x.dirty), [false, false]);
  });

  test('quick open finds a file by a fuzzy name and opens it', async (t) => {
    // The editor still has the keyboard from the previous test; the shortcut works from there.
    await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('p').keyUp(Key.CONTROL).perform();
    await waitFor(driver, () => document.querySelector('[aria-label="Quick open"] input') === document.activeElement);
    await driver.switchTo().activeElement().sendKeys('strs');
    await waitFor(driver, () => document.querySelector('[aria-label="Quick open"] [role="option"]') !== null);
    const rows = await driver.executeScript(() =>
      [...document.querySelectorAll('[aria-label="Quick open"] [role="option"]')].map((o) => o.dataset.path),
    );
    // The file-name match ranks first. Other files may match through the letters of the
    // temporary root's own folder names (the whole absolute path is scored), but node_modules,
    // which the fixture's .gitignore names, is never indexed.
    assert.equal(rows[0], `${root}/src/util/strings.ts`);
    assert.ok(rows.every((p) => p.startsWith(`${root}/`) && !p.includes('/node_modules/')), rows.join(', '));
    // The compositor shows a new frame a moment after the page changed.
    await pause(400);
    await screenshot(driver, 'quick-open.png');
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await waitFor(driver, () => document.querySelector('[aria-label="Quick open"]') === null);
    assert.equal((await state(driver)).active, `${root}/src/util/strings.ts`);
    await pause(200);
  });

  test('after quick open the keyboard is in the opened file: typed keys land in it', async (t) => {
    const readme = `${root}/README.md`;
    const content = (p) => driver.executeScript((p) => window.__velmarAutomation.editorTabs.getState().tabs.find((x) => x.path === p)?.content ?? null, p);
    // A file opened before and one never opened: the second needs a new editor model first.
    for (const [query, file] of [['strs', `${root}/src/util/strings.ts`], ['readme', readme]]) {
      await driver.executeScript(() => window.__velmarAutomation.editorTabs.getState().setActive(window.__velmarAutomation.editorTabs.getState().tabs[0].path));
      await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('p').keyUp(Key.CONTROL).perform();
      await waitFor(driver, () => document.querySelector('[aria-label="Quick open"] input') === document.activeElement);
      await driver.switchTo().activeElement().sendKeys(query);
      await waitFor(driver, new Function(`return document.querySelector('[aria-label="Quick open"] [role="option"]')?.dataset.path === ${JSON.stringify(file)}`));
      await driver.switchTo().activeElement().sendKeys(Key.ENTER);
      await waitFor(driver, () => document.querySelector('[aria-label="Quick open"]') === null);
      const before = await until(() => content(file), `the tab of ${file}`);
      // No click: the keys go wherever the focus went.
      await driver.actions({ async: true }).sendKeys('typed').perform();
      await until(async () => (await content(file))?.includes('typed'), `typed keys in ${file}`, 10000);
      assert.equal((await content(file)).length, before.length + 'typed'.length);
      await driver.executeScript((p, text) => window.__velmarAutomation.editorTabs.getState().updateContent(p, text), file, before);
    }
    await driver.executeScript((p) => window.__velmarAutomation.editorTabs.getState().close(p), readme);
    await driver.executeScript((p) => window.__velmarAutomation.editorTabs.getState().setActive(p), `${root}/src/util/strings.ts`);
  });

  test('closing a large file hints the collector and drops its model, as the last tab too; closing a small one does not', async (t) => {
    const big = `${root}/big.ts`;
    await writeFile(big, 'export const value_0000 = "abcdefghijklmnopqrstuvwxyz0123456789";\n'.repeat(40000));
    const tabs = (fn, p) => driver.executeScript((fn, p) => window.__velmarAutomation.editorTabs.getState()[fn](p), fn, p);
    const showing = (text) => waitFor(driver, new Function(`return document.querySelector('.monaco-editor .view-lines')?.textContent.includes(${JSON.stringify(text)})`), 60000);
    // The hint is a few blank frames that come and go at once.
    await driver.executeScript(() => {
      window.__hints = 0;
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.nodeName === 'IFRAME') window.__hints++;
      }).observe(document.body, { childList: true });
    });
    const hints = () => driver.executeScript(() => window.__hints);
    await tabs('open', big);
    await showing('value_0000');
    await tabs('close', `${root}/src/app.ts`);
    await pause(300);
    assert.equal(await hints(), 0);
    await tabs('close', big);
    await showing('toUpperCase');
    const one = await waitFor(driver, () => window.__hints);
    assert.ok(one > 0);
    const models = () => driver.executeAsyncScript((done) => void window.__velmarAutomation.editorModels().then(done));
    assert.ok(!(await models()).some((uri) => uri.endsWith('/big.ts')), 'the closed tab kept its model');
    await tabs('close', `${root}/src/util/strings.ts`);
    await tabs('open', big);
    await showing('value_0000');
    await tabs('close', big);
    await waitFor(driver, () => document.querySelector('.monaco-editor') === null);
    await waitFor(driver, new Function(`return window.__hints === ${2 * one}`));
    assert.deepEqual(await models(), [], 'the last tab left models behind');
    // Closed the moment its editor exists, before the wrapper has handed the editor over.
    await driver.executeScript((p) => {
      const store = window.__velmarAutomation.editorTabs;
      new MutationObserver((records, observer) => {
        if (!document.querySelector('.monaco-editor')) return;
        observer.disconnect();
        store.getState().close(p);
        window.__closedAtCreation = true;
      }).observe(document.body, { childList: true, subtree: true });
      void store.getState().open(p);
    }, big);
    await waitFor(driver, () => window.__closedAtCreation, 60000);
    await waitFor(driver, () => document.querySelector('.monaco-editor') === null);
    await waitFor(driver, new Function(`return window.__hints === ${3 * one}`));
    assert.deepEqual(await models(), [], 'a tab closed as its editor appeared left its model behind');
    assert.equal(await driver.executeScript(() => document.querySelectorAll('iframe').length), 0);
  });

  test('a folder of 30,000 entries opens, folders first, and scrolls to its last entry', async () => {
    const many = `${root}/many`;
    const files = Array.from({ length: 30000 }, (_, i) => `entry${String(i).padStart(5, '0')}.txt`);
    for (const d of ['Zeta', 'alpha']) mkdirSync(`${many}/${d}`, { recursive: true });
    for (const f of ['B.md', 'a.md', ...files]) writeFileSync(`${many}/${f}`, '');
    await driver.findElement(By.css('[data-testid="explorer"] button[title="Refresh"]')).click();
    await waitFor(driver, new Function(`return !!document.querySelector('button[data-path="${many}"]')`));
    await row(driver, many).click();
    await waitFor(driver, new Function(`return !!document.querySelector('button[data-path="${many}/entry00000.txt"]')`), 60000);
    // The end of the list, scrolled to as a user would, until the last entry is on screen.
    await waitFor(
      driver,
      new Function(`const t = document.querySelector('[role="tree"]'); t.scrollTop = t.scrollHeight;
        return !!document.querySelector('button[data-path="${many}/entry29999.txt"]')`),
      60000,
    );
    const listed = await driver.executeScript(
      (p) => window.__velmarAutomation.workspace.getState().tree.children.find((c) => c.path === p).children.map((c) => c.name),
      many,
    );
    assert.deepEqual(listed, ['alpha', 'Zeta', 'a.md', 'B.md', ...files]);
    await screenshot(driver, 'explorer-large-folder-end.png');
    await row(driver, `${many}/entry29999.txt`).click();
    await waitFor(driver, () => window.__velmarAutomation.editorTabs.getState().activePath?.endsWith('/many/entry29999.txt'));
  });
});
