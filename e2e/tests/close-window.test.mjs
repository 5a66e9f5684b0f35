// Closing the window from the window manager (Alt+F4) while a tab holds unsaved edits.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, openFolderInPage, quit, waitFor, windowManagerReady } from '../lib/app.mjs';
import { requireTools } from '../lib/tools.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', timeout: 10000 });

// Window ids of visible windows whose title is exactly `title`.
const windows = (title) => xdo('search', '--onlyvisible', '--name', `^${title}$`).stdout.split('\n').filter(Boolean);

async function waitUntil(check, ms, what) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(100);
  }
}

// The window manager's close: openbox turns Alt+F4 into WM_DELETE_WINDOW, GTK's "delete-event".
function pressAltF4() {
  const [id] = windows('Velmar');
  assert.ok(id, 'the application window is on screen');
  xdo('windowactivate', '--sync', id);
  xdo('key', '--clearmodifiers', 'alt+F4');
}

describe('closing the window', () => {
  let wm;
  let dir;
  before(async () => {
    requireTools('openbox', 'xdotool');
    wm = spawn('openbox', [], { stdio: 'ignore', detached: true });
    wm.on('error', () => {});
    await windowManagerReady(wm);
    dir = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-close-')));
    await writeFile(path.join(dir, 'notes.md'), 'saved\n');
  });
  after(async () => {
    if (wm) process.kill(-wm.pid, 'SIGTERM');
    await rm(dir, { recursive: true, force: true });
  });

  test('an unsaved tab makes it ask: "no" keeps the window and the edit, "yes" quits', async (t) => {
    const driver = await launch();
    try {
      await openFolderInPage(driver, dir);
      await driver.executeAsyncScript((p, done) => {
        const tabs = window.__velmarAutomation.editorTabs.getState();
        tabs.open(p).then(() => {
          window.__velmarAutomation.editorTabs.getState().updateContent(p, 'typed, not saved\n');
          done();
        });
      }, path.join(dir, 'notes.md'));

      pressAltF4();
      await waitUntil(() => windows('Quit Velmar').length > 0, 20000, 'the quit question');
      // Longer than the host waits for an answer that never comes: the question holds the window.
      await pause(11000);
      assert.equal(windows('Velmar').length, 1, 'the window stays while the question is open');
      const [question] = windows('Quit Velmar');
      xdo('windowactivate', '--sync', question);
      xdo('key', 'Escape');
      await waitUntil(() => windows('Quit Velmar').length === 0, 20000, 'the question to go');
      await pause(500);
      assert.equal(windows('Velmar').length, 1);
      const content = await driver.executeScript(() => window.__velmarAutomation.editorTabs.getState().tabs[0].content);
      assert.equal(content, 'typed, not saved\n');

      pressAltF4();
      await waitUntil(() => windows('Quit Velmar').length > 0, 20000, 'the quit question again');
      const [again] = windows('Quit Velmar');
      xdo('windowactivate', '--sync', again);
      xdo('key', 'Return');
      await waitUntil(() => windows('Velmar').length === 0, 20000, 'the window to close');
    } finally {
      await quit(driver);
    }
  });

  test('without unsaved edits it closes at once', async () => {
    const driver = await launch();
    try {
      await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
      await pause(500);
      pressAltF4();
      await waitUntil(() => windows('Velmar').length === 0, 10000, 'the window to close');
      assert.equal(windows('Quit Velmar').length, 0);
    } finally {
      await quit(driver);
    }
  });

  test('a page that does not answer does not keep the window open', async () => {
    const driver = await launch();
    try {
      await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
      await pause(500);
      // The page hangs in its handler of the close request, as a crashed page would.
      await driver.executeScript(() => {
        window.__VELMAR__.subscribe((name) => {
          if (name === 'window:close-requested') for (;;);
        });
      });
      pressAltF4();
      await waitUntil(() => windows('Velmar').length === 0, 20000, 'the window to close');
    } finally {
      await quit(driver);
    }
  });
});
