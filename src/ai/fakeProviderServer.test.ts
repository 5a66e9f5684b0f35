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
  fetch(fake.url + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });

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
    expect(res.headers.get('access-control-allow-headers')).toBe(
      'authorization,anthropic-version,x-stainless-retry-count',
    );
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
    for (let i = 0; i < 3; i++)
      statuses.push((await post('/v1/messages', { messages: [{ role: 'user', content: `q${i}` }] })).status);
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
    const lines = (await (await post('/v1/chat/completions', {})).text())
      .split('\n')
      .filter((l) => l.startsWith('data: '));
    expect(lines.at(-1)).toBe('data: [DONE]');
    expect(JSON.parse(lines.at(-2)!.slice(6))).toMatchObject({
      choices: [],
      usage: { prompt_tokens: 10, completion_tokens: 5 },
    });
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

  it.each([
    [
      'anthropic',
      '/v1/messages',
      'event: ping\ndata: {"type":"ping"}\n\n',
      /event: message_start[\s\S]*event: content_block_delta\ndata: {[^\n]*"text":"ab"/,
    ],
    ['openai', '/v1/chat/completions', ': keep-alive\n\n', /data: {[^\n]*"content":"ab"/],
  ] as const)(
    'a %s keep-alive reply sends one delta, then only keep-alives until the client leaves, and records them',
    async (role, path, keepAlive, start) => {
      const ctl = new AbortController();
      fake.scriptRoles({ unknown: { text: 'abcdef', chunk: 2, pingAfter: 1, pingMs: 30 } });
      const response = await fetch(fake.url + path, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ model: 'm', stream: true, messages: [{ role: 'user', content: 'hi' }] }),
        signal: ctl.signal,
      });
      const reader = response.body!.getReader();
      let text = '';
      // Counted from the delta on: the vendor's own frames may hold a ping before it.
      const delta = role === 'anthropic' ? /content_block_delta/ : /"content":"ab"/;
      const sinceDelta = () => (text.search(delta) < 0 ? '' : text.slice(text.search(delta)));
      while (sinceDelta().split(keepAlive).length < 4) text += new TextDecoder().decode((await reader.read()).value);
      ctl.abort();
      expect(text).toMatch(start);
      expect(text).not.toContain('"text":"cd"');
      expect(text).not.toContain('"content":"cd"');
      const after = text.slice(text.indexOf(keepAlive, text.search(delta)));
      expect(after.split(keepAlive).every((piece) => piece === '')).toBe(true);
      await fake.waitFor((rs) => rs[0]?.closedAt !== undefined);
      expect(fake.requests[0]).toMatchObject({ aborted: true });
      expect(fake.requests[0].keepAlives).toBeGreaterThanOrEqual(3);
      expect(fake.roleRecords[0].keepAlives).toBe(fake.requests[0].keepAlives);
    },
  );

  it('waitFor rejects when the condition never holds', async () => {
    await expect(fake.waitFor((rs) => rs.length > 5, 50)).rejects.toThrow('not met in time');
  });
});

