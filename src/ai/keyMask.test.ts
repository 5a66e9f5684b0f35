// @vitest-environment node
// Both adapters against a loopback vendor that echoes the request's headers, the key among them,
// in every kind of failure and in its answers: nothing an adapter yields carries the key.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  anthropic,
  echoingHeaders,
  openai,
  startFakeProvider,
  type FakeProvider,
  type FakeRoute,
} from '../../test/fake-provider/server.mjs';
import { KEY_MASK, forgetSecretsForTests } from '../lib/secretMask';
import { AnthropicProvider } from './anthropicProvider';
import { OpenAIProvider } from './openaiProvider';
import { collect, headersCarrying } from './testing';
import type { ProviderAdapter } from './types';

// One key of each vendor's form, and one of no known form that only the configuration reveals.
const KEYS: Record<string, string> = {
  anthropic: 'sk-ant-api03-Mv3xQ8rT1wZ6yB4nC7dF0gH2jK5lP9sA-uE_iO3kQ',
  openai: 'sk-proj-Lq4Wz8Xc1Vb6Nm3As9Df2Gh5Jk7Pl0Oi_Uy-Tr4Ew2Qa6Sd8Fg',
  odd: 'gateway:Yy42#kk90-ww',
};

let fake: FakeProvider;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());
afterEach(() => forgetSecretsForTests());

const adapter = (route: FakeRoute, key: string): ProviderAdapter =>
  route === 'anthropic'
    ? new AnthropicProvider(key, { baseURL: fake.anthropicBaseURL })
    : new OpenAIProvider(key, { baseURL: fake.openaiBaseURL });

const ask = { model: 'm', messages: [{ role: 'user' as const, content: 'hi' }] };

describe.each<[FakeRoute, string]>([
  ['anthropic', KEYS.anthropic],
  ['openai', KEYS.openai],
  ['anthropic', KEYS.odd],
  ['openai', KEYS.odd],
])('%s adapter with the key %s', (route, key) => {
  it.each([401, 403, 429, 500])(
    'a %i body that echoes the headers yields one error without the key',
    async (status) => {
      fake.script(route, echoingHeaders.error(status));
      const events = await collect(adapter(route, key).stream(ask));
      // The vendor did receive the key, and echoed it.
      expect(headersCarrying(fake.lastRequest(route)!, key)).not.toHaveLength(0);
      expect(events).toHaveLength(1);
      const [event] = events;
      expect(event.kind).toBe('error');
      expect(JSON.stringify(events)).not.toContain(key);
      if (event.kind === 'error') {
        expect(event.error).toContain('request refused');
        expect(event.error).toContain(KEY_MASK);
      }
    },
  );

  it('a mid-stream error event that echoes the headers keeps the text and loses the key', async () => {
    fake.script(route, echoingHeaders.midStream({ text: 'Working on it. ' }));
    const events = await collect(adapter(route, key).stream(ask));
    expect(JSON.stringify(events)).not.toContain(key);
    expect(
      events
        .filter((e) => e.kind === 'text')
        .map((e) => (e.kind === 'text' ? e.text : ''))
        .join(''),
    ).toBe('Working on it. ');
    const last = events.at(-1)!;
    expect(last.kind).toBe('error');
    if (last.kind === 'error') expect(last.error).toContain(`stream failed for {`);
  });

  it('an answer that spells the key out in small pieces shows it masked', async () => {
    const text = `Your key is ${key}, keep it safe.`;
    fake.script(
      route,
      route === 'anthropic'
        ? anthropic.stream({ blocks: [{ type: 'text', text, pieces: text.match(/.{1,3}/gs)! }] })
        : openai.stream({ pieces: text.match(/.{1,3}/gs)! }),
    );
    const events = await collect(adapter(route, key).stream(ask));
    const shown = events.map((e) => (e.kind === 'text' ? e.text : '')).join('');
    expect(shown).toBe(`Your key is ${KEY_MASK}, keep it safe.`);
    expect(events.every((e) => e.kind !== 'text' || e.text !== '')).toBe(true);
    expect(events.at(-1)!.kind).toBe('done');
  });

  it('a tool call whose input echoes the key is masked', async () => {
    fake.script(
      route,
      route === 'anthropic'
        ? anthropic.stream({ blocks: [{ type: 'tool_use', id: 't1', name: 'note', input: { said: `key ${key}` } }] })
        : openai.stream({ text: '', toolCalls: [{ id: 't1', name: 'note', input: { said: `key ${key}` } }] }),
    );
    const events = await collect(adapter(route, key).stream(ask));
    expect(events.find((e) => e.kind === 'tool_call')).toEqual({
      kind: 'tool_call',
      call: { id: 't1', name: 'note', input: { said: `key ${KEY_MASK}` } },
    });
  });
});

it('a key set later, and the one it replaced, are both masked', async () => {
  const p = new AnthropicProvider(undefined, { baseURL: fake.anthropicBaseURL });
  p.setApiKey(KEYS.odd);
  p.setApiKey(KEYS.anthropic);
  fake.script('anthropic', anthropic.error(401, `neither ${KEYS.odd} nor ${KEYS.anthropic.slice(0, 30)}… is valid`));
  const [event] = await collect(p.stream(ask));
  expect(event).toEqual({ kind: 'error', error: `401 neither ${KEY_MASK} nor ${KEY_MASK}… is valid` });
});
