// Large answers in the real window: a 1 MB streamed answer of prose and a 1 MB answer on one line
// are shown cut with the control that shows the rest, while the page keeps answering host calls;
// "Show all" reaches every character, the conversation file keeps both answers whole, and after a
// restart they come back whole and cut again. (How fast is bench/chat_large.bench.mjs's question.)
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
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
  test('a conversation file holding a 60 MB message is read beside the other host calls and opens cut', async () => {
    const big = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmar-large-60m-')));
    try {
      const dir = path.join(configDir, 'conversations');
      const had = new Set(readdirSync(dir));
      await driver.executeAsyncScript((r, done) => window.__VELMAR__.invoke('conversation_save', { workspaceRoot: r, messages: [] }).then(done, done), big);
      const file = readdirSync(dir).find((f) => !had.has(f));
      assert.ok(file, 'the new workspace has a conversation file');
      const huge = LINE.repeat(Math.ceil((60 * MB) / LINE.length)).slice(0, 60 * MB);
      writeFileSync(
        path.join(dir, file),
        JSON.stringify([
          { content: 'show me everything', id: 'u'.repeat(21), role: 'user' },
          { content: huge, id: 'a'.repeat(21), model: 'claude-3-5-haiku-20241022', provider: 'anthropic', role: 'assistant' },
        ]),
      );
      // Small calls made while the file is read are answered before it, not queued behind it.
      const load = await driver.executeAsyncScript((r, done) => {
        let loaded = false;
        let before = 0;
        window.__VELMAR__.invoke('conversation_load', { workspaceRoot: r }).then(
          (list) => {
            loaded = true;
            done({ before, length: list[1]?.content?.length ?? 0 });
          },
          (e) => done({ error: String(e) }),
        );
        (async () => {
          while (!loaded) {
            await window.__VELMAR__.invoke('get_home_dir', {});
            if (!loaded) before += 1;
          }
        })();
      }, big);
      assert.equal(load.error, undefined);
      assert.equal(load.length, huge.length);
      console.log(`# ${load.before} host calls answered while the 60 MB conversation was read`);
      assert.ok(load.before > 0, 'host calls were answered while the conversation file was read');

      const skip = await openFolderInPage(driver, big, { returning: true });
      if (skip) throw new Error(skip);
      await until(async () => (await cutOf(driver))?.full === huge.length, 'the 60 MB answer shown cut', 120000);
      assert.ok((await shownDigest(driver)).length <= 32000, 'only the first block is laid out');
    } finally {
      rmSync(big, { recursive: true, force: true });
    }
  });
});
