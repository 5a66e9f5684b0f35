// Large answers in the real window: a 1 MB streamed answer of prose and a 1 MB answer on one line
// are shown cut with the control that shows the rest, while the page keeps answering host calls;
// "Show all" reaches every character, the conversation file keeps both answers whole, and after a
// restart they come back whole and cut again. (How fast is bench/chat_large.bench.mjs's question.)
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { anthropic, startFakeProvider } from '../../test/fake-provider/server.mjs';
import { launch, openFolderInPage, quit, resolves, until, waitFor } from '../lib/app.mjs';

const MB = 1024 * 1024;
const KEY = `sk-ant-e2e-${'a'.repeat(32)}`;
const LINE = 'The quick brown fox jumps over the lazy dog; then it reads src/app/page.tsx and explains it.\n';
const PROSE = LINE.repeat(Math.ceil(MB / LINE.length)).slice(0, MB - 1) + '.';
// One line without a break, ending in a character outside the basic plane.
const ONE_LINE = 'lorem ipsum dolor sit amet, '.repeat(MB / 16).slice(0, MB - 2) + '😀';

const sha = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
const pieces = (text, size = 64) => {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
};

/**
 * A check of a JSON file that parses it only after a save replaced it: at 60 MB, a parse at every
 * poll took the cores from the save the test waits for.
 */
const whenChanged = (file, check) => {
  let seen = '';
  let last = null;
  return () => {
    const s = statSync(file);
    const stamp = `${s.ino}:${s.size}:${s.mtimeMs}`;
    if (stamp !== seen) {
      seen = stamp;
      last = check(JSON.parse(readFileSync(file, 'utf8')));
    }
    return last;
  };
};

/** The page's SHA-256 of the last assistant message's shown text, and its length. */
const shownDigest = (driver) =>
  driver.executeAsyncScript((done) => {
    const all = document.querySelectorAll('[data-testid="assistant-message"] [data-testid="message-text"]');
    const text = all[all.length - 1]?.textContent ?? '';
    crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)).then((d) =>
      done({ length: text.length, sha: [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('') }),
    );
  });

const cutOf = (driver) =>
  driver.executeScript(() => {
    const all = document.querySelectorAll('[data-testid="assistant-message"]');
    const cut = all[all.length - 1]?.querySelector('[data-testid="message-cut"]');
    return cut ? { full: Number(cut.getAttribute('data-full-length')), label: cut.textContent } : null;
  });

