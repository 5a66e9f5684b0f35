// Stop and the stall limit in the real window: the chat's agents stream from a loopback fake whose
// answers never end (one delta, then only the vendors' keep-alives: Anthropic's `ping` events,
// OpenAI's SSE comments). Stop must end the run with one "Stopped." and no failure text, and the
// server must see the connection close at once; a keep-alive-only stream must end with the stall
// message. The fake records when each request closed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { startFakeProvider } from '../../test/fake-provider/server.mjs';
import { capture, launch, openFolderInPage, pointProvidersAtFake, quit, until, waitFor } from '../lib/app.mjs';

const KEYS = { anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, openai: `sk-e2e-${'o'.repeat(32)}` };
const PINGING = { text: 'The start of an answer that never ends.', chunk: 9, pingAfter: 1, pingMs: 200 };
const FAILURE_TEXT = /failed|unavailable|abort|halted/i;

function makeWorkspace() {
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), 'velmar-stop-')));
  mkdirSync(path.join(root, 'src'));
  writeFileSync(path.join(root, 'src/a.ts'), 'export const a = 1;\n');
  const git = (...args) => execFileSync('git', args, { cwd: root });
  git('-c', 'init.defaultBranch=main', 'init', '-q');
  git('-c', 'user.name=e2e', '-c', 'user.email=e2e@example.invalid', 'commit', '-q', '--allow-empty', '-m', 'base');
  return root;
}

const now = () => performance.timeOrigin + performance.now();

describe('Stop and the stall limit in the real window', () => {
  let driver;
  let fake;
  const shots = process.env.VELMAR_E2E_SHOTS ?? mkdtempSync(path.join(tmpdir(), 'velmar-stop-shots-'));

  const chatText = () => driver.executeScript(() => document.querySelector('[data-testid="message-list"]')?.innerText ?? '');
  const busy = () => driver.executeScript(() => !!document.querySelector('[data-testid="chat-panel"] [aria-label="streaming"]'));

  async function send(text) {
    const input = await driver.findElement(By.css('textarea[aria-label="Chat input"]'));
    await input.click();
    await input.sendKeys(text);
    await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  }

  /** The one request of `role` that is being kept alive, once it has had two keep-alives. */
  async function pinging(role) {
    return until(() => fake.requests.find((r) => r.role === role && (r.keepAlives ?? 0) >= 2), `a kept-alive ${role} request`, 30000);
  }

  before(async () => {
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 60000 });
    await waitFor(driver, () => document.querySelector('[data-testid="chat-panel"]') !== null);
    await openFolderInPage(driver, makeWorkspace(), { returning: true });
    await pointProvidersAtFake(driver, KEYS, fake);
  });
  after(async () => {
    await quit(driver);
    await fake?.close();
    console.log(`# screenshots in ${shots}`);
  });
  beforeEach(() => fake.reset());

  for (const { name, script, role, input } of [
    { name: '/plan while the request is expanded', script: { spec_expander: PINGING }, role: 'spec_expander', input: '/plan rename a to b' },
    { name: '/plan while the planner streams', script: { spec_expander: { text: 'Rename the export a to b.' }, planner: PINGING }, role: 'planner', input: '/plan rename a to b' },
    { name: '/explain', script: { explainer: PINGING }, role: 'explainer', input: '/explain what is a' },
    { name: '/fix while the implementer streams (OpenAI keep-alive comments)', script: { implementer: PINGING }, role: 'implementer', input: '/fix rename a to b' },
  ]) {
    test(`Stop during ${name}: one "Stopped.", no failure, and the server sees the connection close at once`, async () => {
      const before = (await chatText()).length;
      fake.scriptRoles(script);
      await send(input);
      const request = await pinging(role);
      const stop = await driver.findElement(By.xpath('//*[@data-testid="chat-panel"]//button[normalize-space(.)="Stop"]'));
      const pressedAt = now();
      await stop.click();
      await until(() => request.closedAt !== undefined, 'the server to see the connection close', 5000);
      assert.equal(request.aborted, true, 'the client went away before the answer ended');
      assert.ok(request.closedAt - pressedAt < 2000, `closed ${Math.round(request.closedAt - pressedAt)} ms after Stop`);
      await until(async () => !(await busy()), 'the chat to be ready again', 5000);
      // Long enough for a late failure line or a further agent to show, were there one.
      await new Promise((r) => setTimeout(r, 1000));
      const text = (await chatText()).slice(before);
      assert.equal(text.match(/Stopped\./g)?.length, 1, `one "Stopped." in:\n${text}`);
      assert.doesNotMatch(text, FAILURE_TEXT);
      assert.deepEqual(fake.requests.filter((r) => r !== request && r.arrivedAt > pressedAt), [], 'no agent was asked after Stop');
      assert.deepEqual(fake.unmatched, []);
    });
  }

  test('a stream of keep-alives alone ends with the stall message, and the server sees it closed', async () => {
    const before = (await chatText()).length;
    await driver.executeScript(() => window.__velmarAutomation.setStreamStallMs(2000));
    try {
      fake.scriptRoles({ explainer: PINGING });
      await send('/explain what is a');
      const request = await pinging('explainer');
      await until(async () => /⚠ explainer failed: the model sent no content for 2 s — the stream was ended/.test(await chatText()), 'the stall message', 15000);
      await until(() => request.closedAt !== undefined, 'the server to see the connection close', 5000);
      assert.equal(request.aborted, true);
      // Keep-alives went on the whole time: the limit counts content, not bytes.
      assert.ok(request.keepAlives >= 8, `${request.keepAlives} keep-alives before the limit`);
      assert.equal(await busy(), false);
      assert.doesNotMatch((await chatText()).slice(before), /Stopped\./);
      writeFileSync(path.join(shots, 'stall.png'), await capture(driver, await driver.findElement(By.css('[data-testid="chat-panel"]'))));
    } finally {
      await driver.executeScript(() => window.__velmarAutomation.setStreamStallMs());
    }
  });
});
