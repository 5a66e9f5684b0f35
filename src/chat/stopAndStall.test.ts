// Stop and the stall limit at every stage of the chat: the real chat modules and vendor libraries
// against the loopback fake provider, whose streams here never end (one delta, then only the
// vendors' keep-alives), with the workspace read through the real host.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  roleAnswers,
  startFakeProvider,
  type FakeProvider,
  type RoleAnswer,
  type RoleScript,
} from '../../test/fake-provider/server.mjs';
import { KEY_A, KEY_O } from '../ai/testing';
import type { UserAiSettings } from '../ai/routing';
import { startRealHost, type RealHost } from '../test/realHost';
import type { ChatMessage } from './chatTypes';

vi.setConfig({ testTimeout: 60_000 });

const A_TS = 'export function one(): number {\n  return 1;\n}\n';

let fake: FakeProvider;
let host: RealHost;

const user: UserAiSettings = {
  apiKeys: { anthropic: null, openai: null },
  models: { anthropic: 'claude-test-model', openai: 'gpt-test-model' },
  agentRouting: {},
};

let M: {
  loop: typeof import('./loop');
  afterApply: typeof import('./afterApply');
  runState: typeof import('./runState');
  send: typeof import('./sendChatInput');
  chat: typeof import('./useChatStore');
  run: typeof import('./useAgentRunStore');
  agents: typeof import('../agents/useAgentsStore');
  registry: typeof import('../ai/providerRegistry');
  watch: typeof import('../ai/streamWatch');
  anthropicProvider: typeof import('../ai/anthropicProvider');
  openaiProvider: typeof import('../ai/openaiProvider');
};

beforeAll(async () => {
  fake = await startFakeProvider();
  host = await startRealHost({ files: { 'src/a.ts': A_TS } });
  vi.resetModules();
  M = {
    loop: await import('./loop'),
    afterApply: await import('./afterApply'),
    runState: await import('./runState'),
    send: await import('./sendChatInput'),
    chat: await import('./useChatStore'),
    run: await import('./useAgentRunStore'),
    agents: await import('../agents/useAgentsStore'),
    registry: await import('../ai/providerRegistry'),
    watch: await import('../ai/streamWatch'),
    anthropicProvider: await import('../ai/anthropicProvider'),
    openaiProvider: await import('../ai/openaiProvider'),
  };
  (await import('../ai/routing')).connectRoutingSources({ user: () => user });
  await (await import('../workspace/useWorkspaceStore')).useWorkspaceStore.getState().openFolder(host.root);
}, 120_000);

afterAll(async () => {
  await host?.stop();
  await fake?.close();
});

beforeEach(() => {
  fake.reset();
  const { providerRegistry } = M.registry;
  providerRegistry.register(new M.anthropicProvider.AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }));
  providerRegistry.register(new M.openaiProvider.OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL }));
  M.chat.useChatStore.getState().reset();
  M.run.useAgentRunStore.getState().reset();
  M.runState.clearRunMaps();
  M.agents.useAgentsStore.getState().setEnabledAll({});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  M.watch.setStreamStallMs();
  vi.restoreAllMocks();
  expect(M.runState.currentAbortController()).toBeNull();
  expect(fake.unmatched).toEqual([]);
});

const messages = () => M.chat.useChatStore.getState().messages;
const statusTexts = () => messages().flatMap((m) => (m.card?.kind === 'status' ? [String(m.card.data.text)] : []));
const allText = () =>
  messages()
    .map((m: ChatMessage) => (m.card?.kind === 'status' ? String(m.card.data.text) : m.content))
    .join('\n');

// One text delta, then a keep-alive every 50 ms for as long as the client listens.
const PINGING: RoleAnswer = { text: 'the start of an answer', chunk: 6, pingAfter: 1, pingMs: 50 };
const PATCH = roleAnswers.patch([{ kind: 'update', path: 'src/a.ts', content: A_TS.replace('1;', '2;') }]);
const APPROVED = roleAnswers.review('approved', 'ok');
const ONE_STEP = roleAnswers.plan({ goal: 'g', steps: [{ title: 'Change one', detail: 'd', files: ['src/a.ts'] }] });
const TWO_STEPS = roleAnswers.plan({
  goal: 'g',
  steps: [
    { title: 'First', files: ['src/a.ts'] },
    { title: 'Second', files: ['src/a.ts'] },
  ],
});

