// Symbol rename in the real window: Ctrl+Shift+R on a `$store` in the editor, the preview, a file
// left out, apply, and the bytes on disk afterwards. "$" is part of an identifier, the new name
// goes in as typed, a tab with unsaved edits keeps them and its file is left alone, clean tabs
// show the new text.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';

// Not hits: a$store, $store2, _$store, store$, $$store, store and $storeX. Hits: $store after a
// dot, in strings and in comments.
const FILES = {
  'src/app.ts': [
    "import { $store, store } from './store';",
    'const a$store = $store.get();',
    'export const view = () => `${$store.name} ${store}`;',
    '$store.set($store.get() + 1); // $store again',
    '',
  ].join('\n'),
  'src/store.ts': [
    'export const $store = createStore();',
    'export const a$store = 1, $store2 = 2, _$store = 3, store$ = 4;',
    'obj.$store = "$store"; // comment: $store',
    '',
  ].join('\n'),
  'src/clean.ts': "export { $store as default } from './store';\n",
  'src/dirty.ts': "import { $store } from './store';\nconsole.log($store);\n",
  'src/untouched.ts': 'const store = a$store + $store2 + $$store + $storeX;\n',
  'README.md': 'Use `$store` for state.\r\nSee $store.\r\n',
  'node_modules/dep/index.js': 'module.exports = $store;\n',
  // As in a real project: dependencies are ignored, so rename never reaches into them.
  '.gitignore': 'node_modules/\n',
};

// Every hit as "line:col" (both from 1, as the preview shows them), per file in walk order.
const PREVIEW = {
  'src/app.ts': ['1:10', '2:17', '3:30', '4:1', '4:12', '4:34'],
  'src/clean.ts': ['1:10'],
  'src/dirty.ts': ['1:10', '2:13'],
  'src/store.ts': ['1:14', '3:5', '3:15', '3:36'],
  'README.md': ['1:6', '2:5'],
};

const NEW_NAME = '$$next';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const tabs = (driver) =>
  driver.executeScript(() =>
    window.__velmarAutomation.editorTabs.getState().tabs.map((t) => ({ path: t.path, content: t.content, baseline: t.baseline })),
  );

