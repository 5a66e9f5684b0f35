// @vitest-environment node
// The loopback fake provider is the test asset of every AI feature; these checks hold what the
// adapter tests do not reach: what a page (not Node) needs of it, and its bookkeeping.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { anthropic, openai, startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';

let fake: FakeProvider;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const post = (path: string, body: unknown, headers: Record<string, string> = {}) =>
  fetch(fake.url + path, { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(body) });

describe('fake provider server', () => {
  it('listens on the loopback interface', () => {
    expect(fake.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    expect(fake.openaiBaseURL).toBe(`${fake.url}/v1`);
  });

  it('answers a CORS preflight with the asked headers and records it apart from the requests', async () => {
    const res = await fetch(`${fake.url}/v1/messages`, {
      method: 'OPTIONS',
      headers: {
        origin: 'velmar://localhost',
        'access-control-request-method': 'POST',
        'access-control-request-headers': 'authorization,anthropic-version,x-stainless-retry-count',
      },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-origin')).toBe('velmar://localhost');
    expect(res.headers.get('access-control-allow-headers')).toBe('authorization,anthropic-version,x-stainless-retry-count');
    expect(res.headers.get('access-control-allow-methods')).toContain('POST');
    expect(fake.preflights).toHaveLength(1);
    expect(fake.attempts()).toBe(0);
  });

  it('sends CORS headers with streams and errors, and exposes the retry headers', async () => {
    fake.script('openai', openai.error(429, 'slow'));
    const res = await post('/v1/chat/completions', { model: 'm' }, { origin: 'velmar://localhost' });
    expect(res.status).toBe(429);
    expect(res.headers.get('access-control-allow-origin')).toBe('velmar://localhost');
    expect(res.headers.get('access-control-expose-headers')).toContain('retry-after-ms');
    expect(await res.json()).toEqual({ error: { message: 'slow', type: 'requests', param: null, code: null } });
  });

  it('takes scripted replies in order, then falls back to echoing the last user message', async () => {
    fake.script('anthropic', anthropic.error(401, 'first'), anthropic.error(403, 'second'));
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await post('/v1/messages', { messages: [{ role: 'user', content: `q${i}` }] })).status);
    expect(statuses).toEqual([401, 403, 200]);
    expect(fake.pending('anthropic')).toBe(0);
    expect(fake.attempts('anthropic')).toBe(3);
    expect(fake.attempts('openai')).toBe(0);
    expect(fake.lastRequest('anthropic')!.body.messages[0].content).toBe('q2');
  });

  it('streams SSE frames in the vendor format', async () => {
    fake.script('anthropic', anthropic.text('Hi'));
    const res = await post('/v1/messages', {});
    expect(res.headers.get('content-type')).toContain('text/event-stream');
    const body = await res.text();
    const events = [...body.matchAll(/^event: (\S+)$/gm)].map((m) => m[1]);
    expect(events).toEqual([
      'message_start',
      'ping',
      'content_block_start',
      'content_block_delta',
      'content_block_stop',
      'message_delta',
      'message_stop',
    ]);
  });

  it('ends an OpenAI stream with the usage chunk and [DONE]', async () => {
    fake.script('openai', openai.text('Hi'));
    const lines = (await (await post('/v1/chat/completions', {})).text()).split('\n').filter((l) => l.startsWith('data: '));
    expect(lines.at(-1)).toBe('data: [DONE]');
    expect(JSON.parse(lines.at(-2)!.slice(6))).toMatchObject({ choices: [], usage: { prompt_tokens: 10, completion_tokens: 5 } });
    expect(JSON.parse(lines.at(-3)!.slice(6)).choices[0].finish_reason).toBe('stop');
  });

  it('answers an unknown route 404 and records it as unknown', async () => {
    const res = await post('/v1/moderations', {});
    expect(res.status).toBe(404);
    expect(fake.requests[0].route).toBe('unknown');
  });

  it('a responder function sees the request', async () => {
    fake.setDefault('openai', (_route, req) => openai.text('', { pieces: [`model ${req.body.model}`] }));
    const text = await (await post('/v1/chat/completions', { model: 'gpt-x' })).text();
    expect(text).toContain('"content":"model gpt-x"');
  });

  it('waitFor rejects when the condition never holds', async () => {
    await expect(fake.waitFor((rs) => rs.length > 5, 50)).rejects.toThrow('not met in time');
  });
});
