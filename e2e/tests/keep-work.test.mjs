// Nothing the user typed or started is lost in the real window: files changed outside the editor,
// the terminal across views, each tab's position, files that cannot be opened, and the labels
// and layout that a Linux user sees.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, settingsShown, terminalText, waitFor } from '../lib/app.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const LONG = Array.from({ length: 300 }, (_, i) => `export const line${i + 1} = ${i + 1};`).join('\n') + '\n';

const FIXTURE = {
  'long.ts': LONG,
  'other.ts': 'export const other = 1;\n',
  'clean.md': 'clean before\n',
  'edited.md': 'edited before\n',
  'gone.md': 'about to go\n',
  // A PNG signature: not UTF-8.
  'logo.png': Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff]),
  'latin1.txt': Buffer.from('caf\xe9\n', 'latin1'),
};

const tabsState = (driver) =>
  driver.executeScript(() =>
    window.__velmarAutomation.editorTabs.getState().tabs.map((t) => ({ name: t.name, content: t.content, dirty: t.content !== t.baseline, disk: t.disk ?? null })),
  );

async function openTab(driver, p) {
  const failure = await driver.executeAsyncScript((file, done) => {
    window.__velmarAutomation.editorTabs.getState().open(file).then(() => done(null), (e) => done(String(e)));
  }, p);
  assert.equal(failure, null);
}

// Monaco draws spaces as no-break spaces.
const editorHas = (driver, text) =>
  waitFor(driver, new Function(`return document.querySelector('.monaco-editor .view-lines')?.textContent.replace(/\\u00a0/g, ' ').includes(${JSON.stringify(text)})`));

const clickTab = (driver, name) => driver.findElement(By.xpath(`//div[@role="tab"][.//span[text()="${name}"]]`)).click();

async function typeInTerminal(driver, line) {
  await driver.findElement(By.css('[data-testid="terminal-panel"] .xterm-screen')).click();
  await driver.findElement(By.css('[data-testid="terminal-panel"] .xterm-helper-textarea')).sendKeys(line, Key.ENTER);
}

async function waitForTerminal(driver, needle, ms = 15000) {
  const deadline = Date.now() + ms;
  let text = '';
  while (Date.now() < deadline) {
    text = await terminalText(driver);
    if (text.includes(needle)) return;
    await pause(150);
  }
  throw new Error(`terminal never showed ${JSON.stringify(needle)}; it shows:\n${text}`);
}

