// The workbench in the real window: views, the side-panel shortcut, the title bar and both themes.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, quit, resolves, screenshot, settingsShown, until, waitFor, windowManagerReady } from '../lib/app.mjs';
import { requireTools } from '../lib/tools.mjs';

const VIEWS = [
  ['Explorer', 'explorer'],
  ['Search', 'search'],
  ['Source Control', 'git'],
  ['Agents', 'agents'],
  ['Time Machine', 'history'],
  ['Ship', 'ship'],
  ['Architect', null],
];

const sideView = (driver) =>
  driver.executeScript(() => document.querySelector('[data-testid="side-panel"]')?.dataset.view ?? null);

// Maximising is the window manager's work; a bare X server has none, so the set-up's is started.
function startWindowManager() {
  requireTools('openbox');
  const wm = spawn('openbox', [], { stdio: 'ignore', detached: true });
  wm.on('error', () => {});
  return wm;
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

describe('workbench', () => {
  let driver;
  let wm;
  before(async () => {
    wm = startWindowManager();
    await windowManagerReady(wm);
    driver = await launch();
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
  });
  after(async () => {
    await quit(driver);
    if (wm) process.kill(-wm.pid, 'SIGTERM');
  });

  test('the activity bar switches between the seven views', async () => {
    assert.equal(await sideView(driver), 'explorer');
    for (const [label, id] of VIEWS) {
      await driver.findElement(By.css(`nav[aria-label="Views"] button[aria-label="${label}"]`)).click();
      assert.equal(await sideView(driver), id, label);
      const title = await driver.executeScript(() => document.querySelector('nav[aria-label="Views"]').previousElementSibling.textContent);
      assert.equal(title, label);
      const pressed = await driver
        .findElement(By.css(`nav[aria-label="Views"] button[aria-label="${label}"]`))
        .getAttribute('aria-pressed');
      assert.equal(pressed, 'true');
    }
    // Leaving the Architect brings the editor row and the bottom panel back.
    await driver.findElement(By.css('button[aria-label="Explorer"]')).click();
    assert.equal(await sideView(driver), 'explorer');
    assert.ok(await driver.findElement(By.xpath('//button[.="Terminal"]')));
  });

  test('Ctrl+B toggles the side panel', async () => {
    const body = await driver.findElement(By.css('body'));
    await body.sendKeys(Key.chord(Key.CONTROL, 'b'));
    assert.equal(await sideView(driver), null);
    await body.sendKeys(Key.chord(Key.CONTROL, 'b'));
    assert.equal(await sideView(driver), 'explorer');
  });

  test('screenshots in the dark and the light theme', async () => {
    for (const theme of ['dark', 'light']) {
      await driver.executeScript((t) => document.documentElement.classList.toggle('dark', t === 'dark'), theme);
      // Buttons fade their colours; let them finish.
      await pause(600);
      await screenshot(driver, `workbench-${theme}.png`);
    }
    await driver.executeScript(() => document.documentElement.classList.add('dark'));
  });

  test('a double-click on the title bar toggles maximise', async () => {
    assert.ok(wm, 'openbox, which scripts/setup.sh installs, manages the window');
    const maximized = () => resolves(driver, 'plugin:window|is_maximized', {});
    // The window manager answers asynchronously; poll until the state settles.
    const settlesAt = async (want) => {
      const deadline = Date.now() + 10000;
      let now = await maximized();
      while (now !== want && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 100));
        now = await maximized();
      }
      return now;
    };
    const bar = await driver.findElement(By.css('[data-testid="title-bar"]'));
    const initial = await maximized();
    await driver.actions().doubleClick(bar).perform();
    assert.equal(await settlesAt(!initial), !initial);
    // The window manager takes a double-click that follows its own resize too closely as one click.
    await pause(700);
    await driver.actions().doubleClick(bar).perform();
    assert.equal(await settlesAt(initial), initial);
  });

});

