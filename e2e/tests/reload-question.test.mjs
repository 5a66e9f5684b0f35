// The crash screen's Reload while a tab holds unsaved edits: the same question as quitting; and a
// previewed page that, on a click, sends the window's document elsewhere: nothing is asked and
// nothing is lost.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appLog, launch, openFolderInPage, quit, screenshot, waitFor, windowManagerReady } from '../lib/app.mjs';
import { freePort, startCanvas } from '../lib/canvas.mjs';
import { requireTools } from '../lib/tools.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', timeout: 10000 });
const windows = (title) => xdo('search', '--onlyvisible', '--name', `^${title}$`).stdout.split('\n').filter(Boolean);

async function waitUntil(check, ms, what) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(100);
  }
}

describe('reloading from the crash screen', () => {
  let wm;
  let dir;
  before(async () => {
    requireTools('openbox', 'xdotool');
    wm = spawn('openbox', [], { stdio: 'ignore', detached: true });
    wm.on('error', () => {});
    await windowManagerReady(wm);
    dir = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-reload-')));
    await writeFile(path.join(dir, 'notes.md'), 'saved\n');
  });
  after(async () => {
    if (wm) process.kill(-wm.pid, 'SIGTERM');
    await rm(dir, { recursive: true, force: true });
  });

  test('an unsaved tab makes Reload ask: "no" keeps the crash screen and the edit, "yes" reloads', async () => {
    const driver = await launch();
    try {
      await openFolderInPage(driver, dir);
      await driver.executeAsyncScript((p, done) => {
        window.__velmarAutomation.editorTabs
          .getState()
          .open(p)
          .then(() => {
            window.__velmarAutomation.editorTabs.getState().updateContent(p, 'typed, not saved\n');
            done();
          });
      }, path.join(dir, 'notes.md'));
      // A cursor the status bar cannot draw: a render fault outside every panel's own boundary.
      await driver.executeScript(() => window.__velmarAutomation.editorTabs.setState({ cursor: { line: { bad: true }, column: 1 } }));
      await waitFor(driver, () => document.querySelector('[data-testid="crash-detail"]') !== null);
      const pageId = await driver.executeScript(() => {
        window.__velmarBeforeReload = true;
        return window.__velmarBeforeReload;
      });
      assert.equal(pageId, true);

      await driver.executeScript(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Reload Velmar').click());
      await waitUntil(() => windows('Reload Velmar').length > 0, 20000, 'the reload question');
      await screenshot(driver, 'reload-question.png');
      const [question] = windows('Reload Velmar');
      xdo('windowactivate', '--sync', question);
      xdo('key', 'Escape');
      await waitUntil(() => windows('Reload Velmar').length === 0, 20000, 'the question to go');
      await pause(1000);
      const after = await driver.executeScript(() => ({
        same: window.__velmarBeforeReload === true,
        crash: document.querySelector('[data-testid="crash-detail"]') !== null,
        content: window.__velmarAutomation.editorTabs.getState().tabs.find((t) => t.path.endsWith('notes.md'))?.content,
      }));
      assert.deepEqual(after, { same: true, crash: true, content: 'typed, not saved\n' });

      await driver.executeScript(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Reload Velmar').click());
      await waitUntil(() => windows('Reload Velmar').length > 0, 20000, 'the reload question again');
      const [again] = windows('Reload Velmar');
      xdo('windowactivate', '--sync', again);
      xdo('key', 'Return');
      // The agreed reload is not asked about a second time by the page's own unload guard.
      await waitFor(driver, () => window.__velmarBeforeReload === undefined && typeof window.__VELMAR__ === 'object');
      await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
      assert.equal(await driver.executeScript(() => document.querySelector('[data-testid="crash-detail"]')), null);
      assert.equal(windows('Reload Velmar').length, 0);
    } finally {
      await quit(driver);
    }
  });

  test('a click in the previewed page that sends the window to the application again keeps the document and the edit, asking nothing', async () => {
    const site = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-leave-')));
    const port = await freePort();
    // The pane starts `npm run dev` for a project with vite among its dependencies; this dev
    // server serves one page whose button, once clicked, points the top document at the app.
    await writeFile(path.join(site, 'package.json'), JSON.stringify({ name: 'leave-e2e', private: true, scripts: { dev: 'node serve.mjs' }, devDependencies: { vite: '*' } }));
    await writeFile(
      path.join(site, 'serve.mjs'),
      `import http from 'node:http';
const page = '<!doctype html><title>framed</title><button id="leave" style="position:fixed;top:8px;right:8px;font-size:24px">Leave</button>' +
  '<script>document.getElementById("leave").addEventListener("click", () => {' +
  ' parent.postMessage({ clicked: true }, "*"); top.location = "velmar://localhost/index.html?x"; });</script>';
http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(page); })
  .listen(${port}, '127.0.0.1', () => console.log('  Local: http://127.0.0.1:${port}/'));
`,
    );
    await writeFile(path.join(site, 'notes.md'), 'saved\n');
    const driver = await launch();
    try {
      await openFolderInPage(driver, site, { returning: true });
      await driver.executeAsyncScript((p, done) => {
        window.__velmarAutomation.editorTabs
          .getState()
          .open(p)
          .then(() => {
            window.__velmarAutomation.editorTabs.getState().updateContent(p, 'typed, not saved\n');
            done();
          });
      }, path.join(site, 'notes.md'));
      await startCanvas(driver);
      await driver.executeScript(() => {
        window.__e2eStillHere = true;
        window.__e2eClicked = false;
        window.addEventListener('message', (e) => {
          if (e.data && e.data.clicked) window.__e2eClicked = true;
        });
      });
      const before = windows('.*').length;
      const logBefore = appLog().length;
      await screenshot(driver, 'preview-leave-before-click.png');
      await driver.switchTo().frame(await driver.findElement({ css: 'iframe[title="canvas"]' }));
      await waitFor(driver, () => document.getElementById('leave') !== null);
      await driver.findElement({ id: 'leave' }).click();
      await driver.switchTo().defaultContent();
      // The frame says it was clicked, unless its navigation took the document with it.
      await waitFor(driver, () => window.__e2eClicked === true || window.__e2eStillHere !== true);
      const refused = () => appLog().slice(logBefore).includes("refused to replace the application's document");
      await waitUntil(refused, 10000, 'the host to refuse the navigation').catch(() => {});
      await pause(1500);
      await screenshot(driver, 'preview-leave-after-click.png');
      // No leave prompt of the web view's, nor any other window, came up over the application.
      assert.equal(windows('.*').length, before, 'a window appeared');
      // By its whole path: the tab the file's previous test left open is restored beside it.
      const after = await driver.executeScript(
        (p) => ({
          same: window.__e2eStillHere === true,
          url: location.href,
          content: window.__velmarAutomation.editorTabs.getState().tabs.find((t) => t.path === p)?.content,
          framed: document.querySelector('iframe[title="canvas"]') !== null,
        }),
        path.join(site, 'notes.md'),
      );
      assert.deepEqual(after, { same: true, url: 'velmar://localhost/index.html', content: 'typed, not saved\n', framed: true });
      assert.equal(refused(), true, 'the host did not refuse the navigation');
    } finally {
      await quit(driver);
      await rm(site, { recursive: true, force: true });
    }
  });
});
