// The canvas tab in end-to-end tests: ports, screenshots, starting the dev server, picking in its frame.
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import { By } from 'selenium-webdriver';

import { invoke } from './app.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const dialogOpen = (driver) => driver.executeScript(() => !!document.querySelector('[role="dialog"][aria-label="Edit UI"]'));
const modeOn = (driver) =>
  driver.executeScript(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Edit UI')?.getAttribute('aria-pressed') === 'true');
const polls = async (driver) => (await invoke(driver, 'inspect_server_stats', {})).value.polls;

/** A loopback port free at the time of the call. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** Whether something listens on `port` (`ss -ltn`). */
export const listening = (port) => execFileSync('ss', ['-ltnH'], { encoding: 'utf8' }).split('\n').some((l) => new RegExp(`:${port}\\s`).test(l));

/** `fn`'s first truthy answer, asked again every 150 ms for `ms`; its errors count as no answer until then. */
export async function eventually(fn, ms = 30000) {
  const until = Date.now() + ms;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      if (Date.now() > until) throw e;
    }
    if (Date.now() > until) throw new Error(`timed out: ${fn}`);
    await pause(150);
  }
}

/**
 * Clicks the element `css` in the canvas frame until the Edit UI dialog opens; the mode must be on.
 * A click is never sent while the dialog is up: the frame's element sits under the dialog's
 * backdrop, so such a click would land there and close the dialog with the mode.
 */
export async function pickInCanvas(driver, css, timeoutMs = 30000) {
  const until = Date.now() + timeoutMs;
  // The page learns of the mode from its next state poll; a click before that is the page's own.
  const seen = await polls(driver);
  while ((await polls(driver)) < seen + 2 && Date.now() < until) await pause(100);
  for (let attempt = 1; ; attempt += 1) {
    if (await dialogOpen(driver)) return;
    if (!(await modeOn(driver))) throw new Error(`the UI editor mode went off before a pick of ${css} opened the dialog`);
    if (Date.now() > until) throw new Error(`no Edit UI dialog after ${attempt - 1} clicks on ${css}`);
    const frame = await driver.findElement(By.css('iframe[title="canvas"]'));
    await driver.switchTo().frame(frame);
    try {
      await driver.findElement(By.css(css)).click();
    } catch {
      // The page may be reloading (Vite's first optimisation of dependencies); the next try finds it.
    } finally {
      await driver.switchTo().defaultContent();
    }
    for (const wait = Date.now() + 3000; Date.now() < wait; await pause(100)) if (await dialogOpen(driver)) return;
  }
}

const paneText = (driver) => driver.executeScript(() => document.querySelector('[data-testid="preview-panel"]')?.innerText ?? '(no canvas pane)');

/**
 * Starts the detected dev server from the canvas tab and resolves to the frame's address once
 * the page is framed. A server that reports an error and then no URL (a port taken since the test
 * chose it, a crash) fails within seconds, with its log, instead of running out the wait.
 */
export async function startCanvas(driver, { timeoutMs = 90000, onFailure } = {}) {
  await driver.findElement(By.xpath('//button[normalize-space()="Canvas"]')).click();
  await driver.findElement(By.xpath('//button[normalize-space()="Start dev server"]')).click();
  const started = Date.now();
  const until = started + timeoutMs;
  // Any log line with "error" in it turns the pane red, yet the URL may still follow.
  let failedSince = null;
  for (;;) {
    const state = await driver
      .executeScript(() => ({
        src: document.querySelector('iframe[title="canvas"]')?.src ?? null,
        failed: document.querySelector('[data-testid="preview-waiting"]')?.innerText.includes('Dev server hit an error') ?? false,
        startFailed: !!document.querySelector('[data-testid="preview-spawn-failed"], [data-testid="preview-no-framework"]'),
        idle: [...document.querySelectorAll('[data-testid="preview-panel"] button')].some((b) => b.textContent.trim() === 'Start dev server'),
      }))
      .catch(() => ({}));
    if (state.src) return state.src;
    const late = Date.now() > until;
    if (state.failed) failedSince ??= Date.now();
    // Still the idle start view: the click never reached the button.
    const ignored = state.idle && Date.now() > started + 10000;
    if (state.startFailed || late || ignored || (failedSince !== null && Date.now() - failedSince > 10000)) {
      // The log shows by itself only after 15 s of waiting.
      await driver
        .executeScript(() => [...document.querySelectorAll('[data-testid="preview-waiting"] button')].find((b) => b.textContent.startsWith('Show'))?.click())
        .catch(() => {});
      await pause(300);
      await onFailure?.();
      const why = ignored ? 'the click on "Start dev server" started nothing' : late ? `no canvas frame after ${timeoutMs} ms` : 'the dev server did not start';
      throw new Error(`${why}\n--- the pane showed:\n${await paneText(driver)}`);
    }
    await pause(200);
  }
}