test('the window size survives a restart', async () => {
  let driver = await launch();
  const target = { width: 1234, height: 777 };
  try {
    // Every setting below goes through it: a failing command fails the test.
    await resolves(driver, 'settings_load', {});
    await resolves(driver, 'plugin:window|set_size', { size: { type: 'Physical', ...target } });
    // The resize is saved 500 ms after the last change.
    await until(async () => {
      const { window } = await resolves(driver, 'settings_load', {});
      return window?.width === target.width && window?.height === target.height;
    }, 'the size saved');
  } finally {
    await quit(driver);
  }
  driver = await launch();
  try {
    // The bootstrap restores the size once the settings are loaded; a busy machine takes a while.
    let size;
    for (const deadline = Date.now() + 10000; Date.now() < deadline; await pause(200)) {
      size = await resolves(driver, 'plugin:window|outer_size', {});
      if (size.width === target.width && size.height === target.height) break;
    }
    assert.deepEqual(size, target);
    const saved = await resolves(driver, 'settings_load', {});
    assert.equal(saved.window.width, target.width);
    assert.equal(saved.window.height, target.height);
  } finally {
    await quit(driver);
  }
});

// The settings file and the X window are read from outside the application.
function settingsFile(identifier) {
  return path.join(process.env.XDG_CONFIG_HOME, identifier, 'settings.json');
}

function xWindowSize() {
  const out = spawnSync('xwininfo', ['-name', 'Velmar'], { encoding: 'utf8' });
  if (out.status !== 0) return null;
  const width = Number(/Width:\s+(\d+)/.exec(out.stdout)?.[1]);
  const height = Number(/Height:\s+(\d+)/.exec(out.stdout)?.[1]);
  return { width, height };
}

test('the theme and the window size survive a restart, as the files and the X server see them', async () => {
  let driver = await launch();
  const target = { width: 1300, height: 820 };
  let identifier;
  try {
    // Every setting below goes through it: a failing command fails the test.
    await resolves(driver, 'settings_load', {});
    identifier = await resolves(driver, 'plugin:app|identifier', {});
    await driver.findElement(By.css('button[aria-label="Settings"]')).click();
    const clickByText = (selector, text) =>
      driver.executeScript(
        (sel, txt) => {
          const el = [...document.querySelectorAll(sel)].find((b) => b.textContent.trim().startsWith(txt));
          el?.click();
          return !!el;
        },
        selector,
        text,
      );
    await settingsShown(driver);
    assert.ok(await clickByText('[role="dialog"] button', 'Theme'), 'the Theme tab');
    await waitFor(driver, () => [...document.querySelectorAll('[role="dialog"] button[aria-pressed]')].length > 0);
    assert.ok(await clickByText('[role="dialog"] button[aria-pressed]', 'Light'), 'the Light card');
    await waitFor(driver, () => !document.documentElement.classList.contains('dark'));
    await resolves(driver, 'plugin:window|set_size', { size: { type: 'Physical', ...target } });
    await until(async () => {
      const { theme, window } = await resolves(driver, 'settings_load', {});
      return theme?.mode === 'light' && window?.width === target.width && window?.height === target.height;
    }, 'the theme and the size saved');
  } finally {
    await quit(driver);
  }
  const jq = spawnSync('jq', ['-r', '.theme.mode, .window.width, .window.height', settingsFile(identifier)], {
    encoding: 'utf8',
  });
  assert.equal(jq.status, 0, jq.stderr);
  assert.deepEqual(jq.stdout.trim().split('\n'), ['light', String(target.width), String(target.height)]);

  driver = await launch();
  try {
    await waitFor(driver, () => !document.documentElement.classList.contains('dark'));
    let x;
    for (const deadline = Date.now() + 10000; Date.now() < deadline; await pause(200)) {
      x = xWindowSize();
      if (x && x.width === target.width && x.height === target.height) break;
    }
    assert.ok(x, 'xwininfo finds the window named Velmar');
    assert.deepEqual(x, target);
  } finally {
    await quit(driver);
  }
});
