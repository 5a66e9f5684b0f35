// Picking an element of the canvas tab's framed page with the UI editor on.
import { By } from 'selenium-webdriver';

import { invoke } from './app.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const dialogOpen = (driver) => driver.executeScript(() => !!document.querySelector('[role="dialog"][aria-label="Edit UI"]'));
const modeOn = (driver) =>
  driver.executeScript(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Edit UI')?.getAttribute('aria-pressed') === 'true');
const polls = async (driver) => (await invoke(driver, 'inspect_server_stats', {})).value.polls;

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
