// @vitest-environment node
// The wait of a rate limit, read from the `retry-after` header as both vendors send it: the
// header's forms as a table, then each vendor's 429 through its own library to the notice.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { anthropic, openai, startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';
import { useToastStore } from '../ui/useToastStore';
import { AnthropicProvider } from './anthropicProvider';
import { OpenAIProvider } from './openaiProvider';
import { handleStreamError } from './providerErrors';
import { retryAfterSeconds } from './retryAfter';
import { KEY_A, KEY_O, collect } from './testing';
import type { ProviderErrorEvent } from './types';

const NOW = Date.parse('2026-12-17T06:00:00Z');

describe('retryAfterSeconds', () => {
  it.each([
    ['whole seconds', { 'retry-after': '30' }, 30],
    ['seconds with blanks around', { 'retry-after': ' 7 ' }, 7],
    ['zero seconds', { 'retry-after': '0' }, 0],
    ['an HTTP date 45 s ahead', { 'retry-after': 'Thu, 17 Dec 2026 06:00:45 GMT' }, 45],
    ['an HTTP date in the past', { 'retry-after': 'Thu, 17 Dec 2026 05:59:00 GMT' }, 0],
    ['the header name in other case', { 'Retry-After': '12' }, 12],
    ['missing', {}, undefined],
    ['empty', { 'retry-after': '' }, undefined],
    ['garbage', { 'retry-after': 'soon' }, undefined],
    ['a negative number', { 'retry-after': '-5' }, undefined],
    ['a fraction', { 'retry-after': '1.5' }, undefined],
    ['a date-like text that is no date', { 'retry-after': 'Thu, 99 Xyz 2026 06:00:45 GMT' }, undefined],
    ['a number in a JSON value', { 'retry-after': 30 }, undefined],
  ])('%s', (_name, headers, expected) => {
    expect(retryAfterSeconds(headers, NOW)).toBe(expected);
    // A Headers object, as the vendor libraries hand them over, reads the same.
    const entries = Object.entries(headers).filter((e): e is [string, string] => typeof e[1] === 'string');
    expect(retryAfterSeconds(new Headers(entries), NOW)).toBe(expected);
  });

  it('a date part of a second ahead rounds up to a whole second', () => {
    expect(retryAfterSeconds({ 'retry-after': 'Thu, 17 Dec 2026 06:00:02 GMT' }, NOW + 400)).toBe(2);
  });

  it.each([null, undefined, 'retry-after: 3', 42])('no headers at all (%s) is no wait', (headers) => {
    expect(retryAfterSeconds(headers, NOW)).toBeUndefined();
  });
});

describe("each vendor's 429 with the wait in its header", () => {
  let fake: FakeProvider;
  beforeAll(async () => {
    fake = await startFakeProvider();
  });
  afterAll(async () => {
    await fake.close();
  });
  beforeEach(() => {
    fake.reset();
    useToastStore.setState({ toasts: [] });
  });

  const noRetry = { 'x-should-retry': 'false' };
  it.each([
    [
      'anthropic',
      () => new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }),
      (h: Record<string, string>) =>
        anthropic.error(429, 'Number of request tokens has exceeded your per-minute rate limit', { headers: h }),
    ],
    [
      'openai',
      () => new OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL }),
      (h: Record<string, string>) =>
        openai.error(429, 'Rate limit reached for gpt-4o', { code: 'rate_limit_exceeded', headers: h }),
    ],
  ] as const)('%s: the notice shows the wait from the header', async (route, make, reply) => {
    fake.script(route, reply({ ...noRetry, 'retry-after': '17' }));
    const [event] = (await collect(
      make().stream({ model: 'm', messages: [{ role: 'user', content: 'hi' }] }),
    )) as ProviderErrorEvent[];
    expect(event).toMatchObject({ kind: 'error', code: 'rate_limited', detail: { retry_after_seconds: 17 } });
    expect(handleStreamError(event)).toEqual({ inlineInChat: false });
    expect(useToastStore.getState().toasts.map((t) => t.body)).toEqual([
      'Slow down — try again in ~17s. Usually this means a runaway loop, check the chat history.',
    ]);
  });

  it.each([
    [
      'anthropic',
      () => new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }),
      anthropic.error(429, 'slow', { headers: { ...noRetry, 'retry-after': 'later' } }),
    ],
    [
      'openai',
      () => new OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL }),
      openai.error(429, 'slow', { headers: { ...noRetry, 'retry-after': 'later' } }),
    ],
  ] as const)('%s: a header that names no wait gives the short notice', async (route, make, reply) => {
    fake.script(route, reply);
    const [event] = (await collect(
      make().stream({ model: 'm', messages: [{ role: 'user', content: 'hi' }] }),
    )) as ProviderErrorEvent[];
    expect(event).toEqual({ kind: 'error', code: 'rate_limited', error: 'slow' });
    handleStreamError(event);
    expect(useToastStore.getState().toasts.map((t) => t.body)).toEqual([
      'Slow down — too many requests in a short window.',
    ]);
  });

  it('a wait in the body wins over the header', async () => {
    fake.script(
      'anthropic',
      anthropic.error(429, 'slow', { extra: { retry_after_seconds: 5 }, headers: { ...noRetry, 'retry-after': '60' } }),
    );
    const [event] = await collect(
      new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }).stream({
        model: 'm',
        messages: [{ role: 'user', content: 'hi' }],
      }),
    );
    expect(event).toMatchObject({ detail: { retry_after_seconds: 5 } });
  });
});