describe('symbol rename', () => {
  let driver;
  let dir;
  let root;
  const abs = (rel) => path.join(root, rel);
  const disk = (rel) => readFile(abs(rel), 'utf8');
  const keys = () => driver.actions({ async: true });

  async function open(rel) {
    const failure = await driver.executeAsyncScript((p, done) => {
      window.__velmarAutomation.editorTabs.getState().open(p).then(() => done(null), (e) => done(String(e)));
    }, abs(rel));
    assert.equal(failure, null);
  }

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'velmar-rename-'));
    root = path.join(await realpath(dir), 'project');
    for (const [rel, text] of Object.entries(FILES)) {
      await mkdir(path.dirname(abs(rel)), { recursive: true });
      await writeFile(abs(rel), text);
    }
    driver = await launch();
    await openFolderInPage(driver, root);
  });

  after(async () => {
    await quit(driver);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('tabs: one with unsaved edits, one clean, and the cursor on $store in a third', async (t) => {
    await open('src/dirty.ts');
    await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('console.log'));
    await driver.findElement(By.css('.monaco-editor .view-lines')).click();
    await keys().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    await keys().sendKeys('//typed').perform();
    await waitFor(driver, () => document.querySelector('[role="tab"] [aria-label="unsaved"]') !== null);
    await open('src/clean.ts');
    await open('src/app.ts');
    await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('a$store'));
    await driver.wait(
      async () => (await driver.executeScript(() => document.querySelector('[data-testid="code-editor"]')?.dataset.path)) === abs('src/app.ts'),
      30000,
      'the editor shows src/app.ts',
    );
    // Into the middle of the $store on line 2: the prefill takes the identifier around the cursor.
    // On a loaded machine the editor may still be settling on the file and move the cursor back,
    // so the walk is made again until the cursor stays there.
    const at = () =>
      driver.executeScript(() => {
        const c = window.__velmarAutomation.editorTabs.getState().cursor;
        return c && c.line === 2 && c.column === 20;
      });
    for (let attempt = 0; attempt < 3 && !(await at()); attempt++) {
      const span = await driver.findElement(By.xpath('//div[contains(@class,"view-line")]//span[contains(., ".get()")]'));
      await span.click();
      await keys().sendKeys(Key.HOME).perform();
      for (let i = 0; i < 'const a$store = $st'.length; i++) await keys().sendKeys(Key.ARROW_RIGHT).perform();
      await driver.wait(at, 5000).catch(() => {});
    }
    await waitFor(driver, () => {
      const c = window.__velmarAutomation.editorTabs.getState().cursor;
      return c && c.line === 2 && c.column === 20;
    });
  });

  test('Ctrl+Shift+R opens the dialog with the identifier under the cursor and previews every whole-word hit', async (t) => {
    await keys().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Rename symbol"]') !== null);
    const oldInput = await driver.findElement(By.css('input[aria-label="Symbol to rename"]'));
    assert.equal(await oldInput.getAttribute('value'), '$store');
    assert.equal(await driver.executeScript(() => document.activeElement?.getAttribute('aria-label')), 'New name');
    await waitFor(driver, () => document.querySelectorAll('[data-testid="rename-group"]').length > 0, 15000);
    const groups = await driver.executeScript(() =>
      [...document.querySelectorAll('[data-testid="rename-group"]')].map((g) => ({
        file: g.querySelector('label span').textContent,
        count: g.querySelector('label span:last-child').textContent,
        rows: [...g.querySelectorAll('[data-testid="rename-hit"]')].map((r) => r.firstElementChild.textContent.trim()),
      })),
    );
    assert.deepEqual(
      Object.fromEntries(groups.map((g) => [g.file, g.rows])),
      PREVIEW,
    );
    for (const g of groups) assert.equal(g.count, `${PREVIEW[g.file].length} ${PREVIEW[g.file].length === 1 ? 'hit' : 'hits'}`);
    assert.deepEqual(groups.map((g) => g.file).sort(), Object.keys(PREVIEW).sort());
  });

  test('a new name with "$&" is refused; "$$next" is accepted and shown in the preview', async (t) => {
    const apply = () => driver.findElement(By.xpath('//div[@role="dialog"]//button[starts-with(., "Rename ")]'));
    await driver.switchTo().activeElement().sendKeys('$&x');
    await waitFor(driver, () => document.querySelector('[role="dialog"]').textContent.includes('New name contains characters that would break most code.'));
    assert.equal(await (await apply()).isEnabled(), false);
    await driver.switchTo().activeElement().sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, NEW_NAME);
    await waitFor(driver, () => !document.querySelector('[role="dialog"]').textContent.includes('break most code'));
    const total = Object.values(PREVIEW).flat().length;
    assert.equal(await driver.findElement(By.css('[data-testid="rename-footer"]')).getText(), `${total} occurrences in 5 files`);
    // Each row strikes the old name through and shows the new one as typed.
    const row = await driver.executeScript(
      () => [...document.querySelectorAll('[data-testid="rename-group"]')].find((g) => g.textContent.includes('src/app.ts')).querySelector('[data-testid="rename-hit"]').lastElementChild.textContent,
    );
    assert.equal(row, `import { $store${'$$next'}, store } from './store';`);
    assert.equal(await (await apply()).isEnabled(), true);
  });

  test('leaving README.md out updates the footer and drops its rows', async (t) => {
    const readme = await driver.findElement(By.xpath('//div[@data-testid="rename-group"][.//span[.="README.md"]]//input[@type="checkbox"]'));
    await readme.click();
    const total = Object.values(PREVIEW).flat().length - PREVIEW['README.md'].length;
    await waitFor(driver, () => document.querySelector('[data-testid="rename-footer"]')?.textContent.includes('skipped'));
    assert.equal(await driver.findElement(By.css('[data-testid="rename-footer"]')).getText(), `${total} occurrences in 4 files · 1 skipped`);
    assert.equal(
      await driver.executeScript(() => [...document.querySelectorAll('[data-testid="rename-group"]')].find((g) => g.textContent.includes('README.md')).querySelectorAll('[data-testid="rename-hit"]').length),
      0,
    );
    await pause(300);
    await screenshot(driver, 'rename-preview.png');
  });

  test('apply rewrites the files on disk, skips the unsaved tab with a notice and reloads the clean ones', async (t) => {
    const dirtyBefore = (await tabs(driver)).find((x) => x.path === abs('src/dirty.ts'));
    assert.ok(dirtyBefore.content.endsWith('//typed'), dirtyBefore.content);
    await driver.findElement(By.xpath('//div[@role="dialog"]//button[starts-with(., "Rename ")]')).click();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Rename symbol"]') === null, 15000);

    const renamed = (text) => text.replace(/(?<![\w$])\$store(?![\w$])/g, () => NEW_NAME);
    assert.equal(await disk('src/app.ts'), [
      "import { $$next, store } from './store';",
      'const a$store = $$next.get();',
      'export const view = () => `${$$next.name} ${store}`;',
      '$$next.set($$next.get() + 1); // $$next again',
      '',
    ].join('\n'));
    assert.equal(await disk('src/store.ts'), renamed(FILES['src/store.ts']));
    assert.match(await disk('src/store.ts'), /a\$store = 1, \$store2 = 2, _\$store = 3, store\$ = 4;\nobj\.\$\$next = "\$\$next"; \/\/ comment: \$\$next\n$/);
    assert.equal(await disk('src/clean.ts'), "export { $$next as default } from './store';\n");
    for (const rel of ['src/dirty.ts', 'src/untouched.ts', 'README.md', 'node_modules/dep/index.js']) {
      assert.equal(await disk(rel), FILES[rel], rel);
    }

    const toast = await driver.executeScript(() => document.body.textContent);
    assert.ok(toast.includes('Renamed 11 occurrences'), toast.slice(-400));
    assert.ok(toast.includes('Unsaved edits kept in: src/dirty.ts'), toast.slice(-400));

    const after = await tabs(driver);
    const tab = (rel) => after.find((x) => x.path === abs(rel));
    assert.deepEqual(tab('src/dirty.ts'), dirtyBefore);
    for (const rel of ['src/app.ts', 'src/clean.ts']) {
      assert.equal(tab(rel).content, await disk(rel), rel);
      assert.equal(tab(rel).baseline, tab(rel).content, rel);
    }
    await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('$$next.get()'));
    await pause(300);
    await screenshot(driver, 'rename-applied.png');
  });
});
