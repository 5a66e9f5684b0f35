// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { openai, startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';
import { OpenAIProvider } from './openaiProvider';
import { KEY_O, collect, headersCarrying } from './testing';
import type { ProviderRequest } from './types';

let fake: FakeProvider;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const provider = () => new OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL });
const ask = (extra: Partial<ProviderRequest> = {}): ProviderRequest => ({
  model: 'gpt-4o',
  messages: [{ role: 'user', content: 'hi' }],
  ...extra,
});

describe('OpenAIProvider without a key', () => {
  it('answers only the not-configured error and sends nothing', async () => {
    const p = new OpenAIProvider(undefined, { baseURL: fake.openaiBaseURL });
    expect(p.isConfigured()).toBe(false);
    expect(await collect(p.stream(ask()))).toEqual([{ kind: 'error', error: 'OpenAI API key not configured' }]);
    expect(fake.attempts()).toBe(0);
  });

  it('streams once a key is set', async () => {
    const p = new OpenAIProvider(undefined, { baseURL: fake.openaiBaseURL });
    p.setApiKey(KEY_O);
    fake.script('openai', openai.text('Hey'));
    expect(await collect(p.stream(ask()))).toEqual([
      { kind: 'text', text: 'Hey' },
      { kind: 'done', usage: { inputTokens: 10, outputTokens: 5 } },
    ]);
  });
});

describe('OpenAIProvider streaming', () => {
  it('emits content deltas in order, then done with the usage chunk; the key travels only in a header', async () => {
    fake.script(
      'openai',
      openai.stream({
        text: 'Hello, world',
        pieces: ['Hel', 'lo, ', '', 'world'],
        usage: { prompt_tokens: 21, completion_tokens: 4 },
      }),
    );
    expect(await collect(provider().stream(ask()))).toEqual([
      { kind: 'text', text: 'Hel' },
      { kind: 'text', text: 'lo, ' },
      { kind: 'text', text: 'world' },
      { kind: 'done', usage: { inputTokens: 21, outputTokens: 4 } },
    ]);
    const req = fake.lastRequest('openai')!;
    expect(req.headers.authorization).toBe(`Bearer ${KEY_O}`);
    expect(headersCarrying(req, KEY_O)).toEqual(['authorization']);
    expect(req.rawBody).not.toContain(KEY_O);
    expect(req.url).not.toContain(KEY_O);
  });

  it('without a usage chunk the finish reason still leads to done, without usage', async () => {
    fake.script('openai', openai.stream({ text: 'ok', includeUsage: false }));
    expect(await collect(provider().stream(ask()))).toEqual([{ kind: 'text', text: 'ok' }, { kind: 'done' }]);
  });

  it('merges tool-call deltas by index and reports them in first-seen order after the text', async () => {
    fake.script(
      'openai',
      openai.stream({
        text: 'Let me look.',
        toolCalls: [
          { index: 1, id: 'call_b', name: 'read_file', input: { path: 'a.ts' } },
          { index: 0, id: 'call_a', name: 'list_dir', argumentPieces: ['{"dir"', ':"src"}'] },
          { index: 2, id: 'call_c', name: 'broken', arguments: '{"oops' },
          { index: 3, id: 'call_d', name: 'empty', argumentPieces: [] },
        ],
      }),
    );
    const events = await collect(provider().stream(ask()));
    expect(events.filter((e) => e.kind !== 'text')).toEqual([
      { kind: 'tool_call', call: { id: 'call_b', name: 'read_file', input: { path: 'a.ts' } } },
      { kind: 'tool_call', call: { id: 'call_a', name: 'list_dir', input: { dir: 'src' } } },
      { kind: 'tool_call', call: { id: 'call_c', name: 'broken', input: {} } },
      { kind: 'tool_call', call: { id: 'call_d', name: 'empty', input: {} } },
      { kind: 'done', usage: { inputTokens: 10, outputTokens: 5 } },
    ]);
  });

  it('a tool-call delta without an index counts as index 0, and a later name replaces the first', async () => {
    const chunk = (delta: unknown, finish_reason: string | null = null) => ({
      data: {
        id: 'c',
        object: 'chat.completion.chunk',
        created: 1,
        model: 'm',
        choices: [{ index: 0, delta, finish_reason }],
      },
    });
    fake.script('openai', {
      type: 'sse',
      frames: [
        chunk({
          role: 'assistant',
          tool_calls: [{ id: 'call_x', type: 'function', function: { name: 'first', arguments: '{"a"' } }],
        }),
        chunk({ tool_calls: [{ function: { name: 'second', arguments: ':1}' } }] }),
        chunk({}, 'tool_calls'),
        { data: '[DONE]' },
      ],
    });
    expect(await collect(provider().stream(ask()))).toEqual([
      { kind: 'tool_call', call: { id: 'call_x', name: 'second', input: { a: 1 } } },
      { kind: 'done' },
    ]);
  });
});

