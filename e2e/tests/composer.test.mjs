// The Composer in the real window: Ctrl+K on a selection in the code editor, a full review against
// the fake provider's role scripts, a screenshot pasted from the X clipboard, and the apply behind
// one checkpoint, with the git CLI as the oracle.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtemp, mkdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { deflateSync } from 'node:zlib';
import { By, Key } from 'selenium-webdriver';

import { startFakeProvider } from '../../test/fake-provider/server.mjs';
import { launch, openFolderInPage, pointProvidersAtFake, quit, screenshot, waitFor } from '../lib/app.mjs';

const A_TS = [
  'export const one = 1;',
  'export const two = 2;',
  'export const three = 3;',
  'export const four = 4;',
  'export function add(a: number, b: number) {',
  '  return a + b;',
  '}',
  'export const five = 5;',
  'export const six = 6;',
  'export const seven = 7;',
  'export const eight = 8;',
  'export const nine = 9;',
  '',
].join('\n');
// The scripted implementer changes `three` and drops the export `nine`.
const A_NEW = A_TS.replace('three = 3', 'three = 33').replace('export const nine = 9;\n', '');

const PLAN = JSON.stringify({
  goal: 'Make three thirty-three',
  steps: [{ id: 's1', title: 'Change three', detail: 'Set three to 33.', files: ['a.ts'] }],
  filesToTouch: ['a.ts'],
  assumptions: [],
  risks: [],
});
const ROLES = {
  planner: [{ text: PLAN, chunk: 24, delayMs: 15 }],
  // The block holds the file's lines, each with its line break, then the closing fence on its own line.
  implementer: [{ text: `Done.\n\n\`\`\`velmar:update path="a.ts"\n${A_NEW}\`\`\``, chunk: 24, delayMs: 15 }],
  reviewer: [{ text: '{"verdict":"approved","comments":"The change matches the step."}' }],
  security: [{ text: '{"verdict":"clean","findings":[]}' }],
  qa: [{ text: '{"verdict":"good","proposed_tests":[]}' }],
};

const KEYS = { anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, openai: `sk-e2e-${'o'.repeat(32)}` };

