// The ten role calls through the real adapters and vendor libraries, against the loopback fake
// provider, with step files read through the real host.
import { symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeProvider, type FakeProvider } from '../../test/fake-provider/server.mjs';
import { AnthropicProvider } from '../ai/anthropicProvider';
import { OpenAIProvider } from '../ai/openaiProvider';
import { providerRegistry } from '../ai/providerRegistry';
import { connectRoutingSources, type UserAiSettings } from '../ai/routing';
import { KEY_A, KEY_O } from '../ai/testing';
import type { ProviderId } from '../ai/types';
import { startRealHost, type RealHost } from '../test/realHost';
import type { Plan, PlanStep } from './agentOutput';
import * as P from './prompts';

let fake: FakeProvider;
let host: RealHost;
let calls: typeof import('./roleCalls');
let useToastStore: typeof import('../ui/useToastStore').useToastStore;

const user: UserAiSettings = {
  apiKeys: { anthropic: null, openai: null },
  models: { anthropic: 'claude-3-5-haiku-20241022', openai: 'gpt-4o-mini' },
  agentRouting: {},
};

beforeAll(async () => {
  fake = await startFakeProvider();
  host = await startRealHost({ files: { 'src/a.ts': 'export const a = 1;\n' } });
  writeFileSync(join(host.base, 'outside.txt'), 'secret');
  symlinkSync(join(host.base, 'outside.txt'), join(host.root, 'src/link.ts'));
  vi.resetModules();
  // The modules that read `insideHost` load after the host's bridge is in place.
  calls = await import('./roleCalls');
  ({ useToastStore } = await import('../ui/useToastStore'));
  const registry = (await import('../ai/providerRegistry')).providerRegistry;
  const routing = await import('../ai/routing');
  for (const r of [registry, providerRegistry]) {
    r.register(new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }));
    r.register(new OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL }));
  }
  for (const c of [routing.connectRoutingSources, connectRoutingSources]) c({ user: () => user });
});
afterAll(async () => {
  await host.stop();
  await fake.close();
});
beforeEach(() => {
  fake.reset();
  user.agentRouting = {};
  localStorage.clear();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => vi.restoreAllMocks());

const route = (provider: ProviderId, model: string) => {
  for (const slot of ['planner', 'implementer', 'reviewer', 'security', 'qa'])
    user.agentRouting[slot] = { provider, model };
};

const step: PlanStep = {
  id: 's1',
  title: 'Add b',
  detail: 'Export b beside a.',
  files: ['src/a.ts', 'src/missing.ts'],
};
const plan: Plan = { id: 'p1', goal: 'Add b', steps: [step], filesToTouch: ['src/a.ts'], assumptions: [], risks: [] };
const conventions = { summary: '- tests: vitest' };
const MEMORY = '  - local only  ';
const FILES = '=== src/a.ts ===\nexport const a = 1;\n\n\n=== src/missing.ts ===\n(does not exist yet)';

const PLAN_JSON =
  '{"goal":"Add b","steps":[{"id":"s1","title":"Add b","detail":"d","files":["src/a.ts"]}],"filesToTouch":["src/a.ts"],"assumptions":[],"risks":[]}';

interface Case {
  name: string;
  role: string;
  slot: string;
  prompt: string;
  styleRole: string;
  maxTokens: number;
  answer: string;
  run: (onText: (t: string) => void) => Promise<unknown>;
  user: string;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each case checks the result of its own role call, whose types differ
  check: (result: any) => void;
}

const CASES: Case[] = [
  {
    name: 'runSpecExpander',
    role: 'spec_expander',
    slot: 'planner',
    prompt: P.SPEC_EXPANDER_SYSTEM,
    styleRole: 'planner',
    maxTokens: 4096,
    answer: '## Restated goal\nAdd b.',
    run: (t) => calls.runSpecExpander('add b', MEMORY, '', t, undefined, conventions),
    user: 'User request: add b\n\n## OBSERVED CONVENTIONS (match these — do not guess from generic patterns)\n- tests: vitest\n\n(No workspace context attached — pick reasonable defaults and state them as assumptions.)',
    check: (r) => expect(r).toBe('## Restated goal\nAdd b.'),
  },
  {
    name: 'runPlanner',
    role: 'planner',
    slot: 'planner',
    prompt: P.PLANNER_SYSTEM,
    styleRole: 'planner',
    maxTokens: 4096,
    answer: `\`\`\`json\n${PLAN_JSON}\n\`\`\``,
    run: (t) => calls.runPlanner('Add b', MEMORY, '## Tree\nsrc/a.ts', t),
    user: 'Goal: Add b\n\n## Tree\nsrc/a.ts',
    check: (r) => expect(r).toMatchObject({ goal: 'Add b', steps: [{ id: 's1', files: ['src/a.ts'] }] }),
  },
  {
    name: 'runImplementer',
    role: 'implementer',
    slot: 'implementer',
    prompt: P.IMPLEMENTER_SYSTEM,
    styleRole: 'implementer',
    maxTokens: 8192,
    answer: 'Adds b.\n```velmar:update path="src/a.ts"\nexport const a = 1;\nexport const b = 2;\n```',
    run: (t) =>
      calls.runImplementer(
        plan,
        step,
        'conv-1',
        MEMORY,
        t,
        'Keep a.',
        undefined,
        [
          {
            stepTitle: 'Schema',
            filesWritten: [{ path: 'src/db.ts', exports: ['db'], preview: 'export const db = 1;' }],
            diskSnapshot: { actualPaths: ['src/db.ts'], missingPaths: [] },
          },
        ],
        undefined,
        'plan',
        conventions,
      ),
    user:
      [
        'Goal: Add b',
        '',
        'Step: Add b',
        'Export b beside a.',
        '',
        '\n\n## OBSERVED CONVENTIONS (use these EXACT paths when writing velmar:create blocks)\n- tests: vitest\n',
        '## Earlier steps in this plan (already applied to disk)',
        '',
        'The following files were CREATED by previous steps in this same plan and are NOW ON DISK. You MUST import from these files when you need their functionality. Do NOT recreate the database setup, redefine the same types, duplicate Server Actions, or call fictitious API routes when the real Server Actions are right here. Use the listed exports by name.',
        '',
        '### Step "Schema" wrote:',
        '',
        '_All 1 intended file(s) confirmed on disk._',
        '',
        '#### `src/db.ts`',
        'Exports: `db`',
        '',
        '```',
        'export const db = 1;',
        '```',
        '',
        'Current contents of relevant files:',
        '',
        FILES,
      ].join('\n') + '\n\nReviewer critique to address:\nKeep a.',
    check: (r) => {
      expect(r.rawText).toContain('velmar:update');
      expect(r.patch).toMatchObject({ conversationId: 'conv-1', planStepId: 's1', summary: 'Adds b.' });
      expect(r.patch.ops).toEqual([
        { kind: 'update', path: 'src/a.ts', content: 'export const a = 1;\nexport const b = 2;\n' },
      ]);
    },
  },
  {
    name: 'runReviewer',
    role: 'reviewer',
    slot: 'reviewer',
    prompt: P.REVIEWER_SYSTEM,
    styleRole: 'reviewer',
    maxTokens: 2048,
    answer: '{"verdict":"approved","comments":"ok"}',
    run: (t) => calls.runReviewer(plan, step, 'PATCH', MEMORY, t, undefined, 'DEL', undefined, undefined, 'STUB'),
    user: `Plan goal: Add b\nStep: Add b — Export b beside a.\n\nCurrent file contents (BEFORE patch is applied):\n\n${FILES}\n\nProposed patch:\nPATCH\nSTUB\n\n\nDEL\n\n`,
    check: (r) => expect(r).toMatchObject({ verdict: 'approved', comments: 'ok', patchId: '' }),
  },
  {
    name: 'runSecurityAgent',
    role: 'security',
    slot: 'security',
    prompt: P.SECURITY_SYSTEM,
    styleRole: 'security',
    maxTokens: 2048,
    answer: '{"verdict":"clean","findings":[]}',
    run: (t) => calls.runSecurityAgent(plan, step, 'PATCH', MEMORY, t),
    user: `Plan goal: Add b\nStep: Add b — Export b beside a.\n\nCurrent file contents (BEFORE patch is applied):\n\n${FILES}\n\nProposed patch (review for SECURITY only — correctness has already been reviewed):\nPATCH`,
    check: (r) => expect(r).toMatchObject({ verdict: 'clean', findings: [] }),
  },
  {
    name: 'runQaAgent',
    role: 'qa',
    slot: 'qa',
    prompt: P.QA_SYSTEM,
    styleRole: 'qa',
    maxTokens: 2048,
    answer: 'not json at all',
    run: (t) => calls.runQaAgent(plan, step, 'PATCH', MEMORY, t),
    user: `Plan goal: Add b\nStep: Add b — Export b beside a.\n\nCurrent file contents (BEFORE patch is applied):\n\n${FILES}\n\nProposed patch (review for TESTABILITY only — correctness and security have already been reviewed):\nPATCH`,
    check: (r) =>
      expect(r).toMatchObject({
        verdict: 'needs_tests',
        observations: 'qa agent returned non-JSON output: not json at all',
      }),
  },
  {
    name: 'runAuditor',
    role: 'auditor',
    slot: 'planner',
    prompt: P.AUDITOR_SYSTEM,
    styleRole: 'auditor',
    maxTokens: 4096,
    answer: 'No bugs found.',
    run: (t) => calls.runAuditor('find bugs', MEMORY, '', t),
    user: 'Audit goal: find bugs\n\n(No workspace context attached — say so plainly and stop.)',
    check: (r) => expect(r).toBe('No bugs found.'),
  },
  {
    name: 'runAuditVerifier',
    role: 'verifier',
    slot: 'reviewer',
    prompt: P.AUDIT_VERIFIER_SYSTEM,
    styleRole: 'verifier',
    maxTokens: 4096,
    answer: 'Summary: 0 confirmed, 0 partial, 1 refuted',
    run: (t) => calls.runAuditVerifier('find bugs', '## Finding 1: x', MEMORY, 'CTX', t),
    user: "Original audit goal: find bugs\n\n---\n\nAuditor's findings (the claims you're verifying):\n\n## Finding 1: x\n\n---\n\nWorkspace context (the same files the auditor read — re-read them yourself, do not trust the auditor):\n\nCTX",
    check: (r) => expect(r).toBe('Summary: 0 confirmed, 0 partial, 1 refuted'),
  },
  {
    name: 'runExplainer',
    role: 'explainer',
    slot: 'planner',
    prompt: P.EXPLAINER_SYSTEM,
    styleRole: 'explainer',
    maxTokens: 4096,
    answer: '## Stack',
    run: (t) => calls.runExplainer('   ', MEMORY, '', t),
    user: 'Workspace context:\n\n(no workspace context attached)\n\nThe user typed `/explain` with no follow-up question. Give them the 5-section guided tour described in your system prompt.',
    check: (r) => expect(r).toBe('## Stack'),
  },
  {
    name: 'runDebugger',
    role: 'debugger',
    slot: 'reviewer',
    prompt: P.DEBUGGER_SYSTEM,
    styleRole: 'debugger',
    maxTokens: 3072,
    answer:
      '{"rootCause":"b is never exported","trace":["a"],"fixes":[{"name":"Export b","description":"d","tradeoff":"t","critique":"c"}]}',
    run: (t) =>
      calls.runDebugger({
        planGoal: 'Add b',
        stepTitle: 'Add b',
        patchSummary: '',
        failureOutput: 'FAIL x',
        memory: MEMORY,
        onText: t,
      }),
    user: 'Plan goal: Add b\nStep: Add b\n\nPatch that was applied (file ops):\n(no patch summary attached)\n\nFailure output:\nFAIL x\n\nProduce the JSON analysis described in your system prompt.',
    check: (r) => expect(r).toMatchObject({ rootCause: 'b is never exported', fixes: [{ name: 'Export b' }] }),
  },
];

describe.each<[ProviderId, string]>([
  ['anthropic', 'claude-3-7-sonnet-20250219'],
  ['openai', 'gpt-4.1'],
])('role calls on %s', (provider, model) => {
  it.each(CASES.map((c) => [c.name, c] as const))('%s sends its exact request and reads the answer', async (_, c) => {
    route(provider, model);
    localStorage.setItem('velmar:personal-style-overlay', '{"testDepth":"exhaustive"}');
    fake.scriptRoles({ [c.role]: { text: c.answer, chunk: 5 } });
    const chunks: string[] = [];
    const result = await c.run((t) => chunks.push(t));
    expect(chunks.join('')).toBe(c.answer);
    expect(chunks.length).toBeGreaterThan(1);
    expect(fake.unmatched).toEqual([]);
    expect(fake.roleRecords).toHaveLength(1);
    const rec = fake.roleRecords[0];
    expect(rec).toMatchObject({
      role: c.role,
      model,
      maxTokens: c.maxTokens,
      userMessages: 1,
      temperatureSent: false,
      attachments: [],
    });
    expect(rec.system).toBe(await P.composeSystemPrompt(c.prompt, MEMORY, c.styleRole));
    expect(rec.system).toContain('- local only\n\n### Personal Style Overlay');
    expect(rec.user).toBe(c.user);
    c.check(result);
  });
});

describe('role call failures and choices', () => {
  it.each<[ProviderId, string]>([
    ['anthropic', 'claude-3-5-haiku-20241022'],
    ['openai', 'gpt-4o-mini'],
  ])('%s: a mid-stream error fails the call with its text after the streamed part', async (provider, model) => {
    route(provider, model);
    fake.scriptRoles({ spec_expander: { text: 'partial answer', error: 'Overloaded right now' } });
    const chunks: string[] = [];
    await expect(calls.runSpecExpander('x', '', '', (t) => chunks.push(t))).rejects.toThrow(/Overloaded right now/);
    expect(chunks.join('')).toBe('partial answer');
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it.each<[ProviderId, string]>([
    ['anthropic', 'claude-3-5-haiku-20241022'],
    ['openai', 'gpt-4o-mini'],
  ])('%s: a 429 shows the rate-limit toast and fails the call', async (provider, model) => {
    route(provider, model);
    fake.scriptRoles({ auditor: { status: 429, message: 'slow down' } });
    await expect(calls.runAuditor('g', '', '', () => {})).rejects.toThrow();
    expect(useToastStore.getState().toasts.map((t) => t.title)).toEqual(['Rate limit hit']);
  });

  it('an abort ends the stream and the call', async () => {
    route('anthropic', 'claude-3-5-haiku-20241022');
    fake.scriptRoles({ explainer: { text: 'a slow answer that never quite ends', chunk: 2, delayMs: 200 } });
    const abort = new AbortController();
    const run = calls.runExplainer('q', '', '', () => abort.abort(), abort.signal);
    await expect(run).rejects.toThrow();
    await fake.waitFor((reqs) => reqs.some((r) => r.aborted));
  });

  it('an answer that waits for a user-message substring is kept for the request that carries it', async () => {
    route('openai', 'gpt-4o-mini');
    fake.scriptRoles({
      implementer: [
        { text: 'fixed', waitFor: 'The previous patch was applied but its tests failed:' },
        { text: 'first try' },
      ],
    });
    const first = await calls.runImplementer(plan, { ...step, files: [] }, 'c', '', () => {});
    expect(first.rawText).toBe('first try');
    expect(fake.roleRecords[0].user).toContain('No relevant files exist yet.');
    const second = await calls.runImplementer(
      plan,
      { ...step, files: [] },
      'c',
      '',
      () => {},
      'The previous patch was applied but its tests failed: x',
    );
    expect(second.rawText).toBe('fixed');
    await expect(calls.runImplementer(plan, step, 'c', '', () => {})).rejects.toThrow(
      /no scripted answer fits this implementer request/,
    );
    expect(fake.unmatched.map((r) => r.role)).toEqual(['implementer']);
  });

  it.each<[string, ProviderId, string, string]>([
    ['a slot model without vision switches to the first vision model', 'openai', 'o3', 'gpt-4o'],
    ['a vision-capable slot model stays', 'openai', 'gpt-4o-mini', 'gpt-4o-mini'],
    [
      'an unknown anthropic model switches to the first vision model',
      'anthropic',
      'claude-custom',
      'claude-opus-4-20250514',
    ],
  ])('the planner with images: %s', async (_, provider, slotModel, used) => {
    route(provider, slotModel);
    fake.scriptRoles({ planner: [{ text: PLAN_JSON }, { text: PLAN_JSON }] });
    const image = { mediaType: 'image/png', base64: 'iVBORw0KGgo=' };
    await calls.runPlanner('g', '', '', () => {}, undefined, [image]);
    await calls.runPlanner('g', '', '', () => {});
    expect(fake.roleRecords.map((r) => [r.model, r.attachments])).toEqual([
      [used, [image]],
      [slotModel, []],
    ]);
  });

  it('an implementer in fix mode adds the addendum; any other mode does not', async () => {
    route('openai', 'gpt-4o-mini');
    fake.scriptRoles({ implementer: [{ text: 'a' }, { text: 'b' }] });
    await calls.runImplementer(plan, step, 'c', '', () => {}, undefined, undefined, undefined, 'CTX', 'fix');
    await calls.runImplementer(plan, step, 'c', '', () => {}, undefined, undefined, undefined, undefined, 'FIX');
    expect(fake.roleRecords.map((r) => r.system.includes('## /fix mode'))).toEqual([true, false]);
    expect(fake.roleRecords[0].user).toContain('Export b beside a.\n\nCTX\nCurrent contents of relevant files:');
  });

  it('empty answers: the planner fails with its message, the reviewer reads needs_changes', async () => {
    route('anthropic', 'claude-3-5-haiku-20241022');
    fake.scriptRoles({ planner: { text: '' }, reviewer: { text: '' } });
    await expect(calls.runPlanner('g', '', '', () => {})).rejects.toThrow(
      "planner returned non-JSON output that couldn't be recovered.",
    );
    expect(await calls.runReviewer(plan, { ...step, files: [] }, 'P', '', () => {})).toMatchObject({
      verdict: 'needs_changes',
      comments: '',
    });
    expect(fake.roleRecords[1].user).toBe(
      'Plan goal: Add b\nStep: Add b — Export b beside a.\n\nCurrent file contents (BEFORE patch is applied):\n\n\n\nProposed patch:\nP\n\n\n\n\n\n',
    );
  });
});

describe('what the reviewers see of the files a patch touches', () => {
  // A /fix step names no files: what the reviewers see comes from the patch itself.
  const fixStep: PlanStep = { id: 'fix', title: 'Surgical fix', detail: 'd', files: [] };
  const fence = (kind: string, path: string, body: string) => `\`\`\`velmar:${kind} path="${path}"\n${body}\n\`\`\``;
  const PATCH = [
    'Changes a and adds c.',
    fence('update', 'src/a.ts', 'export const a = 2;'),
    fence('create', 'src/c.ts', 'export const c = 3;'),
  ].join('\n\n');
  const SEEN = '=== src/a.ts ===\nexport const a = 1;\n\n\n=== src/c.ts ===\n(does not exist yet)';

  it.each([
    ['reviewer', () => calls.runReviewer(plan, fixStep, PATCH, '', () => {})],
    ['security', () => calls.runSecurityAgent(plan, fixStep, PATCH, '', () => {})],
    ['qa', () => calls.runQaAgent(plan, fixStep, PATCH, '', () => {})],
  ])(
    'the %s is shown the current contents of every file of a /fix patch, and that a created one is new',
    async (role, run) => {
      fake.scriptRoles({ [role]: { text: '{}' } });
      await run();
      expect(fake.roleRecords[0].user).toContain(`Current file contents (BEFORE patch is applied):\n\n${SEEN}\n\n`);
    },
  );

  it("a file named by both the step and the patch is shown once; the step's other files too", async () => {
    fake.scriptRoles({ reviewer: { text: '{}' } });
    await calls.runReviewer(plan, { ...fixStep, files: ['src/missing.ts', 'src/a.ts'] }, PATCH, '', () => {});
    const { user: text } = fake.roleRecords[0];
    expect(text.match(/=== src\/a\.ts ===/g)).toHaveLength(1);
    expect(text).toContain(
      '=== src/missing.ts ===\n(does not exist yet)\n\n=== src/a.ts ===\nexport const a = 1;\n\n\n=== src/c.ts ===',
    );
  });
});

describe('readFilesForPrompt and the earlier-steps section', () => {
  it.each([
    ['a parent escape', '../outside.txt'],
    ['an absolute path outside', '/etc/hostname'],
    ['a link leading out', 'src/link.ts'],
    ['a missing file', 'src/nope.ts'],
  ])('%s reads as not existing yet', async (_, path) => {
    expect(await calls.readFilesForPrompt([path])).toBe(`=== ${path} ===\n(does not exist yet)`);
  });

  it('an empty list gives the empty text; files are joined by one empty line, whole', async () => {
    expect(await calls.readFilesForPrompt([])).toBe('');
    expect(await calls.readFilesForPrompt(['src/a.ts', 'src/a.ts'])).toBe(
      '=== src/a.ts ===\nexport const a = 1;\n\n\n=== src/a.ts ===\nexport const a = 1;\n',
    );
  });

  it.each([
    ['nothing confirmed, nothing missing', { actualPaths: [], missingPaths: [] }, ''],
    ['all confirmed', { actualPaths: ['a', 'b'], missingPaths: [] }, '_All 2 intended file(s) confirmed on disk._'],
    [
      'some missing',
      { actualPaths: ['a'], missingPaths: ['b', 'c'] },
      '⚠ **APPLIED-FILE DRIFT** — actual disk state differs from plan:\nFiles confirmed on disk: `a`\n**INTENDED but MISSING from disk** (do not import from these): `b`, `c`',
    ],
    [
      'all missing',
      { actualPaths: [], missingPaths: ['b'] },
      '⚠ **APPLIED-FILE DRIFT** — actual disk state differs from plan:\n**INTENDED but MISSING from disk** (do not import from these): `b`',
    ],
  ])('renderDiskDrift: %s', (_, snapshot, expected) => {
    expect(calls.renderDiskDrift(snapshot)).toBe(expected);
  });

  it('renderEarlierSteps: none is empty; a step without exports and without drift', () => {
    expect(calls.renderEarlierSteps([])).toBe('');
    const text = calls.renderEarlierSteps([
      {
        stepTitle: 'UI',
        filesWritten: [{ path: 'a.tsx', exports: [], preview: 'x' }],
        diskSnapshot: { actualPaths: [], missingPaths: [] },
      },
    ]);
    expect(text.split('\n').slice(4)).toEqual([
      '### Step "UI" wrote:',
      '',
      '#### `a.tsx`',
      'Exports: _(no named exports detected)_',
      '',
      '```',
      'x',
      '```',
      '',
    ]);
  });
});
