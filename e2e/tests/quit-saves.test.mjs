// Every way out saves what is still waiting for its debounce: a setting changed a moment before
// the window manager's close (Alt+F4 under openbox) or before the session's SIGTERM, and a chat
// reply that finished streaming a moment before, are there after the restart.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { startFakeProvider } from '../../test/fake-provider/server.mjs';
import { configDir, launch, openFolderInPage, pointProvidersAtFake, quit, until, waitFor, windowManagerReady } from '../lib/app.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', timeout: 10000 });
const savedTheme = () => JSON.parse(readFileSync(path.join(configDir(), 'settings.json'), 'utf8')).theme?.mode ?? 'dark';

// This world's application process: our binary, on our display.
function appPids() {
  const exe = realpathSync(process.env.VELMAR_APP);
  return readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .filter((pid) => {
      try {
        if (readlinkSync(`/proc/${pid}/exe`) !== exe) return false;
        return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`DISPLAY=${process.env.DISPLAY}`);
      } catch {
        return false;
      }
    })
    .map(Number);
}

const KEYS = { anthropic: `sk-ant-e2e-${'q'.repeat(32)}`, openai: `sk-e2e-${'q'.repeat(32)}` };
const chatText = (driver) => driver.executeScript(() => document.querySelector('[data-testid="message-list"]')?.innerText ?? '');
// Every conversation file's messages, whichever root it belongs to.
function savedMessages() {
  const dir = path.join(configDir(), 'conversations');
  let names = [];
  try {
    names = readdirSync(dir).filter((n) => n.endsWith('.json'));
  } catch {
    return [];
  }
  return names.flatMap((n) => {
    try {
      return JSON.parse(readFileSync(path.join(dir, n), 'utf8'));
    } catch {
      return [];
    }
  });
}

const ways = [
  [
    'the window manager closes the window',
    () => {
      const [id] = xdo('search', '--onlyvisible', '--name', '^Velmar$').stdout.split('\n').filter(Boolean);
      assert.ok(id, 'the application window is on screen');
      xdo('windowactivate', '--sync', id);
      xdo('key', '--clearmodifiers', 'alt+F4');
    },
  ],
  [
    'the session sends SIGTERM',
    () => {
      const pids = appPids();
      assert.equal(pids.length, 1, `one application process, not ${pids.length}`);
      process.kill(pids[0], 'SIGTERM');
    },
  ],
];

describe('leaving saves first', () => {
  let wm;
  let driver;
  before(async () => {
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', detached: true });
    await windowManagerReady(wm);
  });
  after(async () => {
    await quit(driver);
    if (wm) process.kill(-wm.pid, 'SIGTERM');
  });

  for (const [how, leave] of ways) {
    test(`${how} 100 ms after a change: the change is saved`, async (t) => {
      t.after(async () => {
        await quit(driver);
        driver = null;
      });
      driver = await launch();
      await until(() => appPids().length === 1, 'the application process');
      await waitFor(driver, () => window.__velmarAutomation.settings.getState().hydrated === true);
      const want = savedTheme() === 'light' ? 'dark' : 'light';
      await pause(1000);
      await driver.executeScript((m) => window.__velmarAutomation.settings.getState().setTheme(m), want);
      await pause(100);
      leave();
      await until(() => appPids().length === 0, 'the application to leave', 10000);
      assert.equal(savedTheme(), want);
      await quit(driver);
      driver = await launch();
      await waitFor(driver, () => window.__velmarAutomation.settings.getState().hydrated === true);
      assert.equal(await driver.executeScript(() => window.__velmarAutomation.settings.getState().theme), want);
    });
  }

  test('the window manager closes the window within 200 ms of a streamed reply\'s end: the reply is saved', async (t) => {
    const fake = await startFakeProvider();
    t.after(async () => {
      await quit(driver);
      driver = null;
      await fake.close();
    });
    const root = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmar-quit-reply-')));
    writeFileSync(path.join(root, 'README.md'), '# quit after a reply\n');
    driver = await launch();
    await until(() => appPids().length === 1, 'the application process');
    await openFolderInPage(driver, root, { returning: true });
    await pointProvidersAtFake(driver, KEYS, fake);
    const question = `keep the lighthouse ${Date.now()}`;
    const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
    await driver.executeScript((el) => el.focus(), input);
    await input.sendKeys(question, Key.chord(Key.CONTROL, Key.ENTER));
    // The echo has been typed out and the stream has ended: from here the save is only pending.
    await until(async () => (await chatText(driver)).includes(`echo: ${question}`), 'the reply on screen', 30000);
    await waitFor(driver, () => !document.querySelector('[aria-label="streaming"]'), 30000);
    const [id] = xdo('search', '--onlyvisible', '--name', '^Velmar$').stdout.split('\n').filter(Boolean);
    assert.ok(id, 'the application window is on screen');
    xdo('windowactivate', '--sync', id);
    xdo('key', '--clearmodifiers', 'alt+F4');
    await until(() => appPids().length === 0, 'the application to leave', 10000);
    const reply = savedMessages().find((m) => m.role === 'assistant' && typeof m.content === 'string' && m.content.includes(`echo: ${question}`));
    assert.ok(reply, 'the reply is in the conversation file');
    await quit(driver);
    driver = await launch();
    await until(async () => (await chatText(driver)).includes(`echo: ${question}`), 'the reply after the restart', 30000);
  });
});
