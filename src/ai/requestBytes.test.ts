// @vitest-environment node
// The adapters write their requests' JSON themselves; what reaches the server must be what the
// vendor libraries send when they write it.
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  anthropic,
  openai,
  startFakeProvider,
  type FakeProvider,
  type Reply,
} from '../../test/fake-provider/server.mjs';
import { AnthropicProvider, toAnthropicBody } from './anthropicProvider';
import { OpenAIProvider, toOpenAIBody } from './openaiProvider';
import { JSON_SLICE_CHARS } from './requestBody';
import { KEY_A, KEY_O, collect } from './testing';
import type { ProviderRequest } from './types';
import { loopTurns } from '../test/loopTurns';

let fake: FakeProvider;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const MB = 1024 * 1024;
const cycle = (unit: string, length: number) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);

// Long strings, pairs where slices are cut, lone surrogates, text that looks like a key,
// images, tools, tool calls and results, a system prompt and the optional numbers.
const histories: [string, ProviderRequest][] = [
  ['a short question', { model: 'm-1', messages: [{ role: 'user', content: 'hi' }] }],
  [
    'a long answer of prose with pairs and lone surrogates across slices',
    {
      model: 'm-1',
      system: 'Be brief.',
      maxTokens: 321,
      temperature: 0,
      messages: [
        { role: 'user', content: 'show me everything' },
        { role: 'assistant', content: cycle('A line of prose, \u{1F600} then "quotes"\\\n', 1.5 * MB) + '\ud800' },
        { role: 'user', content: `\udc00 ${'x'.repeat(JSON_SLICE_CHARS - 3)}\u{1F680}${'y'.repeat(JSON_SLICE_CHARS)}` },
      ],
    },
  ],
  [
    'one long line that carries a key-like text',
    {
      model: 'm-2',
      messages: [
        { role: 'user', content: `my key is sk-ant-api03-${'Z'.repeat(90)} ${'q'.repeat(MB)}` },
        { role: 'assistant', content: 'noted' },
        { role: 'user', content: 'again' },
      ],
    },
  ],
  [
    'an image, tools, a tool call and its result',
    {
      model: 'm-3',
      tools: [
        {
          name: 'read_file',
          description: 'Reads a file',
          inputSchema: { type: 'object', properties: { path: { type: 'string' } } },
        },
      ],
      messages: [
        {
          role: 'user',
          content: 'what is this?',
          attachments: [{ mediaType: 'image/png', base64: cycle('iVBORw0KGgoAAAANSUhEUg', 600 * 1024) }],
        },
        {
          role: 'assistant',
          content: 'reading',
          toolCalls: [{ id: 'call_1', name: 'read_file', input: { path: 'src/\u{1F600}.ts' } }],
        },
        { role: 'tool', toolCallId: 'call_1', content: cycle('export const a = 1;\n', 400 * 1024) },
        { role: 'system', content: 'A note between turns.' },
      ],
    },
  ],
];

interface Vendor {
  route: 'anthropic' | 'openai';
  reply: () => Reply;
  /** The request through the adapter. */
  adapter: (request: ProviderRequest) => Promise<unknown>;
  /** The same request written and sent by the vendor library itself. */
  library: (request: ProviderRequest) => Promise<unknown>;
}

const vendors: Vendor[] = [
  {
    route: 'anthropic',
    reply: () => anthropic.text('ok'),
    adapter: (request) => collect(new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }).stream(request)),
    library: async (request) => {
      const client = new Anthropic({ apiKey: KEY_A, baseURL: fake.anthropicBaseURL, dangerouslyAllowBrowser: true });
      return client.messages.stream(toAnthropicBody(request)).finalMessage();
    },
  },
  {
    route: 'openai',
    reply: () => openai.text('ok'),
    adapter: (request) => collect(new OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL }).stream(request)),
    library: async (request) => {
      const client = new OpenAI({ apiKey: KEY_O, baseURL: fake.openaiBaseURL, dangerouslyAllowBrowser: true });
      for await (const chunk of await client.chat.completions.create(toOpenAIBody(request))) void chunk;
    },
  },
];

describe.each(vendors)('the $route request', (vendor) => {
  it.each(histories)('carries the bytes and headers the library sends: %s', async (_, request) => {
    fake.script(vendor.route, vendor.reply(), vendor.reply());
    await vendor.library(request);
    const own = fake.lastRequest(vendor.route)!;
    const events = await vendor.adapter(request);
    expect(events).toContainEqual({ kind: 'text', text: 'ok' });
    const ours = fake.lastRequest(vendor.route)!;
    expect(ours).not.toBe(own);
    expect(ours.rawBody.length).toBe(own.rawBody.length);
    expect(ours.rawBody === own.rawBody).toBe(true);
    expect(ours.headers).toEqual(own.headers);
  });

  it('lets other tasks run between the start of a long request and its sending', async () => {
    const long = cycle('The quick brown fox. ', 3 * MB);
    fake.script(vendor.route, vendor.reply());
    const sentAfter: number[] = [];
    const fetch = globalThis.fetch;
    vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
      sentAfter.push(turns.count());
      return fetch(input, init);
    });
    // Every reading of the clock says a step took long, so the writing stands aside wherever it can.
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 10));
    // Other work: a task that comes back at every turn of the event loop.
    const turns = loopTurns();
    try {
      await vendor.adapter({ model: 'm-1', messages: [{ role: 'user', content: long }] });
    } finally {
      turns.stop();
    }
    expect(sentAfter).toHaveLength(1);
    expect(sentAfter[0]).toBeGreaterThanOrEqual(long.length / JSON_SLICE_CHARS);
    expect(JSON.parse(fake.lastRequest(vendor.route)!.rawBody).messages.at(-1).content).toBe(long);
  });
});
