// The window comes back where and as large as the user left it, maximised included: first with no
// window manager, then under openbox, which draws a frame around the client area.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, describe, test } from 'node:test';

import { configDir, invoke, launch as start, quit, until, waitFor, windowManagerReady } from '../lib/app.mjs';

// Started, and done restoring what was saved: what the test sets afterwards is not undone.
async function launch() {
  const driver = await start();
  await waitFor(driver, () => window.__velmarAutomation.settings.getState().hydrated === true);
  await new Promise((r) => setTimeout(r, 500));
  return driver;
}
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const win = async (driver, op, args = {}) => {
  const r = await invoke(driver, `plugin:window|${op}`, args);
  assert.equal(r.ok, true, `${op}: ${r.error}`);
  return r.value;
};
const geometry = async (driver) => ({
  size: await win(driver, 'inner_size'),
  position: await win(driver, 'outer_position'),
  maximized: await win(driver, 'is_maximized'),
});
// Until the first save after a move, the file may not hold the window yet (or not exist).
const saved = () => {
  try {
    return JSON.parse(readFileSync(path.join(configDir(), 'settings.json'), 'utf8')).window ?? {};
  } catch {
    return {};
  }
};

async function settle(driver, want) {
  return until(async () => {
    const g = await geometry(driver);
    return g.size.width === want.size.width && g.size.height === want.size.height && g.maximized === want.maximized ? g : false;
  }, `the window at ${JSON.stringify(want)}`);
}

describe('window geometry', () => {
  let driver;
  let wm;
  after(async () => {
    await quit(driver);
    wm?.kill();
  });

  async function roundTrip(label, place, { maximise }) {
    driver = await launch();
    await win(driver, 'set_size', { size: { type: 'Physical', width: place.w, height: place.h } });
    await win(driver, 'set_position', { position: { type: 'Physical', x: place.x, y: place.y } });
    const left = await settle(driver, { size: { width: place.w, height: place.h }, maximized: false });
    await until(() => saved().width === place.w && saved().height === place.h, `${label}: the geometry in settings.json`);
    await pause(700);
    const before = await geometry(driver);
    await quit(driver);

    driver = await launch();
    const back = await settle(driver, { size: left.size, maximized: false });
    await until(async () => {
      const p = await win(driver, 'outer_position');
      return p.x === before.position.x && p.y === before.position.y;
    }, `${label}: the position ${JSON.stringify(before.position)}`);
    assert.deepEqual(back.size, before.size, `${label}: the size`);

    if (!maximise) {
      await quit(driver);
      driver = null;
      return;
    }
    // Maximised, then back after a restart, over the geometry it had before.
    await win(driver, 'toggle_maximize');
    await until(async () => (await win(driver, 'is_maximized')) === true, `${label}: maximised`);
    await pause(1000);
    assert.equal(saved().width, before.size.width, `${label}: the saved width while maximised`);
    await quit(driver);
    driver = await launch();
    await until(async () => (await win(driver, 'is_maximized')) === true, `${label}: maximised after the restart`);
    await win(driver, 'toggle_maximize');
    const restored = await settle(driver, { size: before.size, maximized: false });
    assert.deepEqual(restored.size, before.size, `${label}: the size after unmaximising`);
    await quit(driver);
    driver = null;
  }

  // A case that fails leaves its window: the next case's start needs the one session free.
  afterEach(async () => {
    await quit(driver);
    driver = null;
  });

  test('without a window manager', async () => {
    // Without a window manager nothing maximises a window.
    await roundTrip('no window manager', { w: 1111, h: 777, x: 123, y: 45 }, { maximise: false });
  });

  test('under openbox, which frames the window', async () => {
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env: process.env });
    await windowManagerReady(wm);
    assert.equal(wm.exitCode, null, 'openbox did not start');
    await roundTrip('openbox', { w: 1024, h: 700, x: 200, y: 150 }, { maximise: true });
  });
});
