// Ghost-text completion in the real Monaco editor against the loopback fake vendor's non-streaming
// chat completions: the switch, the 400 ms pause after typing, the cache, the request body, the
// daily budget with its UTC day, a cancelled call whose answer had come, and .env files.
import assert from 'node:assert/strict';
import { mkdtempSync, realpathSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';

import { openai, startFakeProvider } from '../../test/fake-provider/server.mjs';
import { launch, openFolderInPage, quit, screenshot, waitFor } from '../lib/app.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const KEY = `sk-e2e-completion-${'c'.repeat(30)}`;
const FILE = 'export const a = 1;\n';
const root = realpathSync(mkdtempSync(path.join(os.tmpdir(), 'velmar-completion-')));
writeFileSync(path.join(root, 'a.ts'), FILE);
writeFileSync(path.join(root, '.env'), 'API_KEY=abc\n');
writeFileSync(path.join(root, '.env.production'), 'API_KEY=prod\n');

// The user message as the vendor should receive it, written out here as its own oracle.
const userMessage = (language, prefix, suffix) =>
  [
    `Language: ${language}`,
    '',
    'PREFIX (everything before the cursor):',
    '```',
    prefix,
    '```',
    '',
    'SUFFIX (everything after the cursor):',
    '```',
    suffix,
    '```',
    '',
    'Return only the text to insert at the cursor. Empty string if no good completion.',
  ].join('\n');

const todayUtc = () => new Date().toISOString().slice(0, 10);

describe('inline completion', () => {
  let driver;
  let fake;
  // Each vendor request with the time it arrived; each answer taken from `answers`, else "1;".
  const arrivals = [];
  const answers = [];

  const store = () => driver.executeScript(() => {
    const s = window.__velmarCompletion.store.getState();
    return { enabled: s.enabled, tokensToday: s.tokensToday, tokensTodayDate: s.tokensTodayDate, dailyTokenCap: s.dailyTokenCap };
  });
  const setStore = (patch) => driver.executeScript((p) => window.__velmarCompletion.store.setState(p), patch);
  const ghost = () => driver.executeScript(() => [...document.querySelectorAll('[data-testid="code-editor"] .ghost-text-decoration, [data-testid="code-editor"] .ghost-text')].map((e) => e.textContent).join('').replace(/\u00a0/g, ' '));
  const content = (p) => driver.executeScript((f) => window.__velmarAutomation.editorTabs.getState().tabs.find((t) => t.path === f)?.content, p);
  const editorKeys = (...keys) => driver.findElement(By.css('[data-testid="code-editor"] .monaco-editor textarea')).sendKeys(...keys);
  const lastKeyAt = () => driver.executeScript(() => window.__lastKeyAt);

  async function openInEditor(file) {
    const full = path.join(root, file);
    await driver.executeAsyncScript((p, done) => window.__velmarAutomation.editorTabs.getState().open(p).then(() => done(), () => done()), full);
    await waitFor(driver, () => !!document.querySelector('[data-testid="code-editor"]'));
    await driver.wait(async () => (await driver.executeScript(() => document.querySelector('[data-testid="code-editor"]')?.dataset.path)) === full, 10000);
    await waitFor(driver, () => (document.querySelector('[data-testid="code-editor"] .view-lines')?.textContent ?? '').includes('='));
    // The editor's wrapper keeps it hidden until it has laid out its first lines.
    const lines = await driver.findElement(By.css('[data-testid="code-editor"] .view-lines'));
    await driver.wait(until.elementIsVisible(lines), 10000);
    await lines.click();
    await editorKeys(Key.chord(Key.CONTROL, Key.END));
    await pause(300);
    return full;
  }

  /**
   * Types, waits for the requests the typing should cause (on a busy machine they may be slow to
   * come), then long enough again that a request it should not cause would have arrived.
   */
  async function typeAndCount(text, expected) {
    const before = arrivals.length;
    await editorKeys(text);
    if (expected > 0) await fake.waitFor(() => arrivals.length >= before + expected, 10000).catch(() => {});
    await pause(1500);
    return arrivals.length - before;
  }

  before(async () => {
    fake = await startFakeProvider();
    fake.setDefault('openai', (_route, request) => {
      arrivals.push({ at: Date.now(), body: request.body });
      return answers.shift() ?? openai.completion('1;', { usage: { prompt_tokens: 5, completion_tokens: 2 } });
    });
    driver = await launch();
    await driver.manage().setTimeouts({ script: 30000 });
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
    await openFolderInPage(driver, root, { returning: true });
    assert.ok(await driver.executeScript(() => !!window.__velmarCompletion), 'the page exposes its completion store under automation');
    // The page's fetch, wrapped before the completion client exists (the client keeps the fetch
    // it finds): when asked, an answer that has fully arrived is held until the test lets it go.
    await driver.executeScript(() => {
      const real = window.fetch.bind(window);
      window.__holdNext = false;
      window.fetch = async (input, init) => {
        const url = typeof input === 'string' ? input : input.url;
        if (!window.__holdNext || !url.includes('/chat/completions')) return real(input, init);
        window.__holdNext = false;
        const response = await real(input, { ...init, signal: undefined });
        const body = await response.text();
        await new Promise((release) => {
          window.__held = true;
          window.__release = release;
        });
        return new Response(body, { status: response.status, headers: response.headers });
      };
      document.addEventListener('keydown', () => (window.__lastKeyAt = Date.now()), true);
    });
    await driver.executeScript((k) => window.__velmarAutomation.settings.getState().setApiKeys({ openai: k }), KEY);
    // The key change re-made the client for the vendor's own address; this one goes to the fake.
    await driver.executeScript((k, url) => window.__velmarCompletion.configure({ apiKey: k, baseURL: url }), KEY, fake.openaiBaseURL);
  });

  after(async () => {
    if (driver) {
      await driver.executeScript(() => window.__velmarAutomation?.settings.getState().setApiKeys({ openai: null })).catch(() => {});
      await pause(800);
    }
    await quit(driver);
    await fake?.close();
  });

  test('with the switch off nothing is requested, whatever is typed', async (t) => {
    await openInEditor('a.ts');
    assert.equal((await store()).enabled, false);
    assert.equal(await typeAndCount('let off = ', 0), 0);
    await editorKeys(Key.ENTER);
  });

  test('switched on, fast typing makes one request 400 ms after the last key, with the documented body, shown as ghost text', async (t) => {
    const toggle = await driver.findElement(By.css('[data-testid="autocomplete-toggle"]'));
    await toggle.click();
    assert.equal((await store()).enabled, true);
    answers.push(openai.completion('a + 41;', { usage: { prompt_tokens: 120, completion_tokens: 6 } }));
    const before = arrivals.length;
    await editorKeys('let sum = ');
    await fake.waitFor(() => arrivals.length > before, 10000);
    const lastKey = await lastKeyAt();
    // Nothing follows the cursor, so the whole text is the prefix.
    const typed = await content(path.join(root, 'a.ts'));
    assert.ok(typed.startsWith(FILE) && typed.endsWith('let sum = '), JSON.stringify(typed));
    await pause(1200);
    assert.equal(arrivals.length - before, 1, 'one request for the whole burst of typing');
    const delay = arrivals[before].at - lastKey;
    assert.ok(delay >= 400 && delay < 3000, `the request came ${delay} ms after the last key`);
    assert.deepEqual(arrivals[before].body, {
      model: 'gpt-4o-mini',
      temperature: 0.2,
      max_completion_tokens: 200,
      messages: [arrivals[before].body.messages[0], { role: 'user', content: userMessage('typescript', typed, '') }],
    });
    assert.equal(arrivals[before].body.messages[0].role, 'system');
    assert.match(arrivals[before].body.messages[0].content, /^You are an inline code-completion engine inside an IDE\.\n\n/);
    await driver.wait(async () => (await ghost()).includes('a + 41;'), 10000, 'the suggestion shows as ghost text');
    assert.equal((await store()).tokensToday, 126);
    assert.match(await toggle.getText(), /AI Autocomplete\s*126 \/ 200k/);
    await screenshot(driver, 'completion-ghost-text.png');

    // One more character is a new position (asked, answered "1;", counted); back at the position
    // already completed, the cache answers, with no request and no count. A space, because a letter
    // can open the editor's word suggestions, which hide ghost text while they show.
    assert.equal(await typeAndCount(' ', 1), 1);
    await driver.wait(async () => (await ghost()).includes('1;'), 10000, 'the new position has its own suggestion');
    assert.equal((await store()).tokensToday, 133);
    assert.equal(await typeAndCount(Key.BACK_SPACE, 0), 0);
    await driver.wait(async () => (await ghost()).includes('a + 41;'), 10000, 'the cached suggestion shows again');
    assert.equal((await store()).tokensToday, 133);

    await editorKeys(Key.TAB);
    await driver.wait(async () => (await content(path.join(root, 'a.ts'))) === `${typed}a + 41;`, 5000, 'Tab accepts the suggestion');
  });

  test('switched off again, typing requests nothing', async (t) => {
    await driver.findElement(By.css('[data-testid="autocomplete-toggle"]')).click();
    assert.equal((await store()).enabled, false);
    await editorKeys(Key.ENTER);
    assert.equal(await typeAndCount('let more = ', 0), 0);
    await driver.findElement(By.css('[data-testid="autocomplete-toggle"]')).click();
    await pause(1200);
  });

  test('a call the editor cancelled after its answer had come still counts its tokens, and shows nothing', async (t) => {
    const start = (await store()).tokensToday;
    answers.push(openai.completion('NEVER_SHOWN', { usage: { prompt_tokens: 900, completion_tokens: 100 } }));
    await driver.executeScript(() => {
      window.__held = false;
      window.__holdNext = true;
    });
    const before = arrivals.length;
    await editorKeys(Key.ENTER, 'let late = ');
    await waitFor(driver, () => window.__held === true);
    // The answer is in the page; typing now makes the editor cancel the request that asked for it.
    await editorKeys('b');
    await pause(100);
    await driver.executeScript(() => window.__release());
    await fake.waitFor(() => arrivals.length >= before + 2, 10000).catch(() => {});
    await pause(1500);
    assert.equal(arrivals.length - before, 2, 'the held call and the one after the new key');
    assert.ok(!(await ghost()).includes('NEVER_SHOWN'));
    assert.equal((await store()).tokensToday, start + 1000 + 7);
  });

  test('the daily cap stops requests; a call that crosses it still shows; a new UTC day starts the count again', async (t) => {
    await setStore({ tokensToday: 200000, tokensTodayDate: todayUtc() });
    await editorKeys(Key.ENTER);
    assert.equal(await typeAndCount('let capped = ', 0), 0, 'at the cap nothing is requested');

    await setStore({ tokensToday: 199999 });
    answers.push(openai.completion('crossed;', { usage: { prompt_tokens: 400, completion_tokens: 100 } }));
    await editorKeys(Key.ENTER);
    assert.equal(await typeAndCount('let over = ', 1), 1);
    await driver.wait(async () => (await ghost()).includes('crossed;'), 10000, 'the crossing call still delivers');
    assert.equal((await store()).tokensToday, 200499);
    await editorKeys(Key.ESCAPE, Key.ENTER);
    assert.equal(await typeAndCount('let after = ', 0), 0, 'past the cap nothing more is requested');

    // The count belongs to an earlier UTC day: the first call of today starts it again.
    await setStore({ tokensTodayDate: '2000-01-01' });
    await editorKeys(Key.ENTER);
    assert.equal(await typeAndCount('let next = ', 1), 1);
    assert.deepEqual(await store(), { enabled: true, tokensToday: 7, tokensTodayDate: todayUtc(), dailyTokenCap: 200000 });
  });

  test('in .env and .env.* files nothing is requested', async (t) => {
    for (const file of ['.env', '.env.production']) {
      await openInEditor(file);
      assert.equal(await typeAndCount('SECRET_TOKEN=abcdef', 0), 0, file);
    }
    // The same typing in an ordinary file does ask.
    await openInEditor('a.ts');
    await editorKeys(Key.ENTER);
    assert.equal(await typeAndCount('SECRET_TOKEN = ', 1), 1);
  });
});
