// @vitest-environment node
// Whatever a model or a stored conversation puts into a plan, a step or an answer, no role's user
// message ever shows "undefined", "null" or "[object Object]" for a member that is missing or of
// another type. Every role call, with every member drawn from strings, numbers, nothing, null,
// objects and arrays; the request is taken where the provider adapter receives it.
import fc from 'fast-check';
import { beforeAll, describe, expect, it } from 'vitest';
import { providerRegistry } from '../ai/providerRegistry';
import { connectRoutingSources, type UserAiSettings } from '../ai/routing';
import type { ProviderAdapter, ProviderEvent, ProviderRequest } from '../ai/types';
import type { Plan, PlanStep } from './agentOutput';
import * as calls from './roleCalls';

const sent: ProviderRequest[] = [];

function recorder(id: 'anthropic' | 'openai'): ProviderAdapter {
  return {
    id,
    capabilities: { streaming: true, tools: true, contextWindow: 1000 },
    setApiKey() {},
    setBaseURL() {},
    isConfigured: () => true,
    async *stream(request: ProviderRequest): AsyncGenerator<ProviderEvent> {
      sent.push(request);
      yield { kind: 'text', text: '{}' };
      yield { kind: 'done' };
    },
  };
}

const user: UserAiSettings = {
  apiKeys: { anthropic: null, openai: null },
  models: { anthropic: 'a', openai: 'o' },
  agentRouting: {},
};

beforeAll(() => {
  providerRegistry.register(recorder('anthropic'));
  providerRegistry.register(recorder('openai'));
  connectRoutingSources({ user: () => user });
});

const FORBIDDEN = /undefined|null|\[object Object\]/;

// Texts the model could send, without the forbidden words themselves.
const text = fc.string({ maxLength: 12 }).filter((s) => !FORBIDDEN.test(s));
const member = fc.oneof(
  text,
  fc.constant(undefined),
  fc.constant(null),
  fc.integer(),
  fc.double(),
  fc.boolean(),
  fc.dictionary(text, text, { maxKeys: 2 }),
  fc.array(fc.oneof(text, fc.constant(null), fc.integer(), fc.dictionary(text, text, { maxKeys: 1 })), {
    maxLength: 3,
  }),
);
const optional = <T>(a: fc.Arbitrary<T>) => fc.oneof(a, member);

const step = fc.record({
  id: member,
  title: member,
  detail: member,
  files: member,
}) as unknown as fc.Arbitrary<PlanStep>;
const plan = fc.record({ id: member, goal: member, steps: member }) as unknown as fc.Arbitrary<Plan>;
const conventions = optional(fc.record({ summary: member })) as fc.Arbitrary<never>;
const priorSteps = optional(
  fc.array(
    fc.record({
      stepTitle: member,
      filesWritten: optional(fc.array(fc.record({ path: member, exports: member, preview: member }), { maxLength: 2 })),
      diskSnapshot: optional(fc.record({ actualPaths: member, missingPaths: member })),
    }),
    { maxLength: 2 },
  ),
) as fc.Arbitrary<never>;
const any = member as fc.Arbitrary<never>;
const onText = () => {};

// Each builder with every argument it takes drawn from the member values.
const builders: [string, fc.Arbitrary<unknown[]>, (args: never[]) => Promise<unknown>][] = [
  [
    'request expander',
    fc.tuple(any, any, any, conventions),
    ([r, m, c, cv]) => calls.runSpecExpander(r, m, c, onText, undefined, cv),
  ],
  [
    'planner',
    fc.tuple(any, any, any, conventions),
    ([g, m, c, cv]) => calls.runPlanner(g, m, c, onText, undefined, undefined, cv),
  ],
  [
    'implementer',
    fc.tuple(plan, step, any, any, any, priorSteps, any, conventions),
    ([p, s, id, m, critique, prior, extra, cv]) =>
      calls.runImplementer(p, s, id, m, onText, critique, undefined, prior, extra, 'plan', cv),
  ],
  [
    'reviewer',
    fc.tuple(plan, step, any, any, any, any, any, any, any, any),
    ([p, s, patch, m, a, b, c, d, e, f]) => calls.runReviewer(p, s, patch, m, onText, undefined, a, b, c, d, e, f),
  ],
  ['security', fc.tuple(plan, step, any, any), ([p, s, patch, m]) => calls.runSecurityAgent(p, s, patch, m, onText)],
  ['qa', fc.tuple(plan, step, any, any), ([p, s, patch, m]) => calls.runQaAgent(p, s, patch, m, onText)],
  ['auditor', fc.tuple(any, any, any), ([g, m, c]) => calls.runAuditor(g, m, c, onText)],
  ['audit verifier', fc.tuple(any, any, any, any), ([g, f, m, c]) => calls.runAuditVerifier(g, f, m, c, onText)],
  ['explainer', fc.tuple(any, any, any), ([q, m, c]) => calls.runExplainer(q, m, c, onText)],
  [
    'debugger',
    fc.tuple(any, any, any, any, any),
    ([planGoal, stepTitle, patchSummary, failureOutput, memory]) =>
      calls.runDebugger({ planGoal, stepTitle, patchSummary, failureOutput, memory, onText } as never),
  ],
];

describe('role prompts', () => {
  it.each(builders)('the %s message never shows a missing or wrong-typed member as text', async (_name, args, run) => {
    await fc.assert(
      fc.asyncProperty(args, async (values) => {
        sent.length = 0;
        // The readers may refuse what the model answered; only the request matters here.
        await run(values as never[]).catch(() => undefined);
        expect(sent).toHaveLength(1);
        const message = sent[0].messages.map((m) => m.content).join('\n');
        expect(message).not.toMatch(FORBIDDEN);
        // The memory is part of the system prompt; it must not leak the same way.
        expect(sent[0].system ?? '').not.toMatch(/undefined|\[object Object\]/);
      }),
      { numRuns: 60 },
    );
  });

  it('the plan step without a detail that "undefined" once reached: the reviewer reads only the title', async () => {
    sent.length = 0;
    const p = { id: 'p', goal: 'Add b', steps: [], filesToTouch: [], assumptions: [], risks: [] } as Plan;
    await calls.runReviewer(p, { id: 's', title: 'Add b' } as PlanStep, 'PATCH', '', onText);
    expect(sent[0].messages[0].content.split('\n').slice(0, 2)).toEqual(['Plan goal: Add b', 'Step: Add b']);
  });
});
