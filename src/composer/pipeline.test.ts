// The Composer's pipeline end to end: the real UI modules, the real host in a temporary git
// repository, the vendors' client libraries against the fake provider's role scripts, and the
// git CLI as the oracle of the apply.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeProvider, type FakeProvider, type RoleAnswer } from '../../test/fake-provider/server.mjs';
import type { UserAiSettings } from '../ai/routing';
import { KEY_A, KEY_O } from '../ai/testing';
import { startRealHost, type RealHost } from '../test/realHost';
import type { ComposerScope } from './useComposerStore';

const A_TS = 'export const a = 1;\nexport const keep = 2;\n';
const FILES = { 'a.ts': A_TS, 'b.ts': 'export const b = 1;\n', 'notes.md': 'notes\n' };

const git = (cwd: string, ...args: string[]) =>
  execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.com', ...args], {
    cwd,
    encoding: 'utf8',
  }).trim();

let fake: FakeProvider;
let host: RealHost;
let M: {
  runComposer: typeof import('./runComposer').runComposer;
  applyComposerResult: typeof import('./runComposer').applyComposerResult;
  useComposerStore: typeof import('./useComposerStore').useComposerStore;
  useEditorTabsStore: typeof import('../workspace/useEditorTabsStore').useEditorTabsStore;
  useToastStore: typeof import('../ui/useToastStore').useToastStore;
  ComposerDialog: typeof import('./ComposerDialog').ComposerDialog;
  visionModelFor: typeof import('../ai/modelCatalog').visionModelFor;
};

const user: UserAiSettings = {
  apiKeys: { anthropic: null, openai: null },
  models: { anthropic: 'claude-3-5-haiku-20241022', openai: 'gpt-4o-mini' },
  agentRouting: {},
};

