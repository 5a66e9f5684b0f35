// @vitest-environment node
// The fake provider's role scripts, driven over its loopback control route as the real-window
// tests do.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { roleOfSystem, startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';
import * as P from './prompts';

let fake: FakeProvider;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const control = async (method: string, path: string, body?: unknown) => {
  const res = await fetch(`${fake.url}/__control/${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
};

const anthropicCall = (system: string, userText: string, extra: Record<string, unknown> = {}) =>
  fetch(`${fake.url}/v1/messages`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      model: 'm',
      max_tokens: 9,
      system,
      messages: [{ role: 'user', content: userText }],
      ...extra,
    }),
  });

describe('fake provider role scripts', () => {
  it.each([
    ['spec_expander', P.SPEC_EXPANDER_SYSTEM],
    ['planner', P.PLANNER_SYSTEM],
    ['implementer', P.IMPLEMENTER_SYSTEM + P.FIX_MODE_ADDENDUM],
    ['reviewer', P.REVIEWER_SYSTEM],
    ['security', P.SECURITY_SYSTEM],
    ['qa', P.QA_SYSTEM],
    ['auditor', P.AUDITOR_SYSTEM],
    ['verifier', P.AUDIT_VERIFIER_SYSTEM],
    ['explainer', P.EXPLAINER_SYSTEM],
    ['debugger', P.DEBUGGER_SYSTEM],
  ])('names %s by its opening sentence, with memory after it', (role, prompt) => {
    expect(roleOfSystem(P.withProjectMemory(prompt, 'm'))).toBe(role);
  });

  it.each([
    ['a longer sentence that only begins like an opening', 'You are a senior code reviewer who writes poems.'],
    ['no system prompt', ''],
    ['an opening not at the start', 'Hi. You are a senior software architect.'],
  ])('%s is unknown', (_, system) => {
    expect(roleOfSystem(system)).toBe('unknown');
  });

  it('scripts, records and resets through the control route; an unmatched request is a 500 naming its role', async () => {
    expect((await control('POST', 'roles', { planner: [{ text: '{"goal":"g"}' }] })).status).toBe(200);
    const ok = await anthropicCall(P.PLANNER_SYSTEM, 'Goal: g', { temperature: 0.2 });
    expect(ok.status).toBe(200);
    expect(await ok.text()).toContain('"text":"{\\"go');
    const miss = await anthropicCall(P.QA_SYSTEM, 'x');
    expect(miss.status).toBe(500);
    expect(await miss.json()).toMatchObject({
      error: { message: 'fake provider: no scripted answer fits this qa request' },
    });
    const { body } = await control('GET', 'records');
    expect(
      body.records.map((r: { role: string; temperatureSent: boolean; maxTokens: number }) => [
        r.role,
        r.temperatureSent,
        r.maxTokens,
      ]),
    ).toEqual([
      ['planner', true, 9],
      ['qa', false, 9],
    ]);
    expect(body.unmatched.map((r: { role: string }) => r.role)).toEqual(['qa']);
    await control('POST', 'reset');
    expect((await control('GET', 'records')).body).toEqual({ records: [], unmatched: [] });
    // Without role scripts the vendor routes answer as before.
    expect(await (await anthropicCall(P.QA_SYSTEM, 'x')).text()).toContain('"text":"echo"');
  });

  it('answers an HTTP status in the format of the endpoint that was hit', async () => {
    fake.scriptRoles({
      reviewer: [
        { status: 429, message: 'slow' },
        { status: 529, message: 'busy' },
      ],
    });
    const a = await anthropicCall(P.REVIEWER_SYSTEM, 'x');
    expect([a.status, await a.json()]).toEqual([
      429,
      { type: 'error', error: { type: 'rate_limit_error', message: 'slow' } },
    ]);
    const o = await fetch(`${fake.url}/v1/chat/completions`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        model: 'm',
        messages: [
          { role: 'system', content: P.REVIEWER_SYSTEM },
          { role: 'user', content: 'y' },
        ],
      }),
    });
    expect([o.status, (await o.json()).error.message]).toEqual([529, 'busy']);
  });
});
