// The terminal panel in the real window: a shell in the open folder, a command's output, and the
// exited state.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, readFile, realpath } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { exposeTerminal, invoke, launch, openFolderInPage, quit, screenshot, terminalText, until, waitFor } from '../lib/app.mjs';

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

// The flood's line `i`, as the awk program below prints it.
function expectedLine(i) {
  let s = '';
  let x = i;
  for (let j = 0; j < 60; j++) {
    x = (x * 75 + 74) % 65537;
    s += 'abcdefghijklmnopqrstuvwxyz0123456789'[x % 36];
  }
  return `${i}:${s}`;
}

test('a flood reaches the terminal whole and in order, and what is typed during it reaches the shell', async () => {
  const LINES = 20000;
  // A folder of its own: the shell of the case before has exited.
  const folder = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-term-flood-')));
  assert.equal(await openFolderInPage(driver, folder, { returning: true }), null);
  await until(async () => !(await terminalText(driver)).includes('starting shell'), 'the new shell to replace the start-up line', 15000);
  await exposeTerminal(driver);
  // Room for every line, so that the whole stream can be read back from the emulator's buffer.
  const ready = await driver.executeScript((lines) => {
    const term = window.__e2eTerminal();
    if (!term) return false;
    term.options.scrollback = lines + 1000;
    return true;
  }, LINES);
  assert.ok(ready, 'the panel has a terminal');
  // Each line's text follows from its number by a generator that the check repeats: a lost,
  // doubled or reordered piece of the 1.4 MB shows as a line that does not match.
  const awk =
    `awk 'BEGIN{for(i=1;i<=${LINES};i++){s="";x=i;for(j=0;j<60;j++){x=(x*75+74)%65537;` +
    `s=s substr("abcdefghijklmnopqrstuvwxyz0123456789",x%36+1,1)}print i":"s}}'`;
  const input = await driver.findElement(By.css('[data-testid="terminal-panel"] .xterm-helper-textarea'));
  // Without the terminal's own echo, what is typed meanwhile waits for the shell's prompt instead
  // of landing among the lines.
  await input.sendKeys(`clear; stty -echo; ${awk}; echo FLOOD_$((6*7))_END; stty echo`, Key.ENTER);
  const tail = () =>
    driver.executeScript(() => {
      const b = window.__e2eTerminal().buffer.active;
      const rows = [];
      for (let i = Math.max(0, b.length - 40); i < b.length; i++) rows.push(b.getLine(i)?.translateToString(true) ?? '');
      return rows.join('\n');
    });
  // A command typed while the lines stream in, when the terminal echoes nothing: the shell runs
  // it after the flood, so its answer shows that every key reached it.
  await until(async () => /^\d+:[a-z0-9]{60}$/m.test(await tail()), 'the flood to begin', 60000);
  await input.sendKeys('echo typed-$((2*3))', Key.ENTER);
  await until(async () => /^typed-6$/m.test(await tail()), 'the flood to end and the typed command to run', 120000).catch(async (e) => {
    throw new Error(`${e.message}; the terminal ends:\n${await tail()}`);
  });
  const lines = await driver.executeScript(() => {
    const b = window.__e2eTerminal().buffer.active;
    const out = [];
    for (let i = 0; i < b.length; i++) {
      const line = b.getLine(i);
      const text = line.translateToString(true);
      if (line.isWrapped && out.length) out[out.length - 1] += text;
      else out.push(text);
    }
    return out;
  });
  const expected = Array.from({ length: LINES }, (_, i) => expectedLine(i + 1));
  const first = lines.indexOf(expected[0]);
  assert.ok(first >= 0, `the first line never showed; the buffer begins:\n${lines.slice(0, 5).join('\n')}`);
  const got = lines.slice(first, first + LINES);
  const wrong = got.findIndex((l, i) => l !== expected[i]);
  assert.equal(
    wrong,
    -1,
    `line ${wrong + 1} is ${JSON.stringify(got[wrong])}, expected ${JSON.stringify(expected[wrong])}`,
  );
  assert.equal(lines[first + LINES], 'FLOOD_42_END');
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