async function approveLastPlan(): Promise<void> {
  await vi.waitFor(() => expect(messages().some((m) => m.card?.kind === 'plan')).toBe(true), { timeout: 20_000 });
  const card = [...messages()].reverse().find((m) => m.card?.kind === 'plan') as ChatMessage;
  await M.loop.onApprovePlan(card.id);
}

/** A test-result card linked to a patch entry, as an apply whose tests failed leaves them. */
function failedTestsCard(): string {
  const plan = { id: 'p', goal: 'g', steps: [], filesToTouch: [], assumptions: [], risks: [] };
  const patchCard = 'an-applied-patch-card';
  M.runState.patchByCard.set(patchCard, {
    patch: { id: 'x', conversationId: 'c', origin: 'openai', ops: [], summary: '' } as never,
    plan,
    step: { id: 's', title: 't', detail: 'd', files: [] },
  });
  const failure = M.chat.useChatStore.getState().appendCard({
    kind: 'test_result',
    data: { command: 'npm test', passed: false, exit_code: 1, tail: 'FAIL', stdout: '', stderr: 'FAIL' },
  });
  M.runState.patchCardOfFailure.set(failure, patchCard);
  return failure;
}

interface StopCase {
  name: string;
  script: RoleScript;
  /** The role whose stream never ends and is stopped. */
  stopped: string;
  start: () => Promise<unknown>;
}

const cases: StopCase[] = [
  {
    name: 'spec expansion',
    script: { spec_expander: PINGING },
    stopped: 'spec_expander',
    start: () => M.send.sendChatInput('/plan change one'),
  },
  {
    name: 'the planner',
    script: { spec_expander: { text: 'spec' }, planner: PINGING },
    stopped: 'planner',
    start: () => M.send.sendChatInput('/plan change one'),
  },
  {
    name: 'the implementer (/fix)',
    script: { implementer: PINGING },
    stopped: 'implementer',
    start: () => M.send.sendChatInput('/fix change one'),
  },
  {
    name: 'the reviewer (/fix)',
    script: { implementer: PATCH, reviewer: PINGING },
    stopped: 'reviewer',
    start: () => M.send.sendChatInput('/fix change one'),
  },
  {
    name: 'the security agent',
    script: {
      spec_expander: { text: 'spec' },
      planner: ONE_STEP,
      implementer: PATCH,
      reviewer: APPROVED,
      security: PINGING,
    },
    stopped: 'security',
    start: async () => {
      await M.send.sendChatInput('/plan change one');
      await approveLastPlan();
    },
  },
  {
    name: 'the QA agent',
    script: {
      spec_expander: { text: 'spec' },
      planner: ONE_STEP,
      implementer: PATCH,
      reviewer: APPROVED,
      security: roleAnswers.json({ verdict: 'clean', findings: [] }),
      qa: PINGING,
    },
    stopped: 'qa',
    start: async () => {
      await M.send.sendChatInput('/plan change one');
      await approveLastPlan();
    },
  },
  {
    name: "the first step's implementer of a two-step plan",
    script: { spec_expander: { text: 'spec' }, planner: TWO_STEPS, implementer: PINGING },
    stopped: 'implementer',
    start: async () => {
      await M.send.sendChatInput('/plan change one');
      await approveLastPlan();
    },
  },
  {
    name: 'the auditor',
    script: { auditor: PINGING },
    stopped: 'auditor',
    start: () => M.send.sendChatInput('/audit look for bugs'),
  },
  {
    name: 'the audit verifier',
    script: { auditor: { text: '## Finding 1: x' }, verifier: PINGING },
    stopped: 'verifier',
    start: () => M.send.sendChatInput('/audit look for bugs'),
  },
  {
    name: 'the explainer',
    script: { explainer: PINGING },
    stopped: 'explainer',
    start: () => M.send.sendChatInput('/explain what is one'),
  },
  {
    name: 'plain chat',
    script: { unknown: PINGING },
    stopped: 'unknown',
    start: () => M.send.sendChatInput('hello there'),
  },
  {
    name: 'the debugger',
    script: { debugger: PINGING },
    stopped: 'debugger',
    start: () => M.afterApply.onExplainFailure(failedTestsCard()),
  },
  {
    name: "a fix round's implementer",
    script: { implementer: PINGING },
    stopped: 'implementer',
    start: async () => {
      const failure = failedTestsCard();
      const debugCard = M.chat.useChatStore.getState().appendCard({
        kind: 'debug_analysis',
        data: { analysis: { rootCause: 'r', trace: [], fixes: [] }, pickedFixName: null },
      });
      M.runState.patchCardOfDebug.set(debugCard, M.runState.patchCardOfFailure.get(failure) as string);
      await M.afterApply.onPickDebugFix(debugCard, {
        name: 'fix it',
        description: '',
        tradeoff: '',
        critique: 'do it',
      });
    },
  },
];

