// A completion streamed from the page itself, under its security policy, through the vendor SDKs
// bundled in the UI, to a loopback server that speaks both vendors' streaming formats.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { anthropic, openai, startFakeProvider } from '../../test/fake-provider/server.mjs';
import { invoke, launch, openSettings, quit, waitFor } from '../lib/app.mjs';

const KEYS = { Anthropic: `sk-ant-e2e-${'a'.repeat(32)}`, OpenAI: `sk-e2e-${'o'.repeat(32)}` };

const headersCarrying = (req, key) =>
  Object.entries(req.headers).filter(([, v]) => String(v).includes(key)).map(([k]) => k);

// Runs one adapter's stream in the page and answers every event it yielded, in order, with the
// page's clock at each so the test can tell a stream from one late answer.
async function streamInPage(driver, id, baseURL, model) {
  return driver.executeAsyncScript(
    `const [id, baseURL, model, done] = arguments;
     (async () => {
       const adapter = window.__velmarAutomation.providers.get(id);
       adapter.setBaseURL(baseURL);
       const events = [];
       for await (const e of adapter.stream({ model, maxTokens: 64, messages: [{ role: 'user', content: 'Say hello' }] })) {
         events.push({ ...e, at: performance.now() });
       }
       return events;
     })().then(done, (e) => done([{ kind: 'thrown', error: String(e) }]));`,
    id,
    baseURL,
    model,
  );
}