describe('fake provider scripting for the foundation tools', () => {
  const genesisSystem = (label: string) =>
    `You are part of a pipeline.\n\n## Your role: ${label}\n\nWrite your section.`;
  const call = (route: 'anthropic' | 'openai', system: string, user = 'go', signal?: AbortSignal) =>
    route === 'anthropic'
      ? fetch(`${fake.url}/v1/messages`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({
            model: 'm',
            max_tokens: 9,
            system,
            stream: true,
            messages: [{ role: 'user', content: user }],
          }),
          signal,
        })
      : fetch(`${fake.url}/v1/chat/completions`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({
            model: 'm',
            stream: true,
            messages: [
              { role: 'system', content: system },
              { role: 'user', content: user },
            ],
          }),
          signal,
        });
  const deltasIn = (route: 'anthropic' | 'openai', sse: string) =>
    route === 'anthropic'
      ? [...sse.matchAll(/"text_delta","text":"([^"]*)"/g)].map((m) => m[1])
      : [...sse.matchAll(/"delta":\{"content":"([^"]*)"/g)].map((m) => m[1]).filter((t) => t !== '');

  it.each([
    ['Planner', 'user', 'genesis:planner'],
    ['QA', 'user', 'genesis:qa'],
    ['Explainer (final synthesis)', 'user', 'genesis:explainer'],
  ])('names the Genesis role of "## Your role: %s"', async (label, user, role) => {
    fake.scriptRoles({ [role]: { text: `${role} says hi` } });
    const res = await call('anthropic', genesisSystem(label), user);
    expect(deltasIn('anthropic', await res.text()).join('')).toBe(`${role} says hi`);
    expect(fake.roleRecords.map((r) => r.role)).toEqual([role]);
  });

  it.each([
    ['the Brainstorm system prompt', 'You are the Velmar Brainstorm agent, a senior staff engineer.', 'answers'],
    [
      'the Brainstorm transcript',
      'Some other system text.',
      '# Brainstorm Interview Transcript\n\n## What are you building?',
    ],
  ])('names the Brainstorm request by %s', async (_, system, user) => {
    fake.scriptRoles({ brainstorm: { text: '## What we are building' } });
    expect((await call('openai', system, user)).status).toBe(200);
    expect(fake.roleRecords[0].role).toBe('brainstorm');
  });

  it('a repeated answer serves every request of its role; a plain one only the first', async () => {
    fake.scriptRoles({ 'genesis:auditor': { text: 'again', repeat: true }, 'genesis:verifier': { text: 'once' } });
    const statuses = [];
    for (const label of ['Auditor', 'Auditor', 'Verifier', 'Verifier'])
      statuses.push((await call('anthropic', genesisSystem(label))).status);
    expect(statuses).toEqual([200, 200, 200, 500]);
  });

  it.each(['anthropic', 'openai'] as const)(
    '%s: a stall sends N deltas and holds the connection until the client leaves',
    async (route) => {
      fake.scriptRoles({ 'genesis:security': { text: 'abcdefghij', chunk: 1, stallAfter: 3 } });
      const aborter = new AbortController();
      const res = await call(route, genesisSystem('Security'), 'go', aborter.signal);
      const reader = res.body!.getReader();
      const decoder = new TextDecoder();
      let seen = '';
      while (deltasIn(route, seen).length < 3) seen += decoder.decode((await reader.read()).value);
      // Nothing more comes: no further delta and no stop frame within a while.
      const more = await Promise.race([
        reader.read().then(() => 'more'),
        new Promise((r) => setTimeout(() => r('quiet'), 150)),
      ]);
      expect(more).toBe('quiet');
      expect(deltasIn(route, seen)).toEqual(['a', 'b', 'c']);
      expect(seen).not.toMatch(/message_stop|\[DONE\]|finish_reason":"stop/);
      expect(fake.log()[0].closedAt).toBeUndefined();
      aborter.abort();
      await fake.waitFor((rs) => rs[0].closedAt !== undefined);
      expect(fake.log()[0]).toMatchObject({ role: 'genesis:security', aborted: true });
      expect(fake.roleRecords[0]).toMatchObject({ aborted: true });
    },
  );

  it.each(['anthropic', 'openai'] as const)('%s: a drop sends N deltas, then cuts the connection', async (route) => {
    fake.scriptRoles({ 'genesis:qa': { text: 'abcdefghij', chunk: 2, dropAfter: 2 } });
    const res = await call(route, genesisSystem('QA'));
    const reader = res.body!.getReader();
    const decoder = new TextDecoder();
    let seen = '';
    const failure = await (async () => {
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return 'ended cleanly';
          seen += decoder.decode(value);
        }
      } catch (err) {
        return err instanceof Error ? 'cut' : String(err);
      }
    })();
    expect(failure).toBe('cut');
    expect(deltasIn(route, seen)).toEqual(['ab', 'cd']);
    await fake.waitFor((rs) => rs[0].closedAt !== undefined);
    expect(fake.log()[0].aborted).toBe(true);
  });

  it('fails a role with a status, 429 included, in the format of the endpoint', async () => {
    fake.scriptRoles({
      'genesis:implementer': { status: 500, message: 'boom' },
      'genesis:reviewer': { status: 429, message: 'slow down' },
    });
    const a = await call('anthropic', genesisSystem('Implementer'));
    expect([a.status, await a.json()]).toEqual([500, { type: 'error', error: { type: 'api_error', message: 'boom' } }]);
    const o = await call('openai', genesisSystem('Reviewer'));
    expect(o.status).toBe(429);
    expect(o.headers.get('x-should-retry')).toBe('false');
    expect(await o.json()).toMatchObject({ error: { message: 'slow down' } });
  });

  const stage2 = ['Security', 'QA', 'Auditor', 'Verifier'];
  const stage2Roles = stage2.map((l) => `genesis:${l.toLowerCase()}`);

  it('the barrier releases the group only when all four are open at once', async () => {
    fake.scriptRoles(Object.fromEntries(stage2Roles.map((r) => [r, { text: `${r} done`, repeat: true }])));
    fake.holdUntilOpen({ roles: stage2Roles, count: 4, timeoutMs: 2000 });
    const first = call('anthropic', genesisSystem('Security'));
    await fake.waitFor((rs) => rs.length === 1);
    // Three open: still held.
    const three = [first, call('anthropic', genesisSystem('QA')), call('openai', genesisSystem('Auditor'))];
    await fake.waitFor((rs) => rs.length === 3);
    expect(fake.log().every((e) => e.closedAt === undefined)).toBe(true);
    const all = await Promise.all([...three, call('openai', genesisSystem('Verifier'))]);
    expect(all.map((r) => r.status)).toEqual([200, 200, 200, 200]);
    // Armed again for a later group; a role outside it passes freely.
    fake.scriptRoles({ 'genesis:debugger': { text: 'free' } });
    expect((await call('anthropic', genesisSystem('Debugger'))).status).toBe(200);
  });

  it('a client that opens them one by one times out at the barrier', async () => {
    fake.scriptRoles(Object.fromEntries(stage2Roles.map((r) => [r, { text: 'x' }])));
    fake.holdUntilOpen({ roles: stage2Roles, count: 4, timeoutMs: 80 });
    const res = await call('anthropic', genesisSystem('Security'));
    expect(res.status).toBe(500);
    expect(await res.json()).toMatchObject({
      error: { message: 'fake provider: barrier timed out with 1 of 4 connections open' },
    });
  });

  it('logs arrival, close and body of each request, and serves the log and the barrier over the control route', async () => {
    const control = (method: string, path: string, body?: unknown) =>
      fetch(`${fake.url}/__control/${path}`, {
        method,
        headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    await control('POST', 'roles', { 'genesis:planner': { text: 'plan' }, 'genesis:security': { text: 'sec' } });
    expect((await control('POST', 'barrier', { roles: ['genesis:security'], count: 1 })).status).toBe(200);
    const before = performance.timeOrigin + performance.now();
    await (await call('anthropic', genesisSystem('Planner'), 'first')).text();
    await (await call('openai', genesisSystem('Security'), 'second')).text();
    const { log } = await (await control('GET', 'log')).json();
    expect(log.map((e: { role: string; aborted: boolean }) => [e.role, e.aborted])).toEqual([
      ['genesis:planner', false],
      ['genesis:security', false],
    ]);
    expect(log[0].arrivedAt).toBeGreaterThanOrEqual(before);
    expect(log[0].closedAt).toBeGreaterThanOrEqual(log[0].arrivedAt);
    expect(log[1].arrivedAt).toBeGreaterThanOrEqual(log[0].closedAt);
    expect(log[0].body.messages[0].content).toBe('first');
    expect(log[1].body.messages[1].content).toBe('second');
  });
});