describe('Stop', () => {
  it.each(cases)(
    'during $name says "Stopped." once, no failure, closes the request at once and starts nothing more',
    async ({ script, stopped, start }) => {
      fake.scriptRoles(script);
      const flow = start();
      await vi.waitFor(
        () => expect(fake.requests.some((r) => r.role === stopped && (r.keepAlives ?? 0) >= 2)).toBe(true),
        { timeout: 20_000 },
      );
      const requestsBefore = fake.requests.length;
      const stopAt = performance.timeOrigin + performance.now();
      M.runState.stopCurrentRun();
      await flow;

      const text = allText();
      expect(statusTexts().filter((t) => t === 'Stopped.')).toHaveLength(1);
      expect(text).not.toMatch(/failed|unavailable|abort|halted|skipping/i);
      expect(M.chat.useChatStore.getState().streaming).toBe(false);
      expect(M.run.useAgentRunStore.getState().stage).toBe('idle');
      expect(Object.values(M.agents.useAgentsStore.getState().status)).not.toContain('streaming');

      const request = fake.requests.find((r) => r.role === stopped && r.keepAlives !== undefined);
      await vi.waitFor(() => expect(request?.closedAt).toBeDefined(), { timeout: 2000 });
      expect(request?.aborted).toBe(true);
      expect((request?.closedAt ?? Infinity) - stopAt).toBeLessThan(2000);
      // Nothing after the stop: no further agent was asked.
      await new Promise((r) => setTimeout(r, 200));
      expect(fake.requests.length).toBe(requestsBefore);
    },
  );
});

describe('the stall limit', () => {
  it.each([
    [
      'spec expansion, which the planner then replaces',
      { spec_expander: PINGING, planner: ONE_STEP },
      '/plan change one',
      /_\(spec expansion unavailable — proceeding with original request\)_/,
    ],
    [
      'the planner',
      { spec_expander: { text: 'spec' }, planner: PINGING },
      '/plan change one',
      /⚠ planner failed: the model sent no content for 1 s — the stream was ended/,
    ],
    [
      'the implementer (OpenAI)',
      { implementer: PINGING },
      '/fix change one',
      /⚠ implementer failed: the model sent no content for 1 s — the stream was ended/,
    ],
    [
      'the explainer',
      { explainer: PINGING },
      '/explain what is one',
      /⚠ explainer failed: the model sent no content for 1 s — the stream was ended/,
    ],
    ['plain chat', { unknown: PINGING }, 'hello there', /⚠ the model sent no content for 1 s — the stream was ended/],
  ] as const)(
    'ends a keep-alive-only stream of %s with its message, and closes the request',
    async (_name, script, input, shown) => {
      M.watch.setStreamStallMs(1000);
      fake.scriptRoles(script as RoleScript);
      await M.send.sendChatInput(input);
      expect(allText()).toMatch(shown);
      expect(statusTexts()).not.toContain('Stopped.');
      const pinged = fake.requests.filter((r) => r.keepAlives !== undefined);
      expect(pinged.length).toBe(1);
      expect(pinged[0].keepAlives).toBeGreaterThanOrEqual(3);
      await vi.waitFor(() => expect(pinged[0].closedAt).toBeDefined(), { timeout: 2000 });
      expect(pinged[0].aborted).toBe(true);
    },
  );
});

describe('a /fix patch before the reviewer', () => {
  it('the reviewer is shown the current text of the file the patch updates, though the /fix step names no file', async () => {
    fake.scriptRoles({ implementer: PATCH, reviewer: APPROVED });
    await M.send.sendChatInput('/fix change one');
    const reviewer = fake.roleRecords.find((r) => r.role === 'reviewer');
    expect(reviewer?.user).toContain(
      `Current file contents (BEFORE patch is applied):\n\n=== src/a.ts ===\n${A_TS}\n\nProposed patch:`,
    );
  });
});
