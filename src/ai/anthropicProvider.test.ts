// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { anthropic, startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';
import { AnthropicProvider } from './anthropicProvider';
import { KEY_A, collect, headersCarrying } from './testing';
import type { ProviderRequest } from './types';

let fake: FakeProvider;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const provider = () => new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL });
const ask = (extra: Partial<ProviderRequest> = {}): ProviderRequest => ({
  model: 'claude-3-5-haiku-20241022',
  messages: [{ role: 'user', content: 'hi' }],
  ...extra,
});

describe('AnthropicProvider without a key', () => {
  it('answers only the not-configured error and sends nothing', async () => {
    const p = new AnthropicProvider(undefined, { baseURL: fake.anthropicBaseURL });
    expect(p.isConfigured()).toBe(false);
    expect(await collect(p.stream(ask()))).toEqual([{ kind: 'error', error: 'Anthropic API key not configured' }]);
    expect(fake.attempts()).toBe(0);
  });

  it('streams once a key is set', async () => {
    const p = new AnthropicProvider('', { baseURL: fake.anthropicBaseURL });
    p.setApiKey(KEY_A);
    expect(p.isConfigured()).toBe(true);
    fake.script('anthropic', anthropic.text('Hey'));
    expect(await collect(p.stream(ask()))).toEqual([
      { kind: 'text', text: 'Hey' },
      { kind: 'done', usage: { inputTokens: 10, outputTokens: 5 } },
    ]);
  });
});

describe('AnthropicProvider streaming', () => {
  it('emits every text delta in order, then done with usage; the key travels only in a header', async () => {
    fake.script(
      'anthropic',
      anthropic.stream({
        blocks: [{ type: 'text', text: 'Hello, world', pieces: ['Hel', 'lo, ', '', 'world'] }],
        usage: { input_tokens: 12, output_tokens: 7, cache_read_input_tokens: 3, cache_creation_input_tokens: 0 },
      }),
    );
    const events = await collect(provider().stream(ask()));
    expect(events).toEqual([
      { kind: 'text', text: 'Hel' },
      { kind: 'text', text: 'lo, ' },
      { kind: 'text', text: 'world' },
      { kind: 'done', usage: { inputTokens: 12, outputTokens: 7, cacheReadTokens: 3 } },
    ]);
    const req = fake.lastRequest('anthropic')!;
    expect(headersCarrying(req, KEY_A)).not.toHaveLength(0);
    expect(req.headers['anthropic-version']).toBeTruthy();
    expect(req.rawBody).not.toContain(KEY_A);
    expect(req.url).not.toContain(KEY_A);
    expect(req.body.stream).toBe(true);
  });

  it('reports tool-use blocks after the text, with their parsed input, and both cache counts', async () => {
    fake.script(
      'anthropic',
      anthropic.stream({
        blocks: [
          { type: 'text', text: 'Reading.' },
          { type: 'tool_use', id: 'toolu_1', name: 'read_file', input: { path: 'src/a.ts', lines: [1, 2] } },
          { type: 'tool_use', id: 'toolu_2', name: 'list', input: {} },
        ],
        usage: { input_tokens: 1, output_tokens: 2, cache_read_input_tokens: 4, cache_creation_input_tokens: 9 },
      }),
    );
    const events = await collect(provider().stream(ask()));
    expect(events.filter((e) => e.kind !== 'text')).toEqual([
      { kind: 'tool_call', call: { id: 'toolu_1', name: 'read_file', input: { path: 'src/a.ts', lines: [1, 2] } } },
      { kind: 'tool_call', call: { id: 'toolu_2', name: 'list', input: {} } },
      { kind: 'done', usage: { inputTokens: 1, outputTokens: 2, cacheReadTokens: 4, cacheWriteTokens: 9 } },
    ]);
    expect(
      events
        .filter((e) => e.kind === 'text')
        .map((e) => (e.kind === 'text' ? e.text : ''))
        .join(''),
    ).toBe('Reading.');
  });
});

