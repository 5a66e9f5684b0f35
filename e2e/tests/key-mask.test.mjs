// The user's keys in the real window against a vendor that echoes the request's headers back in
// its errors (401, 403, 429, 500 and a mid-stream error event, in both vendors' formats) and in an
// answer: the key shows in no card, in no line of the page's console or the application's log, and
// in no file under HOME.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { anthropic, echoingHeaders, openai, startFakeProvider } from '../../test/fake-provider/server.mjs';
import { appLog, captureConsole, launch, openFolderInPage, openSettings, quit, resolves, until, waitFor } from '../lib/app.mjs';

// Random, so that nothing but this run's own echo can hold them.
const token = () => randomBytes(30).toString('base64url');
const KEYS = { Anthropic: `sk-ant-api03-${token()}`, OpenAI: `sk-proj-${token()}` };
// A key of the same form that is not the user's: a vendor's message may name one too.
const FOREIGN = `sk-ant-api03-${token()}`;
const MASK = '[key hidden]';

const git = (root, ...args) => execFileSync('git', args, { cwd: root }).toString();

function makeWorkspace() {
  // Under HOME, so the files the IDE writes into the project are searched as well.
  const root = path.join(process.env.HOME, 'projects', 'keys');
  mkdirSync(path.join(root, 'src'), { recursive: true });
  writeFileSync(path.join(root, 'src/a.ts'), 'export const a = 1;\n');
  git(root, '-c', 'init.defaultBranch=main', 'init', '-q');
  git(root, 'config', 'user.name', 'e2e');
  git(root, 'config', 'user.email', 'e2e@example.invalid');
  git(root, 'add', '-A');
  git(root, 'commit', '-q', '-m', 'base');
  return root;
}

async function typeKeys(driver) {
  await openSettings(driver);
  for (const [label, key] of Object.entries(KEYS)) {
    const field = await driver.findElement(By.css(`[aria-label="${label} API key"]`));
    if ((await field.getTagName()) === 'button') await field.click();
    await driver.findElement(By.css(`input[aria-label="${label} API key"]`)).clear();
    await driver.findElement(By.css(`input[aria-label="${label} API key"]`)).sendKeys(key);
    await driver.findElement(By.css('[role="dialog"] h2')).click();
  }
  await driver.findElement(By.css('[role="dialog"] button[title="Close"]')).click();
  await waitFor(driver, () => ['anthropic', 'openai'].every((id) => window.__velmarAutomation.providers.get(id).isConfigured()));
}

async function send(driver, text) {
  const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
  // The rate-limit notice may lie over the input; typing needs focus only.
  await driver.executeScript((el) => el.focus(), input);
  await input.sendKeys(text);
  await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  await waitFor(driver, () => document.querySelector('textarea[aria-label="Chat input"]').value === '');
}

const pickMode = (driver, label) =>
  driver.executeScript((l) => [...document.querySelectorAll('[aria-label="Chat provider"] button')].find((b) => b.textContent === l).click(), label);

const pageText = (driver) => driver.executeScript(() => document.body.innerText);
const chatText = (driver) => driver.executeScript(() => document.querySelector('[data-testid="message-list"]')?.innerText ?? '');

/** The first key (or a distinctive part of one) that `text` holds, with what surrounds it. */
function leak(text) {
  for (const key of [...Object.values(KEYS), FOREIGN]) {
    const at = text.indexOf(key.slice(-24));
    if (at >= 0) return text.slice(Math.max(0, at - 160), at + 40);
  }
  return null;
}

