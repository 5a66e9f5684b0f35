// @vitest-environment node
// The watch over every provider request, through both vendor libraries against the loopback fake:
// keep-alives are not content, a stall ends the request with its message, a stop is its own event,
// and a stream that keeps sending content is never cut.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  anthropic,
  openai,
  roleReply,
  startFakeProvider,
  type FakeProvider,
  type FakeRoute,
} from '../../test/fake-provider/server.mjs';
import { AnthropicProvider } from './anthropicProvider';
import { OpenAIProvider } from './openaiProvider';
import { STREAM_STALL_MS, setStreamStallMs, stalledText, streamStallMs } from './streamWatch';
import { KEY_A, KEY_O, collect } from './testing';
import type { ProviderAdapter, ProviderEvent } from './types';

let fake: FakeProvider;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(async () => {
  await fake.close();
});
beforeEach(() => fake.reset());
afterEach(() => setStreamStallMs());

const adapters: [FakeRoute, () => ProviderAdapter][] = [
  ['anthropic', () => new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL })],
  ['openai', () => new OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL })],
];
const ask = (signal?: AbortSignal) => ({
  model: 'm',
  maxTokens: 64,
  messages: [{ role: 'user' as const, content: 'hi' }],
  ...(signal ? { signal } : {}),
});
const now = () => performance.timeOrigin + performance.now();

describe('the stall limit', () => {
  it('is two minutes unless a test sets it; a bad value restores the default', () => {
    expect(STREAM_STALL_MS).toBe(120_000);
    expect(streamStallMs()).toBe(120_000);
    setStreamStallMs(250);
    expect(streamStallMs()).toBe(250);
    setStreamStallMs(-1);
    expect(streamStallMs()).toBe(120_000);
    expect(stalledText(120_000)).toBe('the model sent no content for 120 s — the stream was ended');
  });

  it.each(adapters)(
    '%s: one delta and then only keep-alives ends with the stall message and closes the request',
    async (route, make) => {
      setStreamStallMs(1500);
      fake.script(route, roleReply(route, { text: 'abcdef', chunk: 3, pingAfter: 1, pingMs: 100 }));
      const events = await collect(make().stream(ask()));
      expect(events).toEqual([
        { kind: 'text', text: 'abc' },
        { kind: 'error', error: stalledText(1500) },
      ]);
      const [request] = fake.requests;
      // Keep-alives kept arriving the whole time: they are not content.
      expect(request.keepAlives).toBeGreaterThanOrEqual(5);
      await vi.waitFor(() => expect(request.aborted).toBe(true));
      // Not before the limit: the keep-alives held it off for none of it, and the content did.
      expect(request.closedAt! - request.arrivedAt).toBeGreaterThanOrEqual(1000);
    },
  );

  it.each(adapters)('%s: keep-alives before any content count as nothing, too', async (route, make) => {
    setStreamStallMs(300);
    fake.script(route, roleReply(route, { text: 'abc', pingAfter: 0, pingMs: 40 }));
    const events = await collect(make().stream(ask()));
    expect(events.at(-1)).toEqual({ kind: 'error', error: stalledText(300) });
  });

  it.each(adapters)(
    '%s: a slow stream whose content keeps coming is never cut, however long it takes in all',
    async (route, make) => {
      setStreamStallMs(1500);
      // Ten pieces 300 ms apart: twice the limit in all, a fifth of it between two pieces.
      const reply =
        route === 'anthropic'
          ? anthropic.stream(
              { blocks: [{ type: 'text', text: 'abcdefghij', pieces: [...'abcdefghij'] }] },
              { gapMs: 300 },
            )
          : openai.stream({ text: 'abcdefghij', pieces: [...'abcdefghij'] }, { gapMs: 300 });
      fake.script(route, reply);
      const events: ProviderEvent[] = await collect(make().stream(ask()));
      expect(
        events
          .filter((e) => e.kind === 'text')
          .map((e) => (e as { text: string }).text)
          .join(''),
      ).toBe('abcdefghij');
      expect(events.at(-1)?.kind).toBe('done');
    },
  );

  it.each(adapters)(
    '%s: a stop during keep-alives is the stop, not a stall, and closes the request at once',
    async (route, make) => {
      setStreamStallMs(5000);
      fake.script(route, roleReply(route, { text: 'abcdef', chunk: 3, pingAfter: 1, pingMs: 40 }));
      const ctl = new AbortController();
      const events: ProviderEvent[] = [];
      let stoppedAt = 0;
      for await (const e of make().stream(ask(ctl.signal))) {
        events.push(e);
        if (e.kind === 'text') {
          await new Promise((r) => setTimeout(r, 150));
          stoppedAt = now();
          ctl.abort();
        }
      }
      expect(events).toEqual([
        { kind: 'text', text: 'abc' },
        { kind: 'error', code: 'aborted', error: 'Stopped.' },
      ]);
      const [request] = fake.requests;
      await vi.waitFor(() => expect(request.aborted).toBe(true));
      expect(request.closedAt! - stoppedAt).toBeLessThan(1000);
    },
  );
});
