// @vitest-environment node
// The Genesis run through the real vendor adapters and libraries and the real pacer, against the
// loopback fake provider, with real timers and short fixtures.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  startFakeProvider,
  type FakeProvider,
  type LogEntry,
  type RoleAnswer,
} from '../../test/fake-provider/server.mjs';
import { AnthropicProvider } from '../ai/anthropicProvider';
import { OpenAIProvider } from '../ai/openaiProvider';
import { providerRegistry } from '../ai/providerRegistry';
import { connectRoutingSources, type UserAiSettings } from '../ai/routing';
import { KEY_A, KEY_O } from '../ai/testing';
import type { ProviderId } from '../ai/types';
import { useToastStore } from '../ui/useToastStore';
import { PIPELINE_ABORTED, runGenesisPipeline } from './pipeline';
import { GENESIS_PROMPTS } from './prompts';
import { GENESIS_ROLES, rolesOfStage, type GenesisRole } from './roles';
import { genesisUserMessage, type GenesisOutputs } from './synthesis';
import { useGenesisStore } from './useGenesisStore';
import { GENESIS_FIXTURE, MASTER_PROMPT, normaliseStamps } from './testFixtures';

let fake: FakeProvider;
const user: UserAiSettings = {
  apiKeys: { anthropic: null, openai: null },
  models: { anthropic: 'claude-3-5-haiku-20241022', openai: 'gpt-4o-mini' },
  agentRouting: {},
};

const register = (configured: ProviderId[]) => {
  providerRegistry.register(
    new AnthropicProvider(configured.includes('anthropic') ? KEY_A : undefined, { baseURL: fake.anthropicBaseURL }),
  );
  providerRegistry.register(
    new OpenAIProvider(configured.includes('openai') ? KEY_O : undefined, { baseURL: fake.openaiBaseURL }),
  );
};

beforeAll(async () => {
  fake = await startFakeProvider();
  connectRoutingSources({ user: () => user });
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.reset();
  register(['anthropic', 'openai']);
  useToastStore.setState({ toasts: [] });
  useGenesisStore.setState({ status: 'closed', masterPrompt: MASTER_PROMPT });
  useGenesisStore.getState().startPipeline();
});

const key = (role: GenesisRole) => `genesis:${role}`;
const STAGE2 = rolesOfStage(2);

// Only the heading line of each fixture, where the contents do not matter: pacing is what takes the time.
const SHORT = Object.fromEntries(GENESIS_ROLES.map((r) => [r, GENESIS_FIXTURE[r].split('\n')[0]])) as Record<
  GenesisRole,
  string
>;

/** Every role answers its fixture unless the case says otherwise. */
function script(overrides: Partial<Record<GenesisRole, RoleAnswer>> = {}, texts: Record<GenesisRole, string> = SHORT) {
  fake.scriptRoles(
    Object.fromEntries(GENESIS_ROLES.map((r) => [key(r), overrides[r] ?? { text: texts[r], chunk: 40 }])),
  );
}

const byRole = (log: LogEntry[]) =>
  Object.fromEntries(log.map((e) => [e.role.replace('genesis:', ''), e])) as Record<GenesisRole, LogEntry>;
const agents = () => useGenesisStore.getState().agents;

