// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { useToastStore } from '../ui/useToastStore';
import { handleStreamError, normalizeProviderError } from './providerErrors';
import type { ProviderErrorEvent } from './types';

class FakeApiError extends Error {
  constructor(
    message: string,
    readonly status?: number,
    readonly error?: unknown,
  ) {
    super(message);
  }
}

describe('normalizeProviderError', () => {
  const cases: { name: string; thrown: unknown; expected: ProviderErrorEvent }[] = [
    {
      name: 'a plain error keeps its message',
      thrown: new Error('socket hang up'),
      expected: { kind: 'error', error: 'socket hang up' },
    },
    { name: 'a thrown string', thrown: 'weird', expected: { kind: 'error', error: 'weird' } },
    { name: 'a thrown number', thrown: 42, expected: { kind: 'error', error: '42' } },
    { name: 'null', thrown: null, expected: { kind: 'error', error: 'null' } },
    {
      name: 'OpenAI body: message of the body, status in front',
      thrown: new FakeApiError('500 x', 500, { message: 'X', type: 'server_error' }),
      expected: { kind: 'error', error: '500 X' },
    },
    {
      name: 'Anthropic body: message of the inner object',
      thrown: new FakeApiError('401 ...', 401, {
        type: 'error',
        error: { type: 'authentication_error', message: 'invalid x-api-key' },
      }),
      expected: { kind: 'error', error: '401 invalid x-api-key' },
    },
    {
      name: 'a message that already begins with the status is not prefixed',
      thrown: new FakeApiError('', 500, { message: '500 Internal' }),
      expected: { kind: 'error', error: '500 Internal' },
    },
    {
      name: 'no body: the error message, with the status',
      thrown: new FakeApiError('Bad gateway', 502),
      expected: { kind: 'error', error: '502 Bad gateway' },
    },
    {
      name: '429 without any message',
      thrown: new FakeApiError('', 429, { message: '' }),
      expected: { kind: 'error', code: 'rate_limited', error: 'Rate limit hit — slow down' },
    },
    {
      name: 'a rate-limit code without a 429 status',
      thrown: new FakeApiError('x', undefined, { message: 'slow', code: 'rate_limit_exceeded' }),
      expected: { kind: 'error', code: 'rate_limited', error: 'slow' },
    },
    {
      name: 'the code "rate_limited" in the body\'s error member',
      thrown: { error: { error: 'rate_limited', message: 'calm down' } },
      expected: { kind: 'error', code: 'rate_limited', error: 'calm down' },
    },
    {
      name: 'retry_after_seconds is copied into detail',
      thrown: new FakeApiError('', 429, { message: 'wait', retry_after_seconds: '12' }),
      expected: { kind: 'error', code: 'rate_limited', error: 'wait', detail: { retry_after_seconds: '12' } },
    },
    {
      name: 'a 429 for an exhausted quota is an ordinary error',
      thrown: new FakeApiError('', 429, {
        message: 'You exceeded your current quota',
        type: 'insufficient_quota',
        code: 'insufficient_quota',
      }),
      expected: { kind: 'error', error: '429 You exceeded your current quota' },
    },
    {
      name: 'a billing code is ordinary too',
      thrown: new FakeApiError('', 429, { message: 'Billing hard limit', code: 'billing_hard_limit_reached' }),
      expected: { kind: 'error', error: '429 Billing hard limit' },
    },
    {
      name: 'a non-numeric status is ignored; an error-like object gives its message',
      thrown: { status: '500', message: 'odd' },
      expected: { kind: 'error', error: 'odd' },
    },
  ];
  it.each(cases)('$name', ({ thrown, expected }) => {
    expect(normalizeProviderError(thrown)).toEqual(expected);
  });
});

describe('handleStreamError', () => {
  const toasts = () => useToastStore.getState().toasts;
  beforeEach(() => useToastStore.setState({ toasts: [] }));
  const LONG = (s: string) =>
    `Slow down — try again in ~${s}s. Usually this means a runaway loop, check the chat history.`;
  const SHORT = 'Slow down — too many requests in a short window.';
  const cases: { name: string; detail?: Record<string, unknown>; body: string }[] = [
    { name: '30 seconds', detail: { retry_after_seconds: 30 }, body: LONG('30') },
    { name: 'seconds as text', detail: { retry_after_seconds: '7.5' }, body: LONG('7.5') },
    { name: 'zero', detail: { retry_after_seconds: 0 }, body: SHORT },
    { name: 'no value', body: SHORT },
    { name: 'text that is not a number', detail: { retry_after_seconds: 'soon' }, body: SHORT },
    { name: 'blank text', detail: { retry_after_seconds: ' ' }, body: SHORT },
    { name: 'infinite', detail: { retry_after_seconds: Infinity }, body: SHORT },
    { name: 'an object', detail: { retry_after_seconds: { s: 3 } }, body: SHORT },
  ];
  it.each(cases)('a rate limit with $name shows the notice and keeps it out of the chat', ({ detail, body }) => {
    const event: ProviderErrorEvent = {
      kind: 'error',
      code: 'rate_limited',
      error: 'x',
      ...(detail ? { detail } : {}),
    };
    expect(handleStreamError(event)).toEqual({ inlineInChat: false });
    expect(toasts()).toEqual([{ id: expect.any(String), tone: 'warn', title: 'Rate limit hit', body, ttl_ms: 6000 }]);
  });

  it('any other error shows nothing and goes into the chat', () => {
    expect(handleStreamError({ kind: 'error', error: '500 boom' })).toEqual({ inlineInChat: true });
    expect(toasts()).toEqual([]);
  });
});
