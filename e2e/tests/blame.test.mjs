// The blame gutter in the real window on a real repository made with the git CLI; the oracle for
// every line is `git blame --porcelain` of the file on disk. The gutter blames the saved file:
// typing asks the host nothing, a save or a change on disk refreshes it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';

const DAY = 86_400;
const now = () => Math.floor(Date.now() / 1000);

// Ages well inside their label's bucket, so a slow run cannot move a label to the next one.
const PEOPLE = {
  alice: { name: 'Alice Anderson', email: 'alice@example.invalid', age: 400 * DAY },
  bob: { name: 'Bob', email: 'bob@example.invalid', age: 2 * 3600 + 1800 },
  carol: { name: 'Carol', email: 'carol@example.invalid', age: 3 * DAY + 3600 },
  dave: { name: 'Dave', email: 'dave@example.invalid', age: 45 * DAY },
};

function git(cwd, args, who) {
  const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
  if (who) {
    const date = `@${now() - who.age} +0000`;
    Object.assign(env, {
      GIT_AUTHOR_NAME: who.name, GIT_AUTHOR_EMAIL: who.email, GIT_AUTHOR_DATE: date,
      GIT_COMMITTER_NAME: who.name, GIT_COMMITTER_EMAIL: who.email, GIT_COMMITTER_DATE: date,
    });
  }
  return execFileSync('git', args, { cwd, env, encoding: 'utf8' });
}

/** `git blame --porcelain` as {line: {sha, author, time, local}}. */
function gitBlame(root, rel) {
  const out = git(root, ['blame', '--porcelain', '--', rel]);
  const commits = new Map();
  const lines = new Map();
  let current = null;
  for (const row of out.split('\n')) {
    const header = /^([0-9a-f]{40}) \d+ (\d+)/.exec(row);
    if (header) {
      const sha = header[1];
      if (!commits.has(sha)) commits.set(sha, {});
      current = { sha, line: Number(header[2]) };
      continue;
    }
    if (!current) continue;
    const info = commits.get(current.sha);
    if (row.startsWith('author ')) info.author = row.slice(7);
    else if (row.startsWith('committer-time ')) info.time = Number(row.slice(15));
    else if (row.startsWith('summary ')) info.summary = row.slice(8);
    else if (row.startsWith('\t')) {
      lines.set(current.line, { sha: current.sha, local: /^0+$/.test(current.sha), ...info });
      current = null;
    }
  }
  return lines;
}

function age(seconds, at) {
  const d = Math.max(0, at - seconds);
  if (d < 60) return 'just now';
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < DAY) return `${Math.floor(d / 3600)}h ago`;
  if (d < 30 * DAY) return `${Math.floor(d / DAY)}d ago`;
  if (d < 365 * DAY) return `${Math.floor(d / (30 * DAY))}mo ago`;
  return `${Math.floor(d / (365 * DAY))}y ago`;
}

/** The label the gutter must show for each line, from git's own blame. */
function expectedLabels(root, rel) {
  const at = now();
  const out = {};
  for (const [line, b] of gitBlame(root, rel)) {
    if (b.local) out[line] = '· uncommitted';
    else {
      const author = b.author.length > 10 ? `${b.author.slice(0, 9)}…` : b.author;
      out[line] = `${author} · ${age(b.time, at)}`;
    }
  }
  return out;
}

/** What the gutter shows: each rendered line's label, read from its decoration's ::before. */
const shownLabels = (driver) =>
  driver.executeScript(() => {
    const out = {};
    for (const el of document.querySelectorAll('[data-testid="code-editor"] .velmar-blame-pseudo')) {
      const line = /blame-line-(\d+)/.exec(el.className)?.[1];
      const content = getComputedStyle(el, '::before').content;
      if (line && content && content !== 'none') out[line] = JSON.parse(content);
    }
    return out;
  });

/** The host calls the blame cache made so far: each logs one line. */
const blameCalls = (driver) => driver.executeScript(() => window.__blameCalls.length);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// No spaces: the editor renders them as no-break spaces, which would get in the way of finding text.
const ORIGINAL = ['line-one', 'line-two', 'line-three', 'line-four', 'line-five'].join('\n') + '\n';
const REVISED = ORIGINAL.replace('line-two', 'line-two-revised').replace('line-four', 'line-four-revised');