describe('OpenAIProvider request body', () => {
  const base = { model: 'gpt-4o', stream: true, stream_options: { include_usage: true } };
  const cases: { name: string; request: Partial<ProviderRequest>; expected: Record<string, unknown> }[] = [
    {
      name: 'defaults: no length limit, temperature or tools',
      request: {},
      expected: { ...base, messages: [{ role: 'user', content: 'hi' }] },
    },
    {
      name: 'a token cap goes out as max_completion_tokens, with system first and tools as functions',
      request: {
        maxTokens: 300,
        temperature: 0,
        system: 'be brief',
        tools: [{ name: 't', description: 'd', inputSchema: { type: 'object' } }],
      },
      expected: {
        ...base,
        max_completion_tokens: 300,
        temperature: 0,
        tools: [{ type: 'function', function: { name: 't', description: 'd', parameters: { type: 'object' } } }],
        messages: [
          { role: 'system', content: 'be brief' },
          { role: 'user', content: 'hi' },
        ],
      },
    },
    {
      name: 'system turns stay, tool turns answer their call, images become data URLs, assistant tool calls carry JSON',
      request: {
        system: '',
        messages: [
          { role: 'system', content: 'rules' },
          { id: 'u1', role: 'user', content: 'look', attachments: [{ mediaType: 'image/png', base64: 'AAA' }] },
          { role: 'assistant', content: 'calling', toolCalls: [{ id: 'c1', name: 'f', input: { a: 1 } }] },
          { role: 'tool', content: 'result', toolCallId: 'c1' },
          { role: 'tool', content: 'orphan' },
          { role: 'assistant', content: 'plain', toolCalls: [] },
        ],
      },
      expected: {
        ...base,
        messages: [
          { role: 'system', content: 'rules' },
          {
            role: 'user',
            content: [
              { type: 'image_url', image_url: { url: 'data:image/png;base64,AAA' } },
              { type: 'text', text: 'look' },
            ],
          },
          {
            role: 'assistant',
            content: 'calling',
            tool_calls: [{ id: 'c1', type: 'function', function: { name: 'f', arguments: '{"a":1}' } }],
          },
          { role: 'tool', tool_call_id: 'c1', content: 'result' },
          { role: 'tool', tool_call_id: '', content: 'orphan' },
          { role: 'assistant', content: 'plain' },
        ],
      },
    },
  ];
  it.each(cases)('$name', async ({ request, expected }) => {
    fake.script('openai', openai.text('ok'));
    await collect(provider().stream(ask(request)));
    const body = fake.lastRequest('openai')!.body;
    expect(body).toEqual(expected);
    expect(body).not.toHaveProperty('max_tokens');
  });
});