describe('the user\'s keys and a vendor that echoes them', () => {
  let driver;
  let fake;
  let root;
  let configDir;

  before(async () => {
    root = makeWorkspace();
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await waitFor(driver, () => document.querySelector('[data-testid="chat-panel"]') !== null);
    configDir = path.join(process.env.XDG_CONFIG_HOME, await resolves(driver, 'plugin:app|identifier', {}));
    await captureConsole(driver);
    await typeKeys(driver);
    await openFolderInPage(driver, root, { returning: true });
    await driver.executeScript(
      (a, o) => {
        const reg = window.__velmarAutomation.providers;
        reg.get('anthropic').setBaseURL(a);
        reg.get('openai').setBaseURL(o);
      },
      fake.anthropicBaseURL,
      fake.openaiBaseURL,
    );
  });

  after(async () => {
    await quit(driver);
    await fake?.close();
  });

  const cases = [];
  for (const [route, mode] of [['anthropic', 'Claude'], ['openai', 'GPT']]) {
    for (const status of [401, 403, 429, 500]) cases.push({ route, mode, name: `${status}`, reply: echoingHeaders.error(status) });
    cases.push({ route, mode, name: 'mid-stream error event', reply: echoingHeaders.midStream({ text: `Starting; the last caller used ${FOREIGN}. ` }) });
    cases.push({
      route,
      mode,
      name: 'answer spelling the key out',
      // The answer quotes the key the vendor received, in the small pieces a stream brings it in.
      reply: (r, request) => {
        const key = r === 'anthropic' ? request.headers['x-api-key'] : String(request.headers.authorization).replace(/^Bearer /, '');
        const text = `Your key is ${key}. Done.`;
        const pieces = text.match(/.{1,3}/gs);
        return r === 'anthropic' ? anthropic.stream({ blocks: [{ type: 'text', text, pieces }] }) : openai.stream({ pieces });
      },
    });
  }

  test('plain chat: every echo of the key reaches the chat masked', async () => {
    for (const [i, c] of cases.entries()) {
      await pickMode(driver, c.mode);
      const before = fake.attempts(c.route);
      fake.script(c.route, c.reply);
      await send(driver, `question ${i}`);
      await until(() => fake.attempts(c.route) === before + 1 && fake.lastRequest(c.route).closedAt !== undefined, `${c.route} ${c.name} answered`);
      await waitFor(driver, () => !document.querySelector('[aria-label="streaming"]'));
      const shown = await pageText(driver);
      assert.equal(leak(shown), null, `${c.route} ${c.name}: the page shows a key`);
    }
    // The echoes did arrive, masked: the chat is not quiet because nothing came back.
    const chat = await chatText(driver);
    assert.match(chat, /⚠ 401 request refused; it carried \{.*\[key hidden\]/);
    assert.match(chat, /⚠ 500 request refused/);
    assert.match(chat, /stream failed for \{/);
    assert.ok(chat.includes(`Your key is ${MASK}. Done.`), chat);
    assert.ok(chat.includes(`the last caller used ${MASK}.`), chat);
    assert.equal(fake.requests.filter((r) => r.route !== 'unknown').every((r) => r.finished || r.closedAt), true);
  });

  test('an agent run whose call is refused with the key echoed reports it masked', async () => {
    await pickMode(driver, 'Auto');
    for (let n = 0; n < 4; n++) {
      fake.script('anthropic', echoingHeaders.error(401));
      fake.script('openai', echoingHeaders.error(401));
    }
    await send(driver, '/plan Add a b constant to src/a.ts');
    await until(async () => /failed:/.test(await chatText(driver)), 'the agent failure in the chat', 60000);
    const chat = await chatText(driver);
    assert.match(chat, /failed: 401 request refused/);
    assert.equal(leak(await pageText(driver)), null);
  });

  test('no console line, no log line and no file under HOME holds a key', async () => {
    const file = () => {
      const dir = path.join(configDir, 'conversations');
      const names = readdirSync(dir).filter((f) => /^[0-9a-f]{16}\.json$/.test(f));
      return names.length === 1 ? path.join(dir, names[0]) : null;
    };
    // The debounced save has written the last answers.
    await until(() => {
      const f = file();
      return f && readFileSync(f, 'utf8').includes('failed: 401 request refused');
    }, 'the conversation saved');
    const saved = readFileSync(file(), 'utf8');
    assert.ok(saved.includes(MASK), 'the saved conversation holds the masked echoes');
    assert.equal(leak(saved), null);

    const consoleLines = await driver.executeScript(() => window.__e2eConsole ?? null);
    assert.ok(Array.isArray(consoleLines), 'the page console was captured');
    const consoleLeak = consoleLines.find((l) => leak(l));
    assert.equal(consoleLeak, undefined, 'a console line holds a key');

    await quit(driver);
    driver = undefined;
    const log = appLog();
    // The application's own output is there to be searched.
    assert.match(log, /local bridge listening on 127\.0\.0\.1:\d+/);
    assert.equal(leak(log), null, 'the application log holds a key');

    for (const key of [...Object.values(KEYS), FOREIGN]) {
      let hits = '';
      try {
        hits = execFileSync('grep', ['-rlaF', '--', key.slice(-24), process.env.HOME]).toString();
      } catch (e) {
        if (e.status !== 1) throw e; // 1: nothing found
      }
      assert.equal(hits, '', `files under HOME hold a key:\n${hits}`);
    }
  });
});