describe('blame gutter', () => {
  let driver;
  let dir;
  let root;
  let file;

  async function waitForLabels(want, what) {
    try {
      await waitFor(driver, new Function(`
        const want = ${JSON.stringify(want)};
        const out = {};
        for (const el of document.querySelectorAll('[data-testid="code-editor"] .velmar-blame-pseudo')) {
          const line = /blame-line-(\\d+)/.exec(el.className)?.[1];
          const c = getComputedStyle(el, '::before').content;
          if (line && c && c !== 'none') out[line] = JSON.parse(c);
        }
        return JSON.stringify(out) === JSON.stringify(want);`), 30000);
    } catch {
      assert.deepEqual(await shownLabels(driver), want, what);
    }
  }

  const save = () => driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'velmar-blame-'));
    root = path.join(await realpath(dir), 'repo');
    file = path.join(root, 'notes.txt');
    git(dir, ['init', '-q', '-b', 'main', root]);
    await writeFile(file, ORIGINAL);
    await writeFile(path.join(root, 'other.txt'), 'x\n');
    git(root, ['add', '.']);
    git(root, ['commit', '-q', '-m', 'Start the notes'], PEOPLE.alice);
    await writeFile(file, REVISED);
    git(root, ['commit', '-q', '-am', 'Revise two lines'], PEOPLE.bob);

    driver = await launch();
    await openFolderInPage(driver, root, { returning: true });
    const opened = await driver.executeAsyncScript((f, done) => {
      window.__velmarAutomation.editorTabs.getState().open(f).then(() => done(null), (e) => done(String(e)));
    }, file);
    assert.equal(opened, null);
    await waitFor(driver, () => document.querySelector('.monaco-editor .view-lines')?.textContent.includes('line-five'), 15000);
    // The logger writes through console.log at the moment of each call, so wrapping it counts
    // every blame the cache asked of the host (a cache hit logs nothing).
    await driver.executeScript(() => {
      window.__blameCalls = [];
      const log = console.log;
      console.log = (...args) => {
        if (typeof args[0] === 'string' && args[0].startsWith('[info] blame: blame for ')) window.__blameCalls.push(args[0]);
        log.apply(console, args);
      };
    });
  });

  after(async () => {
    await quit(driver);
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('the Blame button shows each line with the author and age git reports', async (t) => {
    const button = await driver.findElement(By.css('[data-testid="code-editor"] button[aria-pressed]'));
    assert.equal(await button.getAttribute('title'), 'Show git blame (per-line authorship)');
    assert.equal(await button.getAttribute('aria-pressed'), 'false');
    assert.deepEqual(await shownLabels(driver), {});
    await button.click();
    // The notice lives for a few seconds only: looked for before the labels, which may take longer.
    await waitFor(driver, () => document.body.textContent.includes('Git blame on'));
    const want = expectedLabels(root, 'notes.txt');
    assert.deepEqual(want, {
      1: 'Alice And… · 1y ago', 2: 'Bob · 2h ago', 3: 'Alice And… · 1y ago', 4: 'Bob · 2h ago', 5: 'Alice And… · 1y ago',
    });
    await waitForLabels(want, 'labels after switching blame on');
    assert.equal(await button.getAttribute('aria-pressed'), 'true');
    assert.equal(await button.getAttribute('title'), 'Hide git blame');
    assert.ok((await blameCalls(driver)) >= 1);
    await pause(300);
    await screenshot(driver, 'blame-on.png');
  });

  test('the labels stand beside the code, never over it, and leave the text its full width', async (t) => {
    const layout = await driver.executeScript(() => {
      const text = document.querySelector('[data-testid="code-editor"] .view-lines').getBoundingClientRect();
      const labels = [...document.querySelectorAll('[data-testid="code-editor"] .velmar-blame-pseudo')].map((el) => el.getBoundingClientRect());
      return { count: labels.length, over: labels.filter((r) => r.right > text.left + 0.5).length, width: Math.round(text.width) };
    });
    assert.equal(layout.count, 5);
    assert.equal(layout.over, 0, 'no label reaches into the text');
    assert.ok(layout.width > 200, `the text keeps its width (${layout.width}px)`);
  });

  test('the hover of a line names its commit as git does', async (t) => {
    const b = gitBlame(root, 'notes.txt').get(4);
    // The editor's own "show hover" command at the cursor: the pointer moves that the driver
    // synthesises do not reach the editor's hover, and Control+K, the first key of the editor's
    // own chord for it, opens the Composer. So the command is run from the editor's palette.
    await driver.findElement(By.xpath('//div[contains(@class,"view-line")]//span[contains(., "line-four-revised")]')).click();
    const keys = () => driver.actions({ async: true });
    await keys().sendKeys(Key.F1).perform();
    await waitFor(driver, () => {
      const w = document.querySelector('.quick-input-widget');
      return !!w && getComputedStyle(w).display !== 'none';
    }, 10000);
    await keys().sendKeys('Show or Focus Hover').perform();
    await waitFor(driver, () => /Show or Focus Hover/.test(document.querySelector('.quick-input-list .monaco-list-row.focused')?.textContent ?? ''), 10000);
    await keys().sendKeys(Key.ENTER).perform();
    await waitFor(driver, () => /Revise two lines/.test(document.querySelector('.monaco-hover')?.textContent ?? ''), 10000);
    const hover = await driver.executeScript(() => document.querySelector('.monaco-hover').textContent);
    const date = new Date(b.time * 1000).toISOString().slice(0, 10);
    for (const part of [`${b.sha.slice(0, 7)} · Bob`, 'bob@example.invalid', `${date} · 2h ago`]) assert.ok(hover.includes(part), `${part} in ${hover}`);
    assert.ok(!hover.includes(b.sha.slice(0, 8)), `only the short hash: ${hover}`);
    await pause(300);
    await screenshot(driver, 'blame-hover.png');
    await keys().sendKeys(Key.ESCAPE).perform();
  });

  test('each label is shown whole, apart from its line number', async (t) => {
    // The label's own width is that of its text in the label's font; the box the margin gives it
    // must hold it, and the line number must end before it starts.
    const boxes = await driver.executeScript(() => {
      const out = [];
      for (const el of document.querySelectorAll('[data-testid="code-editor"] .velmar-blame-pseudo')) {
        const before = getComputedStyle(el, '::before');
        const text = JSON.parse(before.content);
        const probe = document.createElement('span');
        probe.style.cssText = `position:absolute;visibility:hidden;white-space:nowrap;font:${before.font};letter-spacing:${before.letterSpacing}`;
        probe.textContent = text;
        document.body.append(probe);
        const need = probe.getBoundingClientRect().width;
        probe.remove();
        const box = el.getBoundingClientRect();
        const row = [...document.querySelectorAll('[data-testid="code-editor"] .line-numbers')]
          .find((n) => Math.abs(n.getBoundingClientRect().top - box.top) < 2);
        out.push({
          text,
          need,
          room: Math.min(parseFloat(before.maxWidth), box.width - parseFloat(before.marginLeft) - parseFloat(before.paddingRight) - parseFloat(before.marginRight) - 1),
          gap: row ? box.left + parseFloat(before.marginLeft) - row.getBoundingClientRect().right : null,
        });
      }
      return out;
    });
    assert.equal(boxes.length, 5);
    for (const b of boxes) {
      assert.ok(b.need <= b.room + 0.5, `"${b.text}" needs ${b.need}px and has ${b.room}px`);
      assert.ok(b.gap !== null && b.gap >= 4, `"${b.text}" stands ${b.gap}px from its line number`);
    }
  });

  test('hovering a label in the margin shows its commit', async (t) => {
    const b = gitBlame(root, 'notes.txt').get(2);
    const label = await driver.findElement(By.css('[data-testid="code-editor"] .velmar-blame-pseudo.blame-line-2'));
    await driver.actions({ async: true }).move({ origin: label, x: 0, y: 0 }).perform();
    await driver.actions({ async: true }).move({ origin: label, x: 2, y: 1 }).perform();
    await waitFor(driver, () => {
      const h = document.querySelector('[data-testid="blame-margin-hover"]');
      return !!h && getComputedStyle(h).display !== 'none' && /Revise two lines/.test(h.textContent);
    }, 10000);
    const hover = await driver.executeScript(() => document.querySelector('[data-testid="blame-margin-hover"]').textContent);
    const date = new Date(b.time * 1000).toISOString().slice(0, 10);
    for (const part of [`${b.sha.slice(0, 7)} · Bob`, 'bob@example.invalid', `${date} · 2h ago`]) assert.ok(hover.includes(part), `${part} in ${hover}`);
    await pause(300);
    await screenshot(driver, 'blame-margin-hover.png');
    // Off the margin, into the text, and the hover goes.
    const text = await driver.findElement(By.xpath('//div[contains(@class,"view-line")]//span[contains(., "line-five")]'));
    await driver.actions({ async: true }).move({ origin: text }).perform();
    await waitFor(driver, () => getComputedStyle(document.querySelector('[data-testid="blame-margin-hover"]')).display === 'none', 10000);
    // The pointer leaves the editor, so the editor's own hover does not stay up for what follows.
    await driver.actions({ async: true }).move({ x: 2, y: 2 }).perform();
    await pause(200);
    await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
  });

  test('typing without saving asks the host for no blame and keeps the saved file\'s labels', async (t) => {
    const before = await shownLabels(driver);
    const calls = await blameCalls(driver);
    await driver.findElement(By.xpath('//div[contains(@class,"view-line")]//span[contains(., "line-one")]')).click();
    const keys = () => driver.actions({ async: true });
    await keys().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
    await keys().sendKeys(Key.END, '-edited').perform();
    for (const k of 'abc') await keys().sendKeys(k).perform();
    await waitFor(driver, () => document.querySelector('[role="tab"] [aria-label="unsaved"]') !== null);
    // Longer than the refresh pause: a refresh started by typing would have happened by now.
    await pause(1500);
    assert.equal(await blameCalls(driver), calls);
    assert.deepEqual(await shownLabels(driver), before);
    assert.equal(await readFile(file, 'utf8'), REVISED);
  });

  test('a save blames the saved file: the edited line turns uncommitted', async (t) => {
    const calls = await blameCalls(driver);
    await save();
    await waitFor(driver, () => document.querySelector('[role="tab"] [aria-label="unsaved"]') === null);
    assert.match(await readFile(file, 'utf8'), /^line-one-editedabc\n/);
    const want = expectedLabels(root, 'notes.txt');
    assert.equal(want[1], '· uncommitted');
    await waitForLabels(want, 'labels after the save');
    assert.ok((await blameCalls(driver)) > calls);
    await screenshot(driver, 'blame-uncommitted.png');
  });

  test('a commit made with the git CLI shows after the next save', async (t) => {
    git(root, ['commit', '-q', '-am', 'Edit the first line'], PEOPLE.carol);
    const want = expectedLabels(root, 'notes.txt');
    assert.equal(want[1], 'Carol · 3d ago');
    await driver.findElement(By.css('.monaco-editor .view-lines')).click();
    await save();
    await waitForLabels(want, 'labels after the commit and a save');
  });

  test('a commit made with the git CLI shows without a save', async (t) => {
    // A change written by another program, then committed by it: the editor's text is the
    // committed one again, yet the answer for it is not the cached one.
    await pause(1000);
    const text = (await readFile(file, 'utf8')).replace('line-three', 'line-three-by-dave');
    await writeFile(file, text);
    git(root, ['commit', '-q', '-am', 'Dave edits the third line'], PEOPLE.dave);
    await driver.executeAsyncScript((f, done) => {
      window.__velmarAutomation.editorTabs.getState().reload(f).then(() => done(null), (e) => done(String(e)));
    }, file);
    const want = expectedLabels(root, 'notes.txt');
    assert.equal(want[3], 'Dave · 1mo ago');
    await waitForLabels(want, 'labels after a reload');
    // Only the repository changes now: the same text, committed by someone else.
    git(root, ['commit', '-q', '--amend', '--no-edit', '--reset-author'], PEOPLE.carol);
    const amended = expectedLabels(root, 'notes.txt');
    assert.equal(amended[3], 'Carol · 3d ago');
    await waitForLabels(amended, 'labels after a commit on the command line alone');
    await pause(300);
    await screenshot(driver, 'blame-committed.png');
  });

  test('two tabs with blame on and the same saved text: each switch shows that tab\'s gutter', async (t) => {
    const twin = path.join(root, 'twin.txt');
    await writeFile(twin, await readFile(file, 'utf8'));
    git(root, ['add', 'twin.txt']);
    git(root, ['commit', '-q', '-m', 'A twin of the notes'], PEOPLE.dave);
    const activate = (f) => driver.executeAsyncScript((p, done) => {
      const tabs = window.__velmarAutomation.editorTabs.getState();
      tabs.open(p).then(() => { tabs.setActive(p); done(null); }, (e) => done(String(e)));
    }, f);
    assert.equal(await activate(twin), null);
    await waitFor(driver, () => document.querySelector('[data-testid="code-editor"]')?.dataset.path.endsWith('/twin.txt'));
    const button = await driver.findElement(By.css('[data-testid="code-editor"] button[aria-pressed]'));
    assert.equal(await button.getAttribute('aria-pressed'), 'false');
    await button.click();
    const twins = expectedLabels(root, 'twin.txt');
    assert.equal(twins[1], 'Dave · 1mo ago');
    await waitForLabels(twins, 'labels of the twin');
    assert.equal(await activate(file), null);
    await waitForLabels(expectedLabels(root, 'notes.txt'), 'labels of the notes after switching back');
    assert.equal(await activate(twin), null);
    await waitForLabels(twins, 'labels of the twin after switching again');
  });
});