describe('large answers in the real window', () => {
  let driver;
  let fake;
  let root;
  let configDir;

  const conversation = () => {
    const dir = path.join(configDir, 'conversations');
    const files = readdirSync(dir).filter((f) => /^[0-9a-f]{16}\.json$/.test(f));
    return files.length === 1 ? JSON.parse(readFileSync(path.join(dir, files[0]), 'utf8')) : null;
  };

  before(async () => {
    root = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmar-large-')));
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 120000 });
    await waitFor(driver, () => document.querySelector('[data-testid="chat-panel"]') !== null);
    configDir = path.join(process.env.XDG_CONFIG_HOME, await resolves(driver, 'plugin:app|identifier', {}));
    await openFolderInPage(driver, root, { returning: true });
    await driver.executeScript(
      (key, url) => {
        const a = window.__velmarAutomation.providers.get('anthropic');
        a.setApiKey(key);
        a.setBaseURL(url);
      },
      KEY,
      fake.anthropicBaseURL,
    );
    await driver.findElement(By.xpath('//*[@aria-label="Chat provider"]/button[normalize-space(.)="Claude"]')).click();
  });

  after(async () => {
    await quit(driver);
    await fake?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  for (const [name, text] of [
    ['prose', PROSE],
    ['one line', ONE_LINE],
  ]) {
    test(`a 1 MB answer of ${name} is shown cut while the page keeps answering, and Show all reaches all of it`, async () => {
      fake.script('anthropic', anthropic.stream({ blocks: [{ type: 'text', text, pieces: pieces(text) }] }));
      // A small host call every 20 ms and the gaps between frames, for the log: the page must go
      // on answering while the answer streams in.
      await driver.executeScript(() => {
        const m = { calls: 0, longestCall: 0, longestFrameGap: 0, stop: false };
        let last = performance.now();
        const frame = (t) => {
          m.longestFrameGap = Math.max(m.longestFrameGap, t - last);
          last = t;
          if (!m.stop) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        (async () => {
          while (!m.stop) {
            const t = performance.now();
            await window.__VELMAR__.invoke('get_workspace', {});
            m.longestCall = Math.max(m.longestCall, performance.now() - t);
            m.calls += 1;
            await new Promise((r) => setTimeout(r, 20));
          }
        })();
        window.__e2eProbe = m;
      });
      const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
      await input.click();
      await input.sendKeys(`write it all (${name})`);
      await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await until(async () => (await cutOf(driver))?.full === text.length && !(await driver.executeScript(() => !!document.querySelector('[aria-label="streaming"]'))), 'the whole answer in the store, shown cut', 180000);
      const probe = await driver.executeScript(() => {
        window.__e2eProbe.stop = true;
        return window.__e2eProbe;
      });
      console.log(`# ${name}: ${probe.calls} host calls answered during the stream, longest ${probe.longestCall.toFixed(0)} ms; longest frame gap ${probe.longestFrameGap.toFixed(0)} ms`);
      assert.ok(probe.calls > 1, 'host calls were answered while the answer streamed');

      const cut = await shownDigest(driver);
      assert.ok(cut.length > 0 && cut.length <= 32000, `the cut shows the first block only (${cut.length} characters)`);
      assert.match((await cutOf(driver)).label, /^Showing [\d,]+ of 1,048,576 characters/);

      const showAll = await driver.findElement(By.xpath('(//*[@data-testid="assistant-message"])[last()]//button[normalize-space(.)="Show all"]'));
      await driver.executeScript((b) => b.scrollIntoView({ block: 'center' }), showAll);
      await showAll.click();
      await until(async () => (await shownDigest(driver)).length === text.length, 'every character shown', 60000);
      assert.equal((await shownDigest(driver)).sha, sha(text), 'the shown text is the answer, character for character');
      assert.match((await cutOf(driver)).label, /All 1,048,576 characters shown/);
    });
  }

  test('the conversation file keeps both answers whole, and a restart shows them cut and whole again', async () => {
    const saved = await until(() => {
      const list = conversation();
      return list?.filter((m) => m.role === 'assistant').length === 2 ? list : null;
    }, 'both answers saved', 30000);
    const answers = saved.filter((m) => m.role === 'assistant');
    assert.deepEqual(answers.map((m) => sha(m.content)), [sha(PROSE), sha(ONE_LINE)]);

    await quit(driver);
    driver = await launch();
    await driver.manage().setTimeouts({ script: 120000 });
    await until(async () => (await driver.executeScript(() => document.querySelectorAll('[data-testid="message-cut"]').length)) === 2, 'both answers restored, cut', 60000);
    const fulls = await driver.executeScript(() => [...document.querySelectorAll('[data-testid="message-cut"]')].map((c) => Number(c.getAttribute('data-full-length'))));
    assert.deepEqual(fulls, [PROSE.length, ONE_LINE.length]);

    const showAll = await driver.findElement(By.xpath('(//*[@data-testid="assistant-message"])[last()]//button[normalize-space(.)="Show all"]'));
    await driver.executeScript((b) => b.scrollIntoView({ block: 'center' }), showAll);
    await showAll.click();
    await until(async () => (await shownDigest(driver)).length === ONE_LINE.length, 'the restored answer shown whole', 60000);
    assert.equal((await shownDigest(driver)).sha, sha(ONE_LINE));
  });
  test('a conversation file holding a 60 MB message comes in pieces between other host calls, opens cut, and survives a restart with every message', async () => {
    const big = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmar-large-60m-')));
    try {
      const dir = path.join(configDir, 'conversations');
      const had = new Set(readdirSync(dir));
      await driver.executeAsyncScript((r, done) => window.__VELMAR__.invoke('conversation_save', { workspaceRoot: r, messages: [] }).then(done, done), big);
      const file = readdirSync(dir).find((f) => !had.has(f));
      assert.ok(file, 'the new workspace has a conversation file');
      // Characters of one to four bytes throughout, so that slices end inside them at every offset.
      const huge = (LINE.replace('lazy', 'läzy 漢 😀')).repeat(Math.ceil((60 * MB) / LINE.length)).slice(0, 60 * MB - 1) + '.';
      const stored = [
        { content: 'show me everything', id: 'u'.repeat(21), role: 'user' },
        { content: huge, id: 'a'.repeat(21), model: 'claude-3-5-haiku-20241022', provider: 'anthropic', role: 'assistant' },
        { content: 'and the one after it', id: 'v'.repeat(21), role: 'user' },
        { content: 'the answer after the big one', id: 'b'.repeat(21), model: 'claude-3-5-haiku-20241022', provider: 'anthropic', role: 'assistant' },
      ];
      writeFileSync(path.join(dir, file), JSON.stringify(stored));

      // The read as the page makes it: pieces of about a megabyte, with small calls answered between them.
      const read = await driver.executeAsyncScript((r, done) => {
        const invoke = window.__VELMAR__.invoke;
        let reading = true;
        let between = 0;
        let inPiece = false;
        (async () => {
          while (reading) {
            await invoke('get_home_dir', {});
            if (inPiece) between += 1;
            // Without a breath between them, the small calls took a core from the read itself.
            await new Promise((r) => setTimeout(r, 10));
          }
        })();
        (async () => {
          const { read, pieces } = await invoke('conversation_read', { workspaceRoot: r });
          const sizes = [];
          for (let piece = 0; piece < pieces; piece++) {
            inPiece = piece > 0;
            sizes.push(JSON.stringify(await invoke('conversation_read_piece', { read, piece })).length);
          }
          reading = false;
          done({ pieces, largest: Math.max(...sizes), total: sizes.reduce((a, b) => a + b, 0), between });
        })().catch((e) => done({ error: String(e) }));
      }, big);
      assert.equal(read.error, undefined);
      console.log(`# 60 MB conversation: ${read.pieces} pieces, the largest ${read.largest} characters; ${read.between} small calls answered between them`);
      assert.ok(read.pieces >= 60, `the conversation came in pieces (${read.pieces})`);
      assert.ok(read.largest <= 1.5 * MB, `no piece holds much more than a megabyte (${read.largest})`);
      assert.ok(read.total >= huge.length, 'the pieces carry the whole conversation');
      assert.ok(read.between > 0, 'host calls were answered between the pieces');

      const skip = await openFolderInPage(driver, big, { returning: true });
      if (skip) throw new Error(skip);
      const shown = async () =>
        driver.executeScript(() =>
          [...document.querySelectorAll('[data-testid="user-message"], [data-testid="assistant-message"]')].map((m) => {
            const cut = m.querySelector('[data-testid="message-cut"]');
            return cut ? `cut:${cut.getAttribute('data-full-length')}` : m.textContent.trim().slice(0, 60);
          }),
        );
      const cutLine = `cut:${huge.length}`;
      await until(async () => (await shown()).includes(cutLine), 'the 60 MB answer shown cut', 120000);
      assert.ok((await shownDigest(driver)).length > 0);
      const beforeRestart = await shown();
      assert.equal(beforeRestart.length, 4, beforeRestart.join(' | '));
      assert.match(beforeRestart[0], /show me everything/);
      assert.equal(beforeRestart[1], cutLine);
      assert.match(beforeRestart[2], /and the one after it/);
      assert.match(beforeRestart[3], /the answer after the big one/);

      // One more exchange, saved with the big message, then a restart.
      fake.script('anthropic', anthropic.text('noted after the restart too'));
      await driver.executeScript(
        (key, url) => {
          const a = window.__velmarAutomation.providers.get('anthropic');
          a.setApiKey(key);
          a.setBaseURL(url);
        },
        KEY,
        fake.anthropicBaseURL,
      );
      const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
      await input.click();
      await input.sendKeys('one more');
      await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      const saved = await until(
        whenChanged(path.join(dir, file), (list) => (list.length === 6 && list[5].content === 'noted after the restart too' ? list : null)),
        'the conversation saved with the new exchange',
        120000,
      );
      assert.deepEqual(saved.slice(0, 4).map((m) => [m.id, sha(m.content)]), stored.map((m) => [m.id, sha(m.content)]));
      assert.equal(saved[4].content, 'one more');

      await quit(driver);
      driver = await launch();
      await driver.manage().setTimeouts({ script: 120000 });
      await until(async () => (await shown()).length === 6, 'every message back after the restart', 120000);
      const after = await shown();
      assert.match(after[0], /show me everything/);
      assert.equal(after[1], cutLine);
      assert.match(after[2], /and the one after it/);
      assert.match(after[3], /the answer after the big one/);
      assert.match(after[4], /one more/);
      assert.match(after[5], /noted after the restart too/);
    } finally {
      rmSync(big, { recursive: true, force: true });
    }
  });
});