describe('AnthropicProvider request body', () => {
  const cases: { name: string; request: Partial<ProviderRequest>; expected: Record<string, unknown> }[] = [
    {
      name: 'defaults: 4096 tokens, no system, temperature or tools',
      request: {},
      expected: {
        model: 'claude-3-5-haiku-20241022',
        max_tokens: 4096,
        messages: [{ role: 'user', content: 'hi' }],
        stream: true,
      },
    },
    {
      name: 'explicit cap, system, temperature and tools',
      request: {
        maxTokens: 100,
        system: 'be brief',
        temperature: 0.2,
        tools: [{ name: 't', description: 'd', inputSchema: { type: 'object', properties: {} } }],
      },
      expected: {
        model: 'claude-3-5-haiku-20241022',
        max_tokens: 100,
        system: 'be brief',
        temperature: 0.2,
        tools: [{ name: 't', description: 'd', input_schema: { type: 'object', properties: {} } }],
        messages: [{ role: 'user', content: 'hi' }],
        stream: true,
      },
    },
    {
      name: 'an empty system and an empty tool list are left out',
      request: { system: '', tools: [] },
      expected: {
        model: 'claude-3-5-haiku-20241022',
        max_tokens: 4096,
        messages: [{ role: 'user', content: 'hi' }],
        stream: true,
      },
    },
    {
      name: 'system turns dropped, tool turns become tool results, images precede the text, tool calls not sent',
      request: {
        messages: [
          { role: 'system', content: 'ignored' },
          {
            id: 'u1',
            role: 'user',
            content: 'look',
            attachments: [
              { mediaType: 'image/png', base64: 'AAA' },
              { mediaType: 'image/jpeg', base64: 'BBB' },
            ],
          },
          { role: 'assistant', content: 'calling', toolCalls: [{ id: 'c1', name: 'f', input: { a: 1 } }] },
          { role: 'tool', content: 'result', toolCallId: 'c1' },
          { role: 'tool', content: 'orphan' },
        ],
      },
      expected: {
        model: 'claude-3-5-haiku-20241022',
        max_tokens: 4096,
        stream: true,
        messages: [
          {
            role: 'user',
            content: [
              { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'AAA' } },
              { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: 'BBB' } },
              { type: 'text', text: 'look' },
            ],
          },
          { role: 'assistant', content: 'calling' },
          { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'c1', content: 'result' }] },
          { role: 'user', content: [{ type: 'tool_result', tool_use_id: '', content: 'orphan' }] },
        ],
      },
    },
  ];
  it.each(cases)('$name', async ({ request, expected }) => {
    fake.script('anthropic', anthropic.text('ok'));
    await collect(provider().stream(ask(request)));
    expect(fake.lastRequest('anthropic')!.body).toEqual(expected);
  });
});

