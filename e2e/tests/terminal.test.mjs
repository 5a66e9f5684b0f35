// The terminal panel in the real window: a shell in the open folder, a command's output, and the
// exited state.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, readFile, realpath } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { invoke, launch, openFolderInPage, quit, screenshot, terminalText, until, waitFor } from '../lib/app.mjs';

async function waitForText(driver, needle, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let text = '';
  while (Date.now() < deadline) {
    text = await terminalText(driver);
    if (text.includes(needle)) return text;
    await new Promise((r) => setTimeout(r, 150));
  }
  throw new Error(`terminal never showed ${JSON.stringify(needle)}; it shows:\n${text}`);
}

let driver;
let fixture;
before(async () => {
  fixture = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-term-')));
  driver = await launch();
  const probe = await invoke(driver, 'pty_spawn', { cwd: fixture, cols: 80, rows: 24 });
  assert.ok(probe.ok, `pty_spawn rejected: ${probe.error}`);
  await invoke(driver, 'pty_kill', { id: probe.value.id });
  assert.ok(await driver.executeScript(() => !!window.__velmarAutomation), 'the page exposes its stores under automation');
});

after(async () => quit(driver));

test('a shell runs a command in the open folder and shows its exit', async (t) => {
  assert.equal(await openFolderInPage(driver, fixture, { returning: true }), null);
  await waitFor(driver, () => document.querySelector('[data-testid="terminal-panel"] .xterm') !== null, 15000);
  // The start-up line gives way to the shell's first output.
  await until(async () => !(await terminalText(driver)).includes('starting shell'), 'the shell to replace the start-up line', 15000);

  const input = await driver.findElement(By.css('[data-testid="terminal-panel"] .xterm-helper-textarea'));
  await driver.findElement(By.css('[data-testid="terminal-panel"] .xterm-screen')).click();
  // The sum is computed by the shell, so the echo of the typed line cannot satisfy the check.
  await input.sendKeys('echo "velmar-$((6*7))-$(basename "$PWD")"', Key.ENTER);
  const shown = await waitForText(driver, `velmar-42-${path.basename(fixture)}`);
  assert.match(shown, /velmar-42-/);
  await screenshot(driver, 'terminal-output.png');

  await input.sendKeys('exit', Key.ENTER);
  await waitForText(driver, '[exit 0]');
  await screenshot(driver, 'terminal-exited.png');

  // Typing after the exit goes nowhere and does not break the panel.
  await input.sendKeys('echo after', Key.ENTER);
  assert.ok((await terminalText(driver)).includes('[exit 0]'));
});

test('a reloaded window ends the shells that the page before it started', async (t) => {
  const pidFile = path.join(fixture, 'orphan.pid');
  const spawned = await invoke(driver, 'pty_spawn', { cwd: fixture, cols: 80, rows: 24 });
  assert.ok(spawned.ok, String(spawned.error));
  // Output that nobody acknowledges: without the hang-up this shell would wait at the window forever.
  const wrote = await invoke(driver, 'pty_write', { id: spawned.value.id, data: `echo $$ > '${pidFile}'; yes\n` });
  assert.ok(wrote.ok, String(wrote.error));
  let pid = 0;
  for (let i = 0; i < 100 && !pid; i++) {
    pid = Number((await readFile(pidFile, 'utf8').catch(() => '')).trim()) || 0;
    if (!pid) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(pid > 0, 'the shell never wrote its pid');
  assert.ok(existsSync(`/proc/${pid}`));

  await driver.navigate().refresh();
  await waitFor(driver, () => !!window.__VELMAR__);
  for (let i = 0; i < 100 && existsSync(`/proc/${pid}/stat`) && !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8')); i++)
    await new Promise((r) => setTimeout(r, 100));
  const gone = !existsSync(`/proc/${pid}/stat`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  assert.ok(gone, `shell ${pid} still runs after the reload`);
  const again = await invoke(driver, 'pty_spawn', { cwd: fixture, cols: 80, rows: 24 });
  assert.ok(again.ok, String(again.error));
  await invoke(driver, 'pty_kill', { id: again.value.id });
});