beforeAll(async () => {
  fake = await startFakeProvider();
  host = await startRealHost({ files: FILES });
  git(host.root, 'init', '-q', '-b', 'main');
  git(host.root, 'add', '-A');
  git(host.root, 'commit', '-q', '-m', 'start');
  vi.resetModules();
  const registry = (await import('../ai/providerRegistry')).providerRegistry;
  const { AnthropicProvider } = await import('../ai/anthropicProvider');
  const { OpenAIProvider } = await import('../ai/openaiProvider');
  registry.register(new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }));
  registry.register(new OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL }));
  (await import('../ai/routing')).connectRoutingSources({ user: () => user });
  const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
  await useWorkspaceStore.getState().openFolder(host.root);
  M = {
    ...(await import('./runComposer')),
    useComposerStore: (await import('./useComposerStore')).useComposerStore,
    useEditorTabsStore: (await import('../workspace/useEditorTabsStore')).useEditorTabsStore,
    useToastStore: (await import('../ui/useToastStore')).useToastStore,
    ComposerDialog: (await import('./ComposerDialog')).ComposerDialog,
    visionModelFor: (await import('../ai/modelCatalog')).visionModelFor,
  };
  // A loaded machine takes a while to start the host and load the modules.
}, 60_000);
afterAll(async () => {
  await host.stop();
  await fake.close();
});
beforeEach(() => {
  fake.reset();
  M.useComposerStore.getState().close();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const planJson = (...titles: string[]) =>
  JSON.stringify({
    goal: 'Rename the export',
    steps: titles.map((title, i) => ({ id: `s${i + 1}`, title, detail: `detail of ${title}`, files: ['a.ts'] })),
    filesToTouch: ['a.ts'],
    assumptions: [],
    risks: [],
  });
// As a model writes a file: every line with its line break, then the closing fence on its own line.
const block = (kind: 'create' | 'update', path: string, content: string) =>
  `\`\`\`velmar:${kind} path="${path}"\n${content}\`\`\``;
const A_NEW = 'export const a = 2;\nexport const keep = 2;\n';
const IMPLEMENTED = `Here you go.\n\n${block('update', 'a.ts', A_NEW)}`;
const APPROVED = '{"verdict":"approved","comments":"Looks right."}';
const CLEAN = '{"verdict":"clean","findings":[]}';
const GOOD = '{"verdict":"good","proposed_tests":[]}';

function script(extra: Record<string, RoleAnswer[]> = {}) {
  fake.scriptRoles({ planner: [{ text: planJson('Change a') }], implementer: [{ text: IMPLEMENTED }], ...extra });
}

const scope = (): ComposerScope => ({
  kind: 'selection',
  path: `${host.root}/a.ts`,
  text: 'export const a = 1;',
  startLine: 1,
  endLine: 1,
});

async function run(fullReview: boolean, intent = 'set a to 2') {
  const store = M.useComposerStore.getState();
  store.open(scope());
  store.setIntent(intent);
  return M.runComposer({ scope: scope(), intent, fullReview, signal: new AbortController().signal });
}

describe('runComposer with the fake provider', () => {
  it('fast mode asks only the planner and the implementer, with a conversation id for the implementer alone', async () => {
    script();
    await run(false);
    expect(fake.roleRecords.map((r) => r.role)).toEqual(['planner', 'implementer']);
    const s = M.useComposerStore.getState();
    expect(s.status).toBe('ready');
    expect([s.result!.review, s.result!.security, s.result!.qa, s.result!.deletion, s.result!.grounding]).toEqual([
      undefined,
      undefined,
      undefined,
      [],
      [],
    ]);
    expect(s.result!.patch.conversationId).toMatch(/^composer_[A-Za-z0-9_-]{8}$/);
    expect(s.result!.patch.ops).toEqual([{ kind: 'update', path: 'a.ts', content: A_NEW }]);
    // The planner hears the request and the selection's context.
    const planner = fake.roleRecords[0];
    expect(planner.user).toContain('Goal: set a to 2');
    expect(planner.user).toContain(`Active file: ${host.root}/a.ts\nSelection: lines 1–1`);
    expect(planner.model).toBe('claude-3-5-haiku-20241022');
  });

  it('full review survives two mid-stream reviewer failures and ends ready with all three verdicts', async () => {
    script({
      reviewer: [{ text: '{"verd', error: 'Overloaded' }, { text: '', error: 'Overloaded' }, { text: APPROVED }],
      security: [{ text: CLEAN }],
      qa: [{ text: GOOD }],
    });
    const started = Date.now();
    await run(true);
    expect(Date.now() - started).toBeGreaterThanOrEqual(2500);
    expect(fake.roleRecords.map((r) => r.role).sort()).toEqual([
      'implementer',
      'planner',
      'qa',
      'reviewer',
      'reviewer',
      'reviewer',
      'security',
    ]);
    const s = M.useComposerStore.getState();
    expect(s.status).toBe('ready');
    expect(s.result).toMatchObject({
      review: { verdict: 'approved' },
      security: { verdict: 'clean' },
      qa: { verdict: 'good' },
    });
  });

  it("full review's smoke story is built from the patch and the user's request, not the planner's goal", async () => {
    const { featureActions } = await import('../workbench/features');
    const { buildSmokeStory } = await import('../uat/uatStories');
    const before = featureActions.buildSmokeStory;
    featureActions.buildSmokeStory = buildSmokeStory as unknown as typeof featureActions.buildSmokeStory;
    try {
      script({ reviewer: [{ text: APPROVED }], security: [{ text: CLEAN }], qa: [{ text: GOOD }] });
      await run(true, 'make a equal two everywhere');
      expect(M.useComposerStore.getState().result!.uatStory).toMatchObject({
        title: 'Smoke test · a.ts',
        goal: 'make a equal two everywhere',
      });
    } finally {
      featureActions.buildSmokeStory = before;
    }
  });

  it('three reviewer failures reject with the unavailable text; a failed QA call alone does not', async () => {
    script({ reviewer: [{ error: 'Overloaded' }, { error: 'Overloaded' }, { status: 500, message: 'still down' }] });
    await expect(run(true)).rejects.toThrow(
      /^Reviewer unavailable after 3 attempts — patch NOT applied\..*Last error: .*still down/,
    );
    expect(fake.pendingRole('reviewer')).toBe(0);

    fake.reset();
    script({ reviewer: [{ text: APPROVED }], security: [{ text: CLEAN }], qa: [{ status: 400, message: 'bad' }] });
    M.useComposerStore.getState().close();
    await run(true);
    expect(M.useComposerStore.getState().result).toMatchObject({ security: { verdict: 'clean' }, qa: undefined });
  });

  it('a three-step plan implements only step 1, and the result view warns about the rest', async () => {
    fake.scriptRoles({
      planner: [{ text: planJson('Step one', 'Step two', 'Step three') }],
      implementer: [{ text: IMPLEMENTED }],
    });
    await run(false);
    const implementers = fake.roleRecords.filter((r) => r.role === 'implementer');
    expect(implementers).toHaveLength(1);
    expect(implementers[0].user).toContain('Step: Step one\ndetail of Step one');
    expect(implementers[0].user).not.toContain('Step two');
    render(createElement(M.ComposerDialog));
    expect(
      screen.getByText(
        '⚠ Planner returned 3 steps. Only the first is run in Composer; broader changes belong in the chat panel.',
      ),
    ).toBeTruthy();
    // A fast-mode result has no verdict rows and no decision banner.
    expect(screen.queryByTestId('decision-banner')).toBeNull();
    expect(screen.queryByTestId('verdict-row')).toBeNull();
  });

  it('with images and a planner model that lacks vision, the planner runs on the vision model and gets the image', async () => {
    script();
    const store = M.useComposerStore.getState();
    store.open(scope());
    store.setRuntimeOverride('planner', { provider: 'openai', model: 'o3' });
    store.addAttachment({ id: 'img00001', mediaType: 'image/png', base64: 'iVBORw0KGgo=' });
    await M.runComposer({
      scope: scope(),
      intent: 'build this',
      fullReview: false,
      signal: new AbortController().signal,
    });
    const planner = fake.roleRecords[0];
    expect(planner.model).toBe(M.visionModelFor('o3', 'openai'));
    expect(planner.model).not.toBe('o3');
    expect(planner.attachments).toEqual([{ mediaType: 'image/png', base64: 'iVBORw0KGgo=' }]);
    expect(fake.roleRecords[1].attachments).toEqual([]);
  });

  it.each([
    [
      'a plan without steps',
      { planner: [{ text: '{"goal":"g","steps":[]}' }] },
      'Planner returned no steps — re-phrase the intent and retry.',
    ],
    ['a planner error', { planner: [{ status: 400, message: 'bad request' }] }, /^Planner failed: .*bad request/],
    [
      'a patch without operations',
      { planner: [{ text: planJson('x') }], implementer: [{ text: 'No changes needed.' }] },
      'Implementer produced no file changes. Re-phrase or scope down.',
    ],
    [
      'an implementer error',
      { planner: [{ text: planJson('x') }], implementer: [{ status: 400, message: 'nope' }] },
      /^Implementer failed: .*nope/,
    ],
  ])('%s rejects with its text', async (_, roles, message) => {
    fake.scriptRoles(roles as Record<string, RoleAnswer[]>);
    await expect(run(false)).rejects.toThrow(message);
  });

  it('a run aborted while the planner streams rejects as aborted and leaves the store as it was', async () => {
    fake.scriptRoles({
      planner: [{ text: planJson('Change a'), chunk: 8, delayMs: 40 }],
      implementer: [{ text: IMPLEMENTED }],
    });
    const ctl = new AbortController();
    const store = M.useComposerStore.getState();
    store.open(scope());
    const running = M.runComposer({ scope: scope(), intent: 'x', fullReview: false, signal: ctl.signal });
    await vi.waitFor(() => expect(M.useComposerStore.getState().streamingText.length).toBeGreaterThan(0), {
      timeout: 5000,
    });
    ctl.abort();
    const before = M.useComposerStore.getState().streamingText;
    await expect(running).rejects.toMatchObject({ name: 'RunStopped' });
    const after = M.useComposerStore.getState();
    expect([after.status, after.streamingText]).toEqual(['planning', before]);
    expect(fake.roleRecords.map((r) => r.role)).toEqual(['planner']);
  });
});

describe('applyComposerResult', () => {
  const cpRefs = () =>
    git(host.root, 'for-each-ref', '--format=%(refname)', 'refs/velmar/cp/').split('\n').filter(Boolean);

  it('writes behind exactly one checkpoint labelled with the request, leaving HEAD, the branch and the index alone', async () => {
    script();
    const intent = 'Set a to two\nand keep the other export exactly as it is, because callers import it by name';
    await run(false, intent);
    await M.useEditorTabsStore.getState().open(`${host.root}/a.ts`);
    const refsBefore = cpRefs();
    const head = git(host.root, 'rev-parse', 'HEAD');
    const branch = git(host.root, 'symbolic-ref', 'HEAD');
    const index = readFileSync(join(host.root, '.git/index'));
    const bytesBefore = readFileSync(join(host.root, 'a.ts'));

    const order: string[] = [];
    const bridge = window.__VELMAR__!;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = async (cmd, args) => {
      order.push(`sent ${cmd}`);
      const value = await invoke(cmd, args);
      order.push(`answered ${cmd}`);
      return value;
    };
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      await M.applyComposerResult();
      const s = M.useComposerStore.getState();
      expect(s.status).toBe('applied');
      expect(M.useToastStore.getState().toasts.at(-1)).toMatchObject({
        tone: 'ok',
        title: 'Applied 1 file',
        body: 'Time Machine checkpoint captured — revert anytime if needed.',
      });
      vi.advanceTimersByTime(1500);
      expect(M.useComposerStore.getState().status).toBe('closed');
    } finally {
      vi.useRealTimers();
      bridge.invoke = invoke;
    }

    const added = cpRefs().filter((r) => !refsBefore.includes(r));
    expect(added).toHaveLength(1);
    expect(git(host.root, 'log', '-1', '--format=%B', added[0])).toBe(
      `velmar checkpoint: Composer: ${'Set a to two and keep the other export exactly as it is, bec'}…`,
    );
    expect(git(host.root, 'rev-parse', 'HEAD')).toBe(head);
    expect(git(host.root, 'symbolic-ref', 'HEAD')).toBe(branch);
    expect(readFileSync(join(host.root, '.git/index')).equals(index)).toBe(true);
    expect(execFileSync('git', ['show', `${added[0]}:a.ts`], { cwd: host.root }).equals(bytesBefore)).toBe(true);
    expect(readFileSync(join(host.root, 'a.ts'), 'utf8')).toBe(A_NEW);
    const answered = order.indexOf('answered git_checkpoint_create');
    expect(answered).toBeGreaterThanOrEqual(0);
    expect(answered).toBeLessThan(order.indexOf('sent write_file_atomic'));
    expect(order.filter((o) => o === 'sent git_checkpoint_create')).toHaveLength(1);
    // The open tab shows what was written.
    expect(M.useEditorTabsStore.getState().tabs.find((t) => t.path === `${host.root}/a.ts`)).toMatchObject({
      content: A_NEW,
      baseline: A_NEW,
    });
    git(host.root, 'checkout', '-q', '--', 'a.ts');
  });

  it('a partial apply names the failed file and the checkpoint, writes the other two and stays open', async () => {
    fake.scriptRoles({
      planner: [{ text: planJson('Three files') }],
      implementer: [
        {
          text: [
            block('update', 'b.ts', 'export const b = 2;\n'),
            block('create', 'notes.md/inner.md', 'x\n'),
            block('create', 'c.ts', 'export const c = 3;\n'),
          ].join('\n\n'),
        },
      ],
    });
    await run(false, 'three files');
    const tabs = M.useEditorTabsStore.getState();
    await tabs.open(`${host.root}/b.ts`);
    // Unsaved edits in an open tab survive the apply; the tab is told the disk changed.
    tabs.updateContent(`${host.root}/b.ts`, 'typed but not saved');
    await M.applyComposerResult();
    const s = M.useComposerStore.getState();
    expect(s.status).toBe('error');
    const [head, ...rest] = s.error!.split('\n');
    expect(head).toBe('Applied 2, failed 1:');
    expect(rest[0]).toMatch(/^notes\.md\/inner\.md: .+/);
    expect(rest.slice(1)).toEqual([
      '',
      expect.stringMatching(
        /^Checkpoint [0-9a-f-]{8} captures the partial state — revert via Time Machine if needed\.$/,
      ),
    ]);
    const id = /Checkpoint (\S{8})/.exec(s.error!)![1];
    expect(cpRefs().some((r) => r.startsWith(`refs/velmar/cp/${id}`))).toBe(true);
    expect(readFileSync(join(host.root, 'b.ts'), 'utf8')).toBe('export const b = 2;\n');
    expect(readFileSync(join(host.root, 'c.ts'), 'utf8')).toBe('export const c = 3;\n');
    const after = M.useEditorTabsStore.getState();
    expect(after.tabs.find((t) => t.path === `${host.root}/b.ts`)).toMatchObject({
      content: 'typed but not saved',
      disk: 'changed',
    });
    expect(after.tabs.some((t) => t.path === `${host.root}/c.ts`)).toBe(true);
    render(createElement(M.ComposerDialog));
    await act(async () => {});
    expect(screen.getByTestId('composer-error').textContent).toContain('captures the partial state');
    writeFileSync(join(host.root, 'b.ts'), FILES['b.ts']);
  });

  it('without a result it says there is no patch', async () => {
    M.useComposerStore.getState().open(scope());
    await M.applyComposerResult();
    expect(M.useComposerStore.getState()).toMatchObject({ status: 'error', error: 'No patch to apply.' });
  });
});