// A real PNG (a 2 × 2 RGBA picture), so the clipboard and the page treat it as an image.
function tinyPng() {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(2, 0);
  ihdr.writeUInt32BE(2, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.from([0, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 0, 255, 255, 255, 255]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.com', ...args], { cwd, encoding: 'utf8' }).trim();
const cpRefs = (root) => git(root, 'for-each-ref', '--format=%(refname)', 'refs/velmar/cp/').split('\n').filter(Boolean);

const chord = (driver, key, modifier = Key.CONTROL) => driver.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();

const dialogStatus = (driver) => driver.executeScript(() => document.querySelector('[role="dialog"][aria-label="Composer"]')?.dataset.status ?? null);
const toastTitles = (driver) =>
  driver.executeScript(() => [...document.querySelectorAll('[role="status"] .min-w-0 > div:first-child')].map((t) => t.textContent));

describe('the Composer', () => {
  let driver;
  let fake;
  let dir;
  let root;
  let pngPath;
  let clip;

  before(async () => {
    dir = await realpath(await mkdtemp(path.join(os.tmpdir(), 'velmar-composer-')));
    root = path.join(dir, 'project');
    await mkdir(path.join(root, 'fill'), { recursive: true });
    await writeFile(path.join(root, 'a.ts'), A_TS);
    await writeFile(path.join(root, 'big.ts'), Array.from({ length: 501 }, (_, i) => `// ${i + 1}`).join('\n'));
    // Enough files that capturing the checkpoint takes a moment, for the key pressed meanwhile.
    await Promise.all(Array.from({ length: 3000 }, (_, i) => writeFile(path.join(root, 'fill', `f${i}.txt`), `${i}\n`)));
    git(root, 'init', '-q', '-b', 'main');
    git(root, 'add', '-A');
    git(root, 'commit', '-q', '-m', 'start');
    pngPath = path.join(dir, 'shot.png');
    await writeFile(pngPath, tinyPng());

    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 30000 });
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
    await openFolderInPage(driver, root, { returning: true });
    // The editor draws blanks as no-break spaces.
    await driver.executeScript(() => {
      window.__editorText = () =>
        (document.querySelector('[data-testid="code-editor"] .view-lines')?.textContent ?? '').replace(/\u00a0/g, ' ');
    });
    await pointProvidersAtFake(driver, KEYS, fake);
  });

  after(async () => {
    if (clip && clip.exitCode === null) clip.kill('SIGTERM');
    await quit(driver);
    await fake?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('Ctrl+K inside the terminal does nothing', async (t) => {
    await waitFor(driver, () => document.querySelector('[data-testid="terminal-panel"] .xterm-helper-textarea') !== null, 15000);
    await driver.findElement(By.css('[data-testid="terminal-panel"] .xterm-screen')).click();
    await chord(driver, 'k');
    // With no tab open a shortcut that fired would have said so at once.
    await new Promise((r) => setTimeout(r, 400));
    assert.equal(await dialogStatus(driver), null);
    assert.deepEqual(await toastTitles(driver), []);
  });

  test('Ctrl+K with no tab open says to open a file first', async (t) => {
    await driver.findElement(By.css('[data-testid="title-bar"]')).click();
    await chord(driver, 'k');
    await waitFor(driver, () => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes('Open a file first')));
    assert.equal(await dialogStatus(driver), null);
  });

  test('a 501-line file shows the large-file toast and opens on the whole file', async (t) => {
    await driver.executeAsyncScript((p, done) => window.__velmarAutomation.editorTabs.getState().open(p).then(done, done), `${root}/big.ts`);
    await waitFor(driver, () => window.__editorText().includes('// 2'), 15000);
    await driver.findElement(By.css('[data-testid="code-editor"] .view-lines')).click();
    await chord(driver, 'k');
    await waitFor(driver, () => document.querySelector('[data-testid="composer-scope"]')?.textContent === '· big.ts (501 lines)');
    assert.ok((await toastTitles(driver)).includes('Large file (501 lines)'));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Composer"]') === null);
  });

  test('lines 3–4 selected in the editor and Ctrl+K with focus there: the header names them', async (t) => {
    await driver.executeAsyncScript((p, done) => window.__velmarAutomation.editorTabs.getState().open(p).then(done, done), `${root}/a.ts`);
    await waitFor(driver, () => document.querySelector('[data-testid="code-editor"]')?.dataset.path?.endsWith('/a.ts'));
    await waitFor(driver, () => window.__editorText().includes('export const nine'));
    await driver.findElement(By.css('[data-testid="code-editor"] .view-lines')).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys(Key.DOWN, Key.DOWN).perform();
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.DOWN, Key.END).keyUp(Key.SHIFT).perform();
    await waitFor(driver, () => window.__velmarAutomation.editorTabs.getState().selection?.endLine === 4);
    assert.ok(await driver.executeScript(() => document.activeElement?.closest('.monaco-editor') !== null), 'focus is in the editor');
    await chord(driver, 'k');
    await waitFor(driver, () => document.querySelector('[data-testid="composer-scope"]')?.textContent === '· a.ts : lines 3–4');
    const title = await driver.findElement(By.css('[data-testid="composer-scope"] > span')).getAttribute('title');
    assert.equal(title, `${root}/a.ts`);
    assert.equal(await driver.executeScript(() => document.activeElement?.getAttribute('aria-label')), 'Composer request');
  });

  test('a PNG put on the X clipboard and pasted with Ctrl+V shows as a chip', async (t) => {
    // In the foreground, so this test owns the process that serves the clipboard and ends it.
    clip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', pngPath], { stdio: 'ignore' });
    const offered = () => {
      try {
        return execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { encoding: 'utf8' }).includes('image/png');
      } catch {
        return false;
      }
    };
    for (let i = 0; i < 100 && !offered(); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(offered(), 'xclip holds the picture');
    const field = await driver.findElement(By.css('textarea[aria-label="Composer request"]'));
    await field.click();
    await chord(driver, 'v');
    await waitFor(driver, () => document.querySelectorAll('[data-testid="composer-attachment"]').length === 1);
    const chip = await driver.executeScript(() => document.querySelector('[data-testid="composer-attachment"]').textContent);
    assert.equal(chip, 'pasted image0 KB✕');
    assert.equal(await field.getAttribute('value'), '', 'the image was not pasted as text');
  });

  test('the request runs with full review: progress, then the result with a DEL guard panel and a blocking banner', async (t) => {
    fake.scriptRoles(ROLES);
    const field = await driver.findElement(By.css('textarea[aria-label="Composer request"]'));
    await field.sendKeys('make three thirty-three');
    await screenshot(driver, 'composer-input.png');
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await waitFor(driver, () => document.querySelector('[data-testid="composer-progress"]') !== null, 5000);
    await waitFor(driver, () => document.querySelector('[data-testid="composer-result"]') !== null, 20000);
    const panels = await driver.executeScript(() =>
      [...document.querySelectorAll('[data-testid="guard-panel"]')].map((p) => p.firstElementChild.textContent));
    assert.deepEqual(panels, ['DEL guard1 deletion warning']);
    const banner = await driver.findElement(By.css('[data-testid="decision-banner"]')).getText();
    assert.match(banner, /Don't apply yet — at least one agent blocked\./);
    assert.match(banner, /Deletion guard flagged 1 unjustified removal/);
    const verdicts = await driver.executeScript(() => [...document.querySelectorAll('[data-testid="verdict-row"]')].map((r) => r.textContent));
    assert.deepEqual(verdicts, ['Reviewer·approved·The change matches the step.', 'Security·clean·No issues found', 'QA·good·No tests proposed']);
    await waitFor(driver, () => [...document.querySelectorAll('[data-testid="diff-viewer"] .view-lines')].some((v) => v.textContent.includes('33')), 30000);
    await screenshot(driver, 'composer-result.png');

    const roles = fake.roleRecords.map((r) => r.role).sort();
    assert.deepEqual(roles, ['implementer', 'planner', 'qa', 'reviewer', 'security']);
    const planner = fake.roleRecords.find((r) => r.role === 'planner');
    const expected = execFileSync('base64', ['-w0', pngPath], { encoding: 'utf8' });
    assert.deepEqual(planner.attachments, [{ mediaType: 'image/png', base64: expected }]);
    assert.match(planner.user, /Selection: lines 3–4/);
  });

  test('Ctrl+Enter applies behind one checkpoint, ignores Escape meanwhile, and closes 1,500 ms after "Applied. Closing…"', async (t) => {
    const refsBefore = cpRefs(root);
    const head = git(root, 'rev-parse', 'HEAD');
    const branch = git(root, 'symbolic-ref', 'HEAD');
    const index = await readFile(path.join(root, '.git/index'));
    const before = await readFile(path.join(root, 'a.ts'));
    await driver.executeScript(() => {
      window.__composerSeen = { escapeIn: null, applied: null, closed: null };
      const dialog = () => document.querySelector('[role="dialog"][aria-label="Composer"]');
      window.addEventListener('keydown', (e) => {
        if (e.key === 'Escape' && window.__composerSeen.escapeIn === null) window.__composerSeen.escapeIn = dialog()?.dataset.status ?? 'closed';
      }, true);
      new MutationObserver(() => {
        const s = window.__composerSeen;
        if (s.applied === null && dialog()?.dataset.status === 'applied') s.applied = performance.now();
        if (s.applied !== null && s.closed === null && !dialog()) s.closed = performance.now();
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).sendKeys(Key.ESCAPE).perform();
    await waitFor(driver, () => window.__composerSeen.applied !== null, 15000);
    assert.equal(await driver.executeScript(() => window.__composerSeen.escapeIn), 'applying', 'Escape arrived while applying');
    assert.ok((await driver.findElement(By.css('[role="dialog"]')).getText()).includes('Applied. Closing…'));
    await waitFor(driver, () => window.__composerSeen.closed !== null, 5000);
    const { applied, closed } = await driver.executeScript(() => window.__composerSeen);
    assert.ok(closed - applied >= 1400 && closed - applied < 3000, `closed ${closed - applied} ms after applied`);
    await waitFor(driver, () => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes('Applied 1 file')));
    await waitFor(driver, () => window.__editorText().includes('three = 33'), 5000);
    const tab = await driver.executeScript(
      (p) => window.__velmarAutomation.editorTabs.getState().tabs.find((x) => x.path === p)?.content,
      `${root}/a.ts`,
    );
    assert.equal(tab, A_NEW);

    const added = cpRefs(root).filter((r) => !refsBefore.includes(r));
    assert.equal(added.length, 1);
    assert.equal(git(root, 'log', '-1', '--format=%B', added[0]), 'velmar checkpoint: Composer: make three thirty-three');
    assert.equal(git(root, 'rev-parse', 'HEAD'), head);
    assert.equal(git(root, 'symbolic-ref', 'HEAD'), branch);
    assert.ok((await readFile(path.join(root, '.git/index'))).equals(index), '.git/index unchanged');
    assert.ok(execFileSync('git', ['show', `${added[0]}:a.ts`], { cwd: root }).equals(before), 'the checkpoint holds the old bytes');
    assert.equal(await readFile(path.join(root, 'a.ts'), 'utf8'), A_NEW);
  });

  test('a failing planner shows the error view, and Retry goes back to the input on the same scope', async (t) => {
    fake.reset();
    fake.scriptRoles({ planner: [{ status: 400, message: 'model not available' }] });
    // The toasts sit above the dialog; the apply's own would cover its corner for a few seconds.
    for (const button of await driver.findElements(By.css('[role="status"] button[aria-label="Dismiss"]'))) await button.click();
    await driver.findElement(By.css('[data-testid="code-editor"] .view-lines')).click();
    await chord(driver, 'k');
    await waitFor(driver, () => document.querySelector('[data-testid="composer-scope"]') !== null);
    const scope = await driver.findElement(By.css('[data-testid="composer-scope"]')).getText();
    const field = await driver.findElement(By.css('textarea[aria-label="Composer request"]'));
    await field.sendKeys('make four forty-four');
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.ENTER).keyUp(Key.SHIFT).perform();
    await waitFor(driver, () => document.querySelector('[data-testid="composer-error"]') !== null, 15000);
    assert.match(await driver.findElement(By.css('[data-testid="composer-error"]')).getText(), /^Planner failed: .*model not available/);
    await screenshot(driver, 'composer-error.png');
    await driver.findElement(By.xpath('//button[text()="Retry"]')).click();
    await waitFor(driver, () => document.querySelector('textarea[aria-label="Composer request"]')?.value === '');
    assert.equal(await driver.findElement(By.css('[data-testid="composer-scope"]')).getText(), scope);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(driver, () => document.querySelector('[role="dialog"][aria-label="Composer"]') === null);
  });
});