describe('AnthropicProvider failures end in exactly one error event', () => {
  const cases = [
    {
      name: '401 is not retried',
      reply: anthropic.error(401, 'invalid x-api-key'),
      attempts: 1,
      last: { kind: 'error', error: '401 invalid x-api-key' },
    },
    {
      name: '403 keeps its message',
      reply: anthropic.error(403, 'no access'),
      attempts: 1,
      last: { kind: 'error', error: '403 no access' },
    },
    {
      name: '429 with an empty message, after the retries',
      reply: anthropic.error(429, ''),
      attempts: 3,
      last: { kind: 'error', code: 'rate_limited', error: 'Rate limit hit — slow down' },
    },
    {
      name: '429 carrying retry_after_seconds',
      reply: anthropic.error(429, 'slow', { extra: { retry_after_seconds: 30 } }),
      attempts: 3,
      last: { kind: 'error', code: 'rate_limited', error: 'slow', detail: { retry_after_seconds: 30 } },
    },
    {
      name: '500 gets its status in front',
      reply: anthropic.error(500, 'boom'),
      attempts: 3,
      last: { kind: 'error', error: '500 boom' },
    },
    {
      name: 'a message already starting with 500 is not prefixed again',
      reply: anthropic.error(500, '500 boom'),
      attempts: 3,
      last: { kind: 'error', error: '500 boom' },
    },
    {
      name: '529 overloaded',
      reply: anthropic.error(529, 'Overloaded'),
      attempts: 3,
      last: { kind: 'error', error: '529 Overloaded' },
    },
  ];
  it.each(cases)('$name', async ({ reply, attempts, last }) => {
    fake.setDefault('anthropic', reply);
    const events = await collect(provider().stream(ask()));
    expect(events).toEqual([last]);
    expect(fake.attempts('anthropic')).toBe(attempts);
  });

  it('an overloaded_error in mid-stream keeps the text already emitted and ends with its message', async () => {
    fake.script(
      'anthropic',
      anthropic.midStreamError({ blocks: [{ type: 'text', text: 'partial', pieces: ['par', 'tial'] }] }, { keep: 5 }),
    );
    expect(await collect(provider().stream(ask()))).toEqual([
      { kind: 'text', text: 'par' },
      { kind: 'text', text: 'tial' },
      { kind: 'error', error: 'Overloaded' },
    ]);
    expect(fake.attempts('anthropic')).toBe(1);
  });

  it('a body that ends cleanly before message_stop is an error, not a done', async () => {
    fake.script(
      'anthropic',
      anthropic.earlyClose({ blocks: [{ type: 'text', text: 'abc', pieces: ['abc'] }] }, { keep: 4 }),
    );
    expect(await collect(provider().stream(ask()))).toEqual([
      { kind: 'text', text: 'abc' },
      { kind: 'error', error: 'stream ended before completion' },
    ]);
  });

  it.each([
    ['before message_start', [{ event: 'ping', data: { type: 'ping' } }]],
    ['with an empty body', []],
  ])("a body that ends %s is one error (in the library's words)", async (_name, frames) => {
    fake.script('anthropic', { type: 'sse', frames });
    expect(await collect(provider().stream(ask()))).toEqual([{ kind: 'error', error: expect.stringMatching(/ended/) }]);
  });

  it('a message_stop after a null stop reason is still an error', async () => {
    fake.script('anthropic', anthropic.stream({ blocks: [{ type: 'text', text: 'ab' }], stopReason: null }));
    expect(await collect(provider().stream(ask()))).toEqual([
      { kind: 'text', text: 'ab' },
      { kind: 'error', error: 'stream ended before completion' },
    ]);
  });

  it('a dropped connection mid-stream is an error after the text', async () => {
    // The gap lets the text reach the client before the socket drops.
    fake.script('anthropic', {
      ...anthropic.earlyClose({ blocks: [{ type: 'text', text: 'abc', pieces: ['abc'] }] }),
      gapMs: 30,
      end: 'destroy',
    });
    const events = await collect(provider().stream(ask()));
    expect(events[0]).toEqual({ kind: 'text', text: 'abc' });
    expect(events).toHaveLength(2);
    expect(events[1].kind).toBe('error');
  });

  it('an abort through the signal ends the stream with one error and closes the request', async () => {
    fake.script('anthropic', {
      ...anthropic.earlyClose({ blocks: [{ type: 'text', text: 'first', pieces: ['first'] }] }),
      end: 'hang',
    });
    const controller = new AbortController();
    const events = [];
    for await (const e of provider().stream(ask({ signal: controller.signal }))) {
      events.push(e);
      if (e.kind === 'text') controller.abort();
    }
    expect(events[0]).toEqual({ kind: 'text', text: 'first' });
    expect(events).toHaveLength(2);
    // A stop is its own outcome, told apart from every failure by its code.
    expect(events[1]).toEqual({ kind: 'error', code: 'aborted', error: 'Stopped.' });
    await fake.waitFor((rs) => rs[0]?.aborted === true);
  });
});

describe('AnthropicProvider endpoint', () => {
  it('setBaseURL rebuilds the client for a stored key; an adapter without a key stays unconfigured', async () => {
    const p = new AnthropicProvider(KEY_A, { baseURL: 'http://127.0.0.1:1' });
    p.setBaseURL(fake.anthropicBaseURL);
    fake.script('anthropic', anthropic.text('moved'));
    expect(await collect(p.stream(ask()))).toContainEqual({ kind: 'text', text: 'move' });

    const bare = new AnthropicProvider();
    bare.setBaseURL(fake.anthropicBaseURL);
    expect(bare.isConfigured()).toBe(false);
  });
});