describe('nothing is lost', () => {
  let driver;
  let dir;

  before(async () => {
    dir = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-keep-')));
    for (const [rel, body] of Object.entries(FIXTURE)) await writeFile(path.join(dir, rel), body);
    driver = await launch();
    await openFolderInPage(driver, dir, { returning: true });
    await driver.executeScript(() => window.__velmarAutomation.editorTabs.getState().closeAll());
    await waitFor(driver, () => document.querySelector('[data-testid="terminal-panel"] .xterm') !== null, 15000);
    await waitFor(driver, () => !document.querySelector('[data-testid="terminal-panel"]').textContent.includes('starting shell'), 15000);
  });
  after(async () => {
    await quit(driver);
    await rm(dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await driver.executeScript(() => window.__velmarAutomation.editorTabs.getState().closeAll());
  });

  test('files changed from the terminal: a clean tab shows the new text, an unsaved one is warned, a removed one says so', async (t) => {
    for (const name of ['clean.md', 'gone.md', 'edited.md']) await openTab(driver, path.join(dir, name));
    await driver.executeScript((p) => window.__velmarAutomation.editorTabs.getState().updateContent(p, 'my unsaved words\n'), path.join(dir, 'edited.md'));
    await typeInTerminal(driver, "printf 'clean after\\n' > clean.md; printf 'theirs\\n' > edited.md; rm gone.md; echo done-$((40+2))");
    await waitForTerminal(driver, 'done-42');
    await waitFor(driver, () => {
      const tabs = window.__velmarAutomation.editorTabs.getState().tabs;
      return (
        tabs.find((x) => x.name === 'clean.md')?.content === 'clean after\n' &&
        tabs.find((x) => x.name === 'edited.md')?.disk === 'changed' &&
        tabs.find((x) => x.name === 'gone.md')?.disk === 'deleted'
      );
    });
    const tabs = await tabsState(driver);
    assert.deepEqual(tabs, [
      { name: 'clean.md', content: 'clean after\n', dirty: false, disk: null },
      { name: 'gone.md', content: 'about to go\n', dirty: false, disk: 'deleted' },
      { name: 'edited.md', content: 'my unsaved words\n', dirty: true, disk: 'changed' },
    ]);
    // The active (unsaved) tab says so above its editor, and its tab carries the mark.
    const notice = await driver.findElement(By.css('[data-testid="disk-notice"]')).getText();
    assert.match(notice, /edited\.md changed on disk/);
    assert.equal(await driver.executeScript(() => document.querySelector('[role="tab"][data-disk="deleted"]')?.dataset.tabPath), path.join(dir, 'gone.md'));
    await clickTab(driver, 'clean.md');
    await editorHas(driver, 'clean after');
    assert.equal(await driver.executeScript(() => document.querySelector('[data-testid="disk-notice"]')), null);
    await driver.executeScript(() => window.__velmarAutomation.editorTabs.getState().closeAll());
  });

  test('a tab switch keeps the line, the scroll and the editor', async (t) => {
    await openTab(driver, path.join(dir, 'long.ts'));
    await openTab(driver, path.join(dir, 'other.ts'));
    await clickTab(driver, 'long.ts');
    await driver.executeAsyncScript((p, done) => {
      window.__velmarAutomation.editorTabs.getState().gotoLine(p, 200, 5).then(() => done());
    }, path.join(dir, 'long.ts'));
    await waitFor(driver, () => window.__velmarAutomation.editorTabs.getState().cursor?.line === 200);
    await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('line200'));
    // Any "Loading editor…" or new editor element during the switches is recorded.
    await driver.executeScript(() => {
      window.__rebuilt = [];
      // The editor component's own element; the editor library draws a fresh view inside it for each model.
      const editorNode = document.querySelector('[data-testid="code-editor"] > section');
      new MutationObserver(() => {
        if (document.body.textContent.includes('Loading editor…')) window.__rebuilt.push('loading');
        if (!editorNode.isConnected) window.__rebuilt.push('editor gone');
      }).observe(document.body, { childList: true, subtree: true });
    });
    for (let round = 0; round < 2; round++) {
      await clickTab(driver, 'other.ts');
      await editorHas(driver, 'other = 1');
      await clickTab(driver, 'long.ts');
      await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('line200'));
    }
    const after = await driver.executeScript(() => ({
      cursor: window.__velmarAutomation.editorTabs.getState().cursor,
      top: /line1[^0-9]/.test(document.querySelector('.monaco-editor .view-lines').textContent),
      rebuilt: window.__rebuilt,
    }));
    assert.deepEqual(after, { cursor: { line: 200, column: 5 }, top: false, rebuilt: [] });
    await driver.executeScript(() => window.__velmarAutomation.editorTabs.getState().closeAll());
  });

  test('a shell job survives a round trip through every view, with its scroll-back and panel size', async (t) => {
    const seconds = 7000 + Math.floor(Math.random() * 1000);
    await typeInTerminal(driver, `echo mark-$((1+1)); sleep ${seconds}`);
    await waitForTerminal(driver, 'mark-2');
    const pidOf = () => spawnSync('pgrep', ['-f', `^sleep ${seconds}$`], { encoding: 'utf8' }).stdout.trim();
    const deadline = Date.now() + 5000;
    while (!pidOf() && Date.now() < deadline) await pause(100);
    const pid = pidOf();
    assert.ok(pid, 'the sleep runs');
    const before = await driver.executeScript(() => ({
      height: Math.round(document.querySelector('[data-testid="terminal-panel"]').getBoundingClientRect().height),
    }));
    try {
      for (const label of ['Search', 'Source Control', 'Agents', 'Time Machine', 'Ship', 'Architect', 'Explorer']) {
        await driver.findElement(By.css(`nav[aria-label="Views"] button[aria-label="${label}"]`)).click();
        await pause(150);
      }
      await driver.findElement(By.xpath('//button[.="Terminal"]')).click();
      assert.equal(pidOf(), pid, 'the same sleep still runs');
      assert.ok((await terminalText(driver)).includes('mark-2'), 'the scroll-back is kept');
      const now = await driver.executeScript(() => ({
        height: Math.round(document.querySelector('[data-testid="terminal-panel"]').getBoundingClientRect().height),
      }));
      assert.deepEqual(now, before);
    } finally {
      if (pid) process.kill(Number(pid), 'SIGTERM');
    }
  });

  test('a file that is not text says why it does not open, and nothing else changes', async (t) => {
    await openTab(driver, path.join(dir, 'other.ts'));
    for (const [name, why] of [
      ['logo.png', 'logo.png is not a text file'],
      ['latin1.txt', 'latin1.txt is not valid UTF-8'],
    ]) {
      await driver.findElement(By.css(`[data-testid="explorer"] button[data-path="${path.join(dir, name)}"]`)).click();
      // The previous file's notice may still be up: wait for this file's own words.
      let shown = '';
      for (const until = Date.now() + 10000; Date.now() < until && !shown.includes(why); ) {
        shown = await driver.executeScript(() => document.body.textContent);
        if (!shown.includes(why)) await new Promise((r) => setTimeout(r, 100));
      }
      assert.ok(shown.includes(why), `the window says "${why}"`);
      assert.deepEqual((await tabsState(driver)).map((x) => x.name), ['other.ts']);
    }
  });

  test('on Linux no label shows ⌘ or Cmd, and About names Linux', async (t) => {
    const marks = () =>
      driver.executeScript(() => {
        const texts = [document.body.innerText, ...[...document.querySelectorAll('[title]')].map((e) => e.getAttribute('title'))];
        return texts.filter((x) => /⌘|\bCmd\b|macOS/.test(x)).map((x) => x.slice(0, 80));
      });
    await openTab(driver, path.join(dir, 'other.ts'));
    await editorHas(driver, 'other = 1');
    assert.deepEqual(await marks(), []);
    await driver.findElement(By.css('[data-testid="code-editor"] .view-lines')).click();
    await driver.actions({ async: true }).keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Rename symbol"]') !== null);
    assert.deepEqual(await marks(), []);
    assert.match(await driver.findElement(By.css('[role="dialog"][aria-label="Rename symbol"]')).getText(), /Ctrl\+Enter to apply/);
    await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
    await settingsShown(driver);
    await driver.findElement(By.xpath('//button[.="About"]')).click();
    await waitFor(driver, () => document.body.innerText.includes('AI-native Linux IDE'));
    assert.deepEqual(await marks(), []);
    await driver.findElement(By.css('[data-testid="settings-backdrop"] button[aria-label="Close"]')).click();
  });

  test('with the side panel hidden the view title does not cover the first tab', async (t) => {
    await openTab(driver, path.join(dir, 'other.ts'));
    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.CONTROL, 'b'));
    await waitFor(driver, () => document.querySelector('[data-testid="side-panel"]') === null);
    // What is drawn a few pixels into the first tab, at the height of the title.
    const hit = await driver.executeScript(() => {
      const tab = document.querySelector('[role="tab"]').getBoundingClientRect();
      const title = document.querySelector('[data-testid="view-title"]').getBoundingClientRect();
      const el = document.elementFromPoint(tab.left + 6, title.top + title.height / 2);
      return { inTab: !!el?.closest('[role="tablist"]'), inTitle: !!el?.closest('[data-testid="view-title"]'), at: el?.outerHTML.slice(0, 120) };
    });
    await driver.findElement(By.css('body')).sendKeys(Key.chord(Key.CONTROL, 'b'));
    assert.deepEqual([hit.inTab, hit.inTitle], [true, false], hit.at);
  });
});
