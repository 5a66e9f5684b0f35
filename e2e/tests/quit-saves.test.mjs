// Every way out saves what is still waiting for its debounce: a setting changed a moment before
// the window manager's close (Alt+F4 under openbox) or before the session's SIGTERM is there
// after the restart.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { configDir, launch, quit, until, waitFor } from '../lib/app.mjs';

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
    await pause(1000);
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
});