describe('a whole run', () => {
  it('runs stage 1 in order, stage 2 at once (held at the barrier), then the debugger and the explainer, with the exact bodies', async () => {
    script({}, GENESIS_FIXTURE);
    // A client that sent stage 2 one by one would be answered 500 here and fail the run's checks.
    fake.holdUntilOpen({ roles: STAGE2.map(key), count: 4, timeoutMs: 10_000 });
    await runGenesisPipeline(MASTER_PROMPT);

    const log = fake.log();
    expect(log.map((e) => e.role)).toHaveLength(9);
    const at = byRole(log);
    const [planner, implementer, reviewer] = rolesOfStage(1).map((r) => at[r]);
    expect(planner.closedAt!).toBeLessThanOrEqual(implementer.arrivedAt);
    expect(implementer.closedAt!).toBeLessThanOrEqual(reviewer.arrivedAt);
    const stage2 = STAGE2.map((r) => at[r]);
    expect(Math.min(...stage2.map((e) => e.arrivedAt))).toBeGreaterThanOrEqual(reviewer.closedAt!);
    // All four were open at the same moment.
    expect(Math.max(...stage2.map((e) => e.arrivedAt))).toBeLessThan(Math.min(...stage2.map((e) => e.closedAt!)));
    expect(at.debugger.arrivedAt).toBeGreaterThanOrEqual(Math.max(...stage2.map((e) => e.closedAt!)));
    expect(at.explainer.arrivedAt).toBeGreaterThanOrEqual(at.debugger.closedAt!);
    expect(log.every((e) => !e.aborted)).toBe(true);

    // Each role saw the outputs before it, as the fixtures give them.
    const outputs: GenesisOutputs = {};
    for (const role of GENESIS_ROLES) {
      const record = fake.roleRecords.find((r) => r.role === key(role))!;
      expect(record.system).toBe(GENESIS_PROMPTS[role]);
      expect(record.userMessages).toBe(1);
      const expected = genesisUserMessage(
        role,
        MASTER_PROMPT,
        role === 'debugger' || role === 'explainer' ? outputs : pick(outputs, rolesOfStage(1)),
      );
      expect(record.user, role).toBe(expected);
      expect(record.maxTokens).toBe(6000);
      expect(record.temperatureSent).toBe(false);
      expect(at[role].body.tools).toBeUndefined();
      expect(record.route).toBe(role === 'implementer' ? 'openai' : 'anthropic');
      expect(record.model).toBe(role === 'implementer' ? 'gpt-4o-mini' : 'claude-3-5-haiku-20241022');
      outputs[role] = GENESIS_FIXTURE[role];
    }
    await expect(fake.roleRecords.find((r) => r.role === 'genesis:explainer')!.user).toMatchFileSnapshot(
      '__goldens__/explainer-message.txt',
    );

    const s = useGenesisStore.getState();
    expect(s.status).toBe('preview');
    for (const role of GENESIS_ROLES) {
      expect(s.agents[role]).toMatchObject({ status: 'done', output: GENESIS_FIXTURE[role] });
      expect(s.agents[role].endedAt!).toBeGreaterThanOrEqual(s.agents[role].startedAt!);
    }
    await expect(normaliseStamps(s.genesis)).toMatchFileSnapshot('__goldens__/genesis.md');
    await expect(normaliseStamps(JSON.stringify(s.backlog, null, 2))).toMatchFileSnapshot('__goldens__/backlog.json');
    await expect(s.blueprint).toMatchFileSnapshot('__goldens__/blueprint.md');
    expect(s.backlog!.generatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it.each<{ name: string; configured: ProviderId[]; route: ProviderId }>([
    { name: 'only an Anthropic key', configured: ['anthropic'], route: 'anthropic' },
    { name: 'only an OpenAI key', configured: ['openai'], route: 'openai' },
  ])('with $name every role runs on that vendor', async ({ configured, route }) => {
    register(configured);
    script();
    await runGenesisPipeline(MASTER_PROMPT);
    expect(fake.roleRecords.map((r) => r.route)).toEqual(Array(9).fill(route));
    expect(useGenesisStore.getState().status).toBe('preview');
  });
});

function pick(outputs: GenesisOutputs, roles: GenesisRole[]): GenesisOutputs {
  return Object.fromEntries(roles.filter((r) => r in outputs).map((r) => [r, outputs[r]]));
}

describe('failures and aborts', () => {
  interface Case {
    name: string;
    answers?: Partial<Record<GenesisRole, RoleAnswer>>;
    /** Aborts the run at some point of its progress; absent: the run is left alone. */
    abortWhen?: (aborter: AbortController) => Promise<void>;
    abortFirst?: boolean;
    rejects?: string;
    /** Roles whose requests reached the server, in order of arrival. */
    requested: GenesisRole[];
    closedEarly?: GenesisRole[];
    states: Partial<Record<GenesisRole, string>>;
    check?: () => void | Promise<void>;
  }
  const until = (test: () => boolean) =>
    new Promise<void>((resolve, reject) => {
      const started = Date.now();
      const poll = setInterval(() => {
        if (test()) resolve(clearInterval(poll));
        else if (Date.now() - started > 10_000) reject(new Error('condition not met'));
      }, 5);
    });
  const stall: RoleAnswer = { text: 'partial text that never ends', chunk: 4, stallAfter: 2 };

  it.each<Case>([
    {
      name: 'a stage-1 failure stops the run before stage 2',
      answers: { implementer: { status: 500, message: 'boom' } },
      rejects: 'Stage 1 failed at implementer: 500 boom',
      requested: ['planner', 'implementer'],
      states: { planner: 'done', implementer: 'error', reviewer: 'pending', security: 'pending', explainer: 'pending' },
      check: () => {
        expect(agents().implementer.error).toBe('500 boom');
        expect(useGenesisStore.getState().genesis).toBe('');
      },
    },
    {
      name: 'a stage-2 failure completes the run, its entry in later messages and the files',
      answers: { security: { status: 500, message: 'boom' } },
      requested: [...GENESIS_ROLES],
      states: { security: 'error', qa: 'done', debugger: 'done', explainer: 'done' },
      check: () => {
        const entry = '_Security failed: 500 boom_';
        for (const role of ['debugger', 'explainer']) {
          expect(fake.roleRecords.find((r) => r.role === key(role as GenesisRole))!.user).toContain(
            `# Security output (prior agent)\n\n${entry}\n`,
          );
        }
        const s = useGenesisStore.getState();
        expect(s.status).toBe('preview');
        expect(s.genesis).toContain(`\n${entry}\n\n${SHORT.qa}\n`);
        expect(s.blueprint).toContain(`## Compliance + security posture\n\n${entry}\n\n`);
      },
    },
    {
      name: 'a 429 in stage 2 shows the rate-limit notice and the run goes on',
      answers: { qa: { status: 429, message: 'slow down' } },
      requested: [...GENESIS_ROLES],
      states: { qa: 'error', explainer: 'done' },
      check: () => {
        expect(agents().qa.error).toBe('slow down');
        expect(useToastStore.getState().toasts.map((t) => t.title)).toContain('Rate limit hit');
        expect(useGenesisStore.getState().genesis).toContain('_QA failed: slow down_');
      },
    },
    {
      name: "a dropped connection in stage 2 is that role's failure",
      answers: { auditor: { text: GENESIS_FIXTURE.auditor, chunk: 10, dropAfter: 2 } },
      requested: [...GENESIS_ROLES],
      closedEarly: ['auditor'],
      states: { auditor: 'error', verifier: 'done', explainer: 'done' },
      check: () => expect(useGenesisStore.getState().genesis).toMatch(/_Auditor failed: [^_]+_/),
    },
    {
      name: "an explainer failure's entry becomes the TL;DR",
      answers: { explainer: { status: 500, message: 'tired' } },
      requested: [...GENESIS_ROLES],
      states: { explainer: 'error' },
      check: () => {
        const s = useGenesisStore.getState();
        expect(s.genesis).toContain(`## TL;DR\n\n_Explainer failed: 500 tired_\n\n${SHORT.planner}\n`);
        expect(s.blueprint).toContain("## What we're building\n\n_Explainer failed: 500 tired_\n");
      },
    },
    {
      name: 'an abort before stage 1 sends nothing',
      abortFirst: true,
      rejects: PIPELINE_ABORTED,
      requested: [],
      states: { planner: 'pending' },
    },
    {
      name: 'an abort during stage 1 closes the connection and starts nothing more',
      answers: { planner: stall },
      abortWhen: async (a) => {
        await until(() => fake.log().length === 1);
        a.abort();
      },
      rejects: PIPELINE_ABORTED,
      requested: ['planner'],
      closedEarly: ['planner'],
      states: { planner: 'running', implementer: 'pending' },
      check: () => expect(agents().planner.error).toBeUndefined(),
    },
    {
      name: 'an abort during stage 2 with the streams held open closes all four; no debugger or explainer',
      answers: Object.fromEntries(STAGE2.map((r) => [r, stall])),
      abortWhen: async (a) => {
        await until(() => fake.log().length === 7);
        a.abort();
      },
      rejects: PIPELINE_ABORTED,
      requested: ['planner', 'implementer', 'reviewer', ...STAGE2],
      closedEarly: STAGE2,
      states: {
        security: 'running',
        qa: 'running',
        auditor: 'running',
        verifier: 'running',
        debugger: 'pending',
        explainer: 'pending',
      },
      check: () => expect(STAGE2.map((r) => agents()[r].error)).toEqual(Array(4).fill(undefined)),
    },
    {
      name: "an abort during the explainer's stream ends the run without documents",
      answers: { explainer: stall },
      abortWhen: async (a) => {
        await until(() => fake.log().length === 9);
        a.abort();
      },
      rejects: PIPELINE_ABORTED,
      requested: [...GENESIS_ROLES],
      closedEarly: ['explainer'],
      states: { explainer: 'running', debugger: 'done' },
      check: () => expect(useGenesisStore.getState()).toMatchObject({ status: 'running', genesis: '', backlog: null }),
    },
    {
      name: "an abort while only the explainer's pacing remains ends the run without documents and stops its output",
      answers: { explainer: { text: 'e'.repeat(3000), chunk: 3000 } },
      abortWhen: async (a) => {
        await until(
          () => fake.log().length === 9 && fake.log()[8].closedAt !== undefined && agents().explainer.output.length > 0,
        );
        a.abort();
      },
      rejects: PIPELINE_ABORTED,
      requested: [...GENESIS_ROLES],
      states: { explainer: 'running' },
      check: () => {
        const shown = agents().explainer.output.length;
        expect(shown).toBeLessThan(3000);
        expect(useGenesisStore.getState()).toMatchObject({ status: 'running', genesis: '' });
        // Nothing more is handed out after the abort.
        return new Promise((r) => setTimeout(r, 150)).then(() => expect(agents().explainer.output.length).toBe(shown));
      },
    },
  ])('$name', async ({ answers, abortWhen, abortFirst, rejects, requested, closedEarly = [], states, check }) => {
    script(answers);
    const aborter = new AbortController();
    if (abortFirst) aborter.abort();
    const run = runGenesisPipeline(MASTER_PROMPT, { signal: aborter.signal });
    const outcome = run.then(
      () => 'resolved',
      (e: Error) => e.message,
    );
    await abortWhen?.(aborter);
    expect(await outcome).toBe(rejects ?? 'resolved');
    await until(() => fake.log().every((e) => e.closedAt !== undefined));
    const log = fake.log();
    expect(log.map((e) => e.role.replace('genesis:', '')).sort()).toEqual([...requested].sort());
    expect(
      log
        .filter((e) => e.aborted)
        .map((e) => e.role.replace('genesis:', ''))
        .sort(),
    ).toEqual([...closedEarly].sort());
    for (const [role, status] of Object.entries(states))
      expect(agents()[role as GenesisRole].status, role).toBe(status);
    await check?.();
  });
});