describe('provider streaming from the page', () => {
  let driver;
  let fake;
  before(async () => {
    fake = await startFakeProvider();
    driver = await launch();
    await driver.manage().setTimeouts({ script: 30000 });
    await waitFor(driver, () => document.querySelector('[data-testid="title-bar"]') !== null);
  });
  after(async () => {
    // The keyring outlives this application; later tests start without these keys.
    const settings = await invoke(driver, 'settings_load', {}).catch(() => null);
    if (settings?.ok) {
      await invoke(driver, 'settings_save', { settings: { ...settings.value, api_keys: { anthropic: null, openai: null } } });
    }
    await quit(driver);
    await fake?.close();
  });

  test('keys typed into the Settings dialog reach the adapters', async (t) => {
    const probe = await invoke(driver, 'settings_load', {});
    assert.ok(probe.ok, `settings_load failed, so the dialog keeps no key: ${probe.error}`);
    await openSettings(driver);
    for (const [label, key] of Object.entries(KEYS)) {
      const field = await driver.findElement(By.css(`[aria-label="${label} API key"]`));
      if ((await field.getTagName()) === 'button') await field.click();
      // Clearing a field that held a key blurs it, which removes that key and draws a new field.
      await driver.findElement(By.css(`input[aria-label="${label} API key"]`)).clear();
      await driver.findElement(By.css(`input[aria-label="${label} API key"]`)).sendKeys(key);
      await driver.findElement(By.css('[role="dialog"] h2')).click();
    }
    await driver.findElement(By.css('[role="dialog"] button[title="Close"]')).click();
    await waitFor(driver, () =>
      ['anthropic', 'openai'].every((id) => window.__velmarAutomation.providers.get(id).isConfigured()));
  });

  test('Anthropic: text arrives piece by piece, then one done with the usage', async () => {
    fake.script('anthropic', anthropic.stream(
      { blocks: [{ type: 'text', text: 'Hello from the fake', pieces: ['Hel', 'lo ', 'from ', 'the ', 'fake'] }], usage: { input_tokens: 9, output_tokens: 5 } },
      { gapMs: 60 },
    ));
    const events = await streamInPage(driver, 'anthropic', fake.anthropicBaseURL, 'claude-3-5-haiku-20241022');
    assert.deepEqual(events.map(({ at, ...e }) => e), [
      { kind: 'text', text: 'Hel' },
      { kind: 'text', text: 'lo ' },
      { kind: 'text', text: 'from ' },
      { kind: 'text', text: 'the ' },
      { kind: 'text', text: 'fake' },
      { kind: 'done', usage: { inputTokens: 9, outputTokens: 5 } },
    ]);
    // Five pieces sent 60 ms apart cannot all have been read at once.
    assert.ok(events[4].at - events[0].at >= 120, `pieces read together: ${events.map((e) => e.at)}`);

    const req = fake.lastRequest('anthropic');
    // The SDK decides which header carries it; only that one of them does matters here.
    assert.ok(headersCarrying(req, KEYS.Anthropic).length > 0, 'the key reaches the server in a header');
    assert.equal(req.body.stream, true);
    assert.equal(req.body.model, 'claude-3-5-haiku-20241022');
    assert.ok(!req.rawBody.includes(KEYS.Anthropic), 'the key travels only in the headers');
    // The page is a web origin of its own: the browser asked before its first cross-origin call.
    assert.ok(fake.preflights.some((p) => p.path.startsWith('/v1/messages')), 'a CORS preflight');
  });

  test('OpenAI: text and a tool call arrive in order, then one done', async () => {
    fake.script('openai', openai.stream(
      {
        pieces: ['Look', 'ing it up'],
        toolCalls: [{ id: 'call_1', name: 'search', input: { q: 'velmar' } }],
        finishReason: 'tool_calls',
        usage: { prompt_tokens: 11, completion_tokens: 7 },
      },
      { gapMs: 40 },
    ));
    const events = await streamInPage(driver, 'openai', fake.openaiBaseURL, 'gpt-4o');
    assert.deepEqual(events.map(({ at, ...e }) => e), [
      { kind: 'text', text: 'Look' },
      { kind: 'text', text: 'ing it up' },
      { kind: 'tool_call', call: { id: 'call_1', name: 'search', input: { q: 'velmar' } } },
      { kind: 'done', usage: { inputTokens: 11, outputTokens: 7 } },
    ]);
    const req = fake.lastRequest('openai');
    assert.ok(headersCarrying(req, KEYS.OpenAI).length > 0, 'the key reaches the server in a header');
    assert.equal(req.body.stream, true);
    assert.ok(!req.rawBody.includes(KEYS.OpenAI), 'the key travels only in the headers');
  });

  // The adapters write a request's JSON themselves; the page's own JSON.stringify is the oracle.
  test('a long history goes out as the bytes of its JSON, pairs and lone surrogates included', async () => {
    for (const [id, baseURL, model] of [
      ['anthropic', fake.anthropicBaseURL, 'claude-3-5-haiku-20241022'],
      ['openai', fake.openaiBaseURL, 'gpt-4o'],
    ]) {
      fake.script(id, id === 'anthropic' ? anthropic.text('ok') : openai.text('ok'));
      const page = await driver.executeAsyncScript(
        `const [id, baseURL, model, done] = arguments;
         (async () => {
           const content = 'A line of prose, \\u{1F600} then "quotes"\\\\\\n'.repeat(80000) + '\\ud800 end';
           const messages = [{ role: 'user', content }];
           const wire = id === 'anthropic'
             ? { model, messages, max_tokens: 64, stream: true }
             : { model, messages, stream: true, stream_options: { include_usage: true }, max_completion_tokens: 64 };
           const adapter = window.__velmarAutomation.providers.get(id);
           adapter.setBaseURL(baseURL);
           const events = [];
           for await (const e of adapter.stream({ model, maxTokens: 64, messages })) events.push(e);
           const bytes = new TextEncoder().encode(JSON.stringify(wire));
           const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
           return { events, length: bytes.length, sha256: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };
         })().then(done, (e) => done({ thrown: String(e) }));`,
        id,
        baseURL,
        model,
      );
      assert.equal(page.thrown, undefined, page.thrown);
      assert.deepEqual(page.events[0], { kind: 'text', text: 'ok' }, `${id}: ${JSON.stringify(page.events)}`);
      const sent = Buffer.from(fake.lastRequest(id).rawBody, 'utf8');
      assert.ok(page.length > 3_000_000, `${id}: a long request (${page.length} bytes)`);
      assert.equal(sent.length, page.length, `${id}: the length sent`);
      assert.equal(createHash('sha256').update(sent).digest('hex'), page.sha256, `${id}: the bytes sent`);
    }
  });

  test('a stream cut before its end is one error event, not a done', async () => {
    fake.script('anthropic', anthropic.earlyClose({ blocks: [{ type: 'text', text: 'partial answer' }] }, { keep: 3 }));
    const events = await streamInPage(driver, 'anthropic', fake.anthropicBaseURL, 'claude-3-5-haiku-20241022');
    const last = events.at(-1);
    assert.equal(last.kind, 'error');
    assert.equal(events.filter((e) => e.kind === 'error' || e.kind === 'done').length, 1);
    assert.match(String(last.error), /stream ended before completion/);
  });
});