describe('OpenAIProvider failures end in exactly one error event', () => {
  const cases = [
    {
      name: '401 is not retried',
      reply: openai.error(401, 'Incorrect API key provided', { code: 'invalid_api_key' }),
      attempts: 1,
      last: { kind: 'error', error: '401 Incorrect API key provided' },
    },
    {
      name: '429 rate limit, after the retries',
      reply: openai.error(429, 'Rate limit reached for gpt-4o', { code: 'rate_limit_exceeded' }),
      attempts: 3,
      last: { kind: 'error', code: 'rate_limited', error: 'Rate limit reached for gpt-4o' },
    },
    {
      name: '429 with an empty message',
      reply: openai.error(429, ''),
      attempts: 3,
      last: { kind: 'error', code: 'rate_limited', error: 'Rate limit hit — slow down' },
    },
    {
      name: '429 for an exhausted quota is an ordinary error',
      reply: openai.error(429, 'You exceeded your current quota.', {
        type: 'insufficient_quota',
        code: 'insufficient_quota',
      }),
      attempts: 3,
      last: { kind: 'error', error: '429 You exceeded your current quota.' },
    },
    {
      name: '500 gets its status in front',
      reply: openai.error(500, 'The server had an error'),
      attempts: 3,
      last: { kind: 'error', error: '500 The server had an error' },
    },
    {
      name: '402 keeps its message',
      reply: openai.error(402, 'pay up'),
      attempts: 1,
      last: { kind: 'error', error: '402 pay up' },
    },
  ];
  it.each(cases)('$name', async ({ reply, attempts, last }) => {
    fake.setDefault('openai', reply);
    expect(await collect(provider().stream(ask()))).toEqual([last]);
    expect(fake.attempts('openai')).toBe(attempts);
  });

  it('a stream that ends without a finish reason is an error, not a done', async () => {
    fake.script('openai', openai.earlyClose({ text: 'abc', pieces: ['abc'] }, { keep: 2 }));
    expect(await collect(provider().stream(ask()))).toEqual([
      { kind: 'text', text: 'abc' },
      { kind: 'error', error: 'stream ended before completion' },
    ]);
  });

  it('a usage chunk before any finish reason is an error too', async () => {
    const frames = openai.frames({ text: 'ab', pieces: ['ab'] });
    // role, content, [finish], usage, [DONE]: drop the finish chunk.
    fake.script('openai', { type: 'sse', frames: [frames[0], frames[1], frames[3], frames[4]] });
    expect(await collect(provider().stream(ask()))).toEqual([
      { kind: 'text', text: 'ab' },
      { kind: 'error', error: 'stream ended before completion' },
    ]);
  });

  it('an error object in mid-stream ends with its message after the text', async () => {
    fake.script(
      'openai',
      openai.midStreamError({ text: 'par', pieces: ['par'] }, { keep: 2, message: 'server broke' }),
    );
    expect(await collect(provider().stream(ask()))).toEqual([
      { kind: 'text', text: 'par' },
      { kind: 'error', error: 'server broke' },
    ]);
  });

  it('an abort through the signal ends the stream with one error', async () => {
    fake.script('openai', { ...openai.earlyClose({ text: 'first', pieces: ['first'] }, { keep: 2 }), end: 'hang' });
    const controller = new AbortController();
    const events = [];
    for await (const e of provider().stream(ask({ signal: controller.signal }))) {
      events.push(e);
      if (e.kind === 'text') controller.abort();
    }
    // A stop is its own outcome, told apart from every failure by its code.
    expect(events).toEqual([
      { kind: 'text', text: 'first' },
      { kind: 'error', code: 'aborted', error: 'Stopped.' },
    ]);
    await fake.waitFor((rs) => rs[0]?.aborted === true);
  });

  it('an abort before the answer starts is one error', async () => {
    fake.script('openai', { ...openai.text('late'), delayMs: 2000 });
    const controller = new AbortController();
    const pending = collect(provider().stream(ask({ signal: controller.signal })));
    await fake.waitFor((rs) => rs.length === 1);
    controller.abort();
    expect(await pending).toEqual([{ kind: 'error', code: 'aborted', error: 'Stopped.' }]);
  });
});
