// The chat's loop end to end: the real chat modules, the host's own command modules behind the
// page's bridge, the vendor libraries against the loopback fake provider's role scripts, and a
// real git workspace whose state the git CLI checks after every apply.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  anthropic,
  roleAnswers,
  startFakeProvider,
  type FakeProvider,
  type RoleRecord,
} from '../../test/fake-provider/server.mjs';
import { KEY_A, KEY_O } from '../ai/testing';
import type { UserAiSettings } from '../ai/routing';
import type { HostBridge } from '../shell/core';
import { startRealHost, type RealHost } from '../test/realHost';
import type { ChatCard, ChatMessage } from './chatTypes';

// Each apply runs the project's real `npm test` through a login shell: seconds each on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

// Eight non-blank lines: the least the deletion guard judges.
const A_TS = [
  '// Numbers the demo uses.',
  '// Kept small on purpose.',
  'export function one(): number {',
  '  return 1;',
  '}',
  '',
  'export function two(): number {',
  '  return 2;',
  '}',
  '',
].join('\n');
const A_FIXED = A_TS.replace('// Numbers the demo uses.', '// Numbers the demo uses, checked by test.js.');
const A_BROKEN = (n: number) => A_TS.replace('  return 2;', `  return 2; // BROKEN ${n}`);
const TEST_JS = [
  "const text = require('fs').readFileSync('src/a.ts', 'utf8');",
  "if (text.includes('BROKEN')) { console.error('FAIL: a.ts is broken'); process.exit(1); }",
  "console.log('PASS a.ts');",
  '',
].join('\n');
const PACKAGE_JSON = JSON.stringify({ name: 'demo', private: true, scripts: { test: 'node test.js' } }, null, 2);

let fake: FakeProvider;
let host: RealHost;
let engine: Server;
let root: string;
const sequence: string[] = [];
// The native dialogs the flows open: each recorded; a confirmation says yes, a question no.
const dialogs: { fn: string; text: string; options: unknown }[] = [];

const user: UserAiSettings = {
  apiKeys: { anthropic: null, openai: null },
  models: { anthropic: 'claude-test-model', openai: 'gpt-test-model' },
  agentRouting: {},
};

// Loaded after the host's bridge is in place, as the page loads them.
let M: {
  loop: typeof import('./loop');
  revert: typeof import('../patch/revert');
  revertMarks: typeof import('./revertMarks');
  features: typeof import('../workbench/features');
  patchNotes: typeof import('./patchNotes');
  afterApply: typeof import('./afterApply');
  runState: typeof import('./runState');
  send: typeof import('./sendChatInput');
  chat: typeof import('./useChatStore');
  run: typeof import('./useAgentRunStore');
  agents: typeof import('../agents/useAgentsStore');
  overrides: typeof import('../ai/runtimeOverrides');
  registry: typeof import('../ai/providerRegistry');
  toasts: typeof import('../ui/useToastStore');
  status: typeof import('../workbench/StatusBar');
  anthropicProvider: typeof import('../ai/anthropicProvider');
  openaiProvider: typeof import('../ai/openaiProvider');
};

const git = (...args: string[]) => execFileSync('git', args, { cwd: root, encoding: 'utf8' }).trim();
const gitBytes = (...args: string[]) => execFileSync('git', args, { cwd: root });
const cpRefs = () => git('for-each-ref', '--format=%(refname)', 'refs/velmar/cp/').split('\n').filter(Boolean);

function searchEngine(): Promise<string> {
  const result = (href: string, title: string, snippet: string) =>
    `<div class="result"><h2><a rel="nofollow" class="result__a" href="${href}">${title}</a></h2>\n` +
    `<a class="result__snippet" href="${href}">${snippet}</a></div>\n`;
  engine = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(
        result('https://a.example/', 'Vector &amp; DBs', ' all about them ') +
          result('https://b.example/x', 'Second', ''),
      );
    });
  });
  return new Promise((done) =>
    engine.listen(0, '127.0.0.1', () => done(`http://127.0.0.1:${(engine.address() as AddressInfo).port}/html/`)),
  );
}

function registerAdapters(keys: { anthropic?: string; openai?: string }) {
  const { providerRegistry } = M.registry;
  providerRegistry.register(
    new M.anthropicProvider.AnthropicProvider(keys.anthropic, { baseURL: fake.anthropicBaseURL }),
  );
  providerRegistry.register(new M.openaiProvider.OpenAIProvider(keys.openai, { baseURL: fake.openaiBaseURL }));
}

beforeAll(async () => {
  fake = await startFakeProvider();
  const endpoint = await searchEngine();
  host = await startRealHost({
    files: { 'src/a.ts': A_TS, 'package.json': PACKAGE_JSON, 'test.js': TEST_JS },
    toolDirs: [dirname(process.execPath)],
    env: { VELMAR_TEST_SEARCH_ENDPOINT: endpoint, NO_PROXY: '*', no_proxy: '*' },
  });
  root = host.root;
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('-c', 'user.name=Test', '-c', 'user.email=test@example.com', 'commit', '-qm', 'initial');

  // Every call and its answer, in the order they happen, for the checkpoint-before-write check.
  const inner = window.__VELMAR__ as HostBridge;
  window.__VELMAR__ = {
    ...inner,
    async invoke(cmd, args) {
      sequence.push(`call ${cmd}`);
      try {
        return await inner.invoke(cmd, args);
      } finally {
        sequence.push(`answer ${cmd}`);
      }
    },
  };

  vi.resetModules();
  vi.doMock('../shell/dialog', () => {
    const record = (fn: string, answer: unknown) => async (text: string, options: unknown) => {
      dialogs.push({ fn, text, options });
      return answer;
    };
    return { confirm: record('confirm', true), ask: record('ask', false), message: record('message', undefined) };
  });
  M = {
    loop: await import('./loop'),
    revert: await import('../patch/revert'),
    revertMarks: await import('./revertMarks'),
    features: await import('../workbench/features'),
    patchNotes: await import('./patchNotes'),
    afterApply: await import('./afterApply'),
    runState: await import('./runState'),
    send: await import('./sendChatInput'),
    chat: await import('./useChatStore'),
    run: await import('./useAgentRunStore'),
    agents: await import('../agents/useAgentsStore'),
    overrides: await import('../ai/runtimeOverrides'),
    registry: await import('../ai/providerRegistry'),
    toasts: await import('../ui/useToastStore'),
    status: await import('../workbench/StatusBar'),
    anthropicProvider: await import('../ai/anthropicProvider'),
    openaiProvider: await import('../ai/openaiProvider'),
  };
  (await import('../ai/routing')).connectRoutingSources({ user: () => user });
  await (await import('../workspace/useWorkspaceStore')).useWorkspaceStore.getState().openFolder(root);
  // Loading the whole chat and its agents takes a while on a machine busy with the rest of the suite.
}, 120_000);

afterAll(async () => {
  await host?.stop();
  await fake?.close();
  await new Promise((done) => engine?.close(done));
});

let stopMarks: (() => void) | null = null;

beforeEach(() => {
  dialogs.length = 0;
  // As the mounted chat panel does: result cards follow the workspace's reverts.
  stopMarks = M.revertMarks.watchReverts();
  fake.reset();
  registerAdapters({ anthropic: KEY_A, openai: KEY_O });
  M.chat.useChatStore.getState().reset();
  M.run.useAgentRunStore.getState().reset();
  M.runState.clearRunMaps();
  M.agents.useAgentsStore.getState().setEnabledAll({});
  M.toasts.useToastStore.setState({ toasts: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  stopMarks?.();
  git('reset', '-q', '--hard');
  git('clean', '-fdq');
  for (const ref of cpRefs()) git('update-ref', '-d', ref);
  for (const stray of ['x.txt', 'abs-outside.txt']) rmSync(join(host.base, stray), { force: true });
  expect(M.runState.currentAbortController()).toBeNull();
  // Every vendor request was one the test scripted.
  expect(fake.unmatched).toEqual([]);
});

// ---- Reading the chat ----

const messages = () => M.chat.useChatStore.getState().messages;
const stage = () => M.run.useAgentRunStore.getState().stage;
const statusTexts = () => messages().flatMap((m) => (m.card?.kind === 'status' ? [m.card.data.text] : []));
const cardsOf = <K extends ChatCard['kind']>(kind: K) =>
  messages().filter((m): m is ChatMessage & { card: Extract<ChatCard, { kind: K }> } => m.card?.kind === kind);
const lastCard = <K extends ChatCard['kind']>(kind: K) => {
  const all = cardsOf(kind);
  expect(all.length).toBeGreaterThan(0);
  return all[all.length - 1];
};
const answersOf = (agent: string) =>
  messages()
    .filter((m) => m.streamingAgent === agent)
    .map((m) => m.content);
const requestsOf = (role: string): RoleRecord[] => fake.roleRecords.filter((r) => r.role === role);
const roles = () => fake.roleRecords.map((r) => r.role);
const send = (text: string) => M.send.sendChatInput(text);

/**
 * Runs an apply and checks it against the git CLI: `count` new checkpoint refs, HEAD, the branch
 * and the index untouched, each ref holding the old bytes of `file`, and the first checkpoint
 * answered before the first write.
 */
async function checkpointed(act: () => Promise<unknown>, count = 1, file = 'src/a.ts'): Promise<string[]> {
  const before = {
    refs: cpRefs(),
    head: git('rev-parse', 'HEAD'),
    branch: git('symbolic-ref', 'HEAD'),
    index: readFileSync(join(root, '.git/index')),
    bytes: readFileSync(join(root, file)),
  };
  sequence.length = 0;
  await act();
  const added = cpRefs().filter((r) => !before.refs.includes(r));
  expect(added).toHaveLength(count);
  expect(git('rev-parse', 'HEAD')).toBe(before.head);
  expect(git('symbolic-ref', 'HEAD')).toBe(before.branch);
  expect(readFileSync(join(root, '.git/index')).equals(before.index)).toBe(true);
  if (count === 1) expect(gitBytes('show', `${added[0]}:${file}`).equals(before.bytes)).toBe(true);
  const answered = sequence.indexOf('answer git_checkpoint_create');
  expect(answered).toBeGreaterThanOrEqual(0);
  expect(answered).toBeLessThan(sequence.indexOf('call write_file_atomic'));
  return added;
}

const patchTo = (content: string, path = 'src/a.ts') => roleAnswers.patch([{ kind: 'update', path, content }]);
const APPROVED = roleAnswers.review('approved', 'Looks right.');

describe('/fix', () => {
  it('happy path: one implementer and one reviewer request, apply behind a checkpoint, the real tests pass, revert restores', async () => {
    fake.scriptRoles({ implementer: [patchTo(A_FIXED)], reviewer: [APPROVED] });
    await send('/fix say in the header comment that test.js checks this file');

    expect(roles()).toEqual(['implementer', 'reviewer']);
    expect(requestsOf('implementer')[0].system).toContain('## /fix mode');
    expect(M.agents.useAgentsStore.getState().status).toMatchObject({
      security: 'skipped',
      qa: 'skipped',
      reviewer: 'done',
    });
    expect(statusTexts()[0]).toBe('/fix — running surgical edit (skips Security + QA)');
    expect(cardsOf('review')[0].card.data.review).toMatchObject({
      verdict: 'approved',
      patchId: lastCard('patch').card.data.patch.id,
    });
    const patchCard = lastCard('patch');
    expect(patchCard.card.data.state).toBe('pending');
    expect(stage()).toBe('awaiting_apply_approval');

    const [ref] = await checkpointed(() => M.loop.onApplyPatch(patchCard.id));
    expect(readFileSync(join(root, 'src/a.ts'), 'utf8')).toBe(A_FIXED);
    expect(cardsOf('patch')[0].card.data.state).toBe('applied');
    const result = lastCard('apply_result');
    expect(ref.endsWith(result.card.data.checkpointId)).toBe(true);
    expect(result.card.data).toMatchObject({ failed: [], state: 'applied' });
    expect(host.calls.find((c) => c.cmd === 'git_checkpoint_create')?.args).toEqual({
      label: expect.stringContaining('test.js checks'),
    });
    expect(statusTexts()).toContain('running tests · npm test');
    expect(lastCard('test_result').card.data).toMatchObject({ command: 'npm test', passed: true, exit_code: 0 });
    expect(lastCard('test_result').card.data.stdout).toContain('PASS a.ts');
    expect(stage()).toBe('done');

    await M.loop.onRevertCheckpoint(result.id);
    // The card asks the Time Machine's own question about its checkpoint before it reverts.
    const label = git('log', '-1', '--format=%s', ref).replace(/^velmar checkpoint: /, '');
    expect(dialogs[0]).toEqual({
      fn: 'confirm',
      text: M.revert.revertQuestion(label),
      options: { title: 'Time Machine — Revert', kind: 'warning' },
    });
    expect(readFileSync(join(root, 'src/a.ts'), 'utf8')).toBe(A_TS);
    expect(lastCard('apply_result').card.data.state).toBe('reverted');
  });

  it('the editor keeps unsaved edits over a patched file, opens the written files, and follows a revert', async () => {
    // Loaded after the module reset, so it is the store the chat modules use.
    const store = (await import('../workspace/useEditorTabsStore')).useEditorTabsStore;
    const a = join(root, 'src/a.ts');
    const testJs = join(root, 'test.js');
    await store.getState().open(a);
    store.getState().updateContent(a, 'my unsaved typing');
    await store.getState().open(testJs);
    fake.scriptRoles({
      implementer: [
        roleAnswers.patch([
          { kind: 'update', path: 'src/a.ts', content: A_FIXED },
          { kind: 'update', path: 'test.js', content: `${TEST_JS}// checked\n` },
          { kind: 'create', path: 'src/extra.ts', content: 'export const extra = 1;' },
        ]),
      ],
      reviewer: [APPROVED],
    });
    await send('/fix three files');
    await M.loop.onApplyPatch(lastCard('patch').id);
    const tab = (path: string) => store.getState().tabs.find((t) => t.path === path);
    expect(tab(a)).toMatchObject({ content: 'my unsaved typing', disk: 'changed' });
    expect(tab(testJs)).toMatchObject({ content: `${TEST_JS}// checked\n`, baseline: `${TEST_JS}// checked\n` });
    expect(tab(join(root, 'src/extra.ts'))?.content).toBe('export const extra = 1;');
    await M.loop.onRevertCheckpoint(lastCard('apply_result').id);
    expect(lastCard('apply_result').card.data.state).toBe('reverted');
    expect(tab(testJs)?.content).toBe(TEST_JS);
    store.getState().closeAll();
  });

  it('the reviewer rejecting twice alike ends after round 2 with the structural-conflict card', async () => {
    const same = roleAnswers.review('needs_changes', 'Missing null check in the parser loop');
    fake.scriptRoles({ implementer: [patchTo(A_FIXED), patchTo(A_FIXED)], reviewer: [same, same] });
    await send('/fix harden the parser');

    expect(requestsOf('implementer')).toHaveLength(2);
    expect(requestsOf('reviewer')).toHaveLength(2);
    expect(requestsOf('implementer')[1].user).toContain(
      'Reviewer critique to address:\nMissing null check in the parser loop',
    );
    expect(statusTexts().slice(1)).toEqual([
      'reviewer wants changes — retrying (round 2 / 3)',
      "structural conflict detected — Reviewer's round 2 rejection is materially similar to round 1. Bailing out of the retry loop instead of grinding through the remaining rounds. Surface for manual review — the patch needs human judgement, not another LLM iteration.",
    ]);
    expect(lastCard('patch').card.data.state).toBe('pending');
    expect(stage()).toBe('awaiting_apply_approval');
  });

  it('failing tests: two fix rounds, then the cap; the debugger explains and its fix becomes a pending card', async () => {
    fake.scriptRoles({
      implementer: [patchTo(A_BROKEN(1)), patchTo(A_BROKEN(2)), patchTo(A_BROKEN(3)), patchTo(A_FIXED)],
      reviewer: [APPROVED],
      debugger: [
        roleAnswers.json({
          rootCause: 'A marker comment makes test.js fail',
          trace: ['test.js reads src/a.ts'],
          fixes: [
            {
              name: 'Drop the marker',
              description: 'Remove it',
              tradeoff: 'none',
              critique: 'Remove the BROKEN comment from src/a.ts.',
            },
          ],
        }),
      ],
    });
    await send('/fix touch two()');
    const first = lastCard('patch');
    await checkpointed(() => M.loop.onApplyPatch(first.id));
    expect(lastCard('test_result').card.data).toMatchObject({ passed: false, exit_code: 1 });
    expect(lastCard('test_result').card.data.stderr).toContain('FAIL: a.ts is broken');
    expect(statusTexts()).toContain('tests failed — generating fix (round 1 / 2)');
    expect(requestsOf('implementer')[1].user).toContain('The previous patch was applied but its tests failed:');
    expect(requestsOf('reviewer')).toHaveLength(1);
    const second = lastCard('patch');
    expect(second.id).not.toBe(first.id);
    expect(second.card.data.state).toBe('pending');
    expect(stage()).toBe('awaiting_apply_approval');

    await checkpointed(() => M.loop.onApplyPatch(second.id));
    expect(statusTexts()).toContain('tests failed — generating fix (round 2 / 2)');
    const third = lastCard('patch');
    await checkpointed(() => M.loop.onApplyPatch(third.id));
    expect(statusTexts().at(-1)).toBe('auto-fix cap (2) reached — surfaces here for manual handling');
    expect(cardsOf('patch')).toHaveLength(3);
    expect(cardsOf('test_result')).toHaveLength(3);

    await M.afterApply.onExplainFailure(lastCard('test_result').id);
    expect(requestsOf('debugger')[0].user).toContain('Failure output:\nCommand: npm test\nExit code: 1');
    expect(requestsOf('debugger')[0].user).toContain('update src/a.ts');
    const debug = lastCard('debug_analysis');
    expect(debug.card.data).toMatchObject({
      analysis: { rootCause: 'A marker comment makes test.js fail' },
      pickedFixName: null,
    });
    expect(answersOf('debugger')[0]).toMatch(/^## Debug analysis \(streaming\)\n\n\{/);
    expect(stage()).toBe('idle');

    await M.afterApply.onPickDebugFix(debug.id, debug.card.data.analysis.fixes[0]);
    expect(lastCard('debug_analysis').card.data.pickedFixName).toBe('Drop the marker');
    expect(statusTexts()).toContain('applying fix: Drop the marker');
    expect(requestsOf('implementer')[3].user).toContain(
      'Reviewer critique to address:\nRemove the BROKEN comment from src/a.ts.',
    );
    expect(lastCard('patch').card.data).toMatchObject({
      state: 'pending',
      patch: { ops: [{ path: 'src/a.ts', content: A_FIXED }] },
    });
    expect(stage()).toBe('awaiting_apply_approval');
  });

  it('the acceptance run after failed tests spends the second round of the same lineage', async () => {
    const { featureActions, featureStores } = M.features;
    featureStores.preview = {
      getState: () => ({ running: true, url: 'http://127.0.0.1:5173/' }),
      subscribe: () => () => {},
    };
    featureActions.buildSmokeStory = (_patch, goal) => ({ title: `Smoke: ${goal}`, goal, steps: [], tags: ['smoke'] });
    featureActions.runUatStory = async ({ story }) => ({
      id: 'run1',
      story,
      verdict: 'fail',
      step_results: [
        { step: { kind: 'navigate', url: '/' }, success: true, ts_ms: 1 },
        { step: { kind: 'wait_for', selector: 'body' }, success: false, ts_ms: 2, error: 'timed out' },
      ],
      console: [{ level: 'error', message: 'boom', ts_ms: 3 }],
      duration_ms: 10,
    });
    try {
      fake.scriptRoles({
        implementer: [patchTo(A_BROKEN(1)), patchTo(A_BROKEN(2)), patchTo(A_FIXED)],
        reviewer: [APPROVED],
      });
      await send('/fix touch two()');
      await M.loop.onApplyPatch(lastCard('patch').id);
      expect(statusTexts()).toEqual(
        expect.arrayContaining([
          'tests failed — generating fix (round 1 / 2)',
          'running UAT smoke · Smoke: touch two()',
          'UAT failed — generating fix (round 2 / 2)',
        ]),
      );
      expect(lastCard('uat').card.data).toMatchObject({
        story: { title: 'Smoke: touch two()' },
        result: { verdict: 'fail' },
      });
      expect(requestsOf('implementer')[2].user).toContain(
        [
          'The previous patch was applied but failed the UAT smoke check (verdict: fail).',
          '',
          'Step results:',
          'navigate: ok',
          'wait_for: fail — timed out',
          '',
          'Browser console (last 10 lines):',
          '[error] boom',
          '',
          'Produce a corrected patch that makes the page render without console errors.',
        ].join('\n'),
      );
      expect(cardsOf('patch')).toHaveLength(3);
      await M.loop.onApplyPatch(cardsOf('patch')[2].id);
      // Tests pass now; the acceptance run fails again, and the lineage has no round left.
      expect(statusTexts().at(-1)).toBe(
        'auto-fix cap (2) reached after UAT failure — surfaces here for manual handling',
      );
    } finally {
      delete featureStores.preview;
      delete featureActions.buildSmokeStory;
      delete featureActions.runUatStory;
    }
  });

  it('failures of a restored patch card cannot be repaired: the no-context and plan/step cards', async () => {
    const patch = {
      id: 'old-1',
      conversationId: 'old',
      origin: 'openai',
      ops: [{ kind: 'update', path: 'src/a.ts', content: A_BROKEN(9) }],
    };
    M.chat.useChatStore.setState({
      messages: [
        { id: 'r1', role: 'assistant', content: '', card: { kind: 'patch', data: { patch, state: 'pending' } } },
      ] as ChatMessage[],
    });
    M.runState.registerRestoredCards(messages());
    fake.scriptRoles({
      debugger: [
        roleAnswers.json({
          rootCause: 'marker',
          trace: [],
          fixes: [{ name: 'Drop it', description: '', tradeoff: '', critique: 'drop' }],
        }),
      ],
    });
    await M.loop.onApplyPatch('r1');
    expect(statusTexts().at(-1)).toBe(
      'cannot auto-fix — plan/step context not in memory (restored session?). Fix manually or re-run /plan.',
    );
    await M.afterApply.onExplainFailure(lastCard('test_result').id);
    expect(requestsOf('debugger')[0].user).toMatch(/^Plan goal: \(no plan goal\)\nStep: \(no step title\)/);
    const debug = lastCard('debug_analysis');
    await M.afterApply.onPickDebugFix(debug.id, debug.card.data.analysis.fixes[0]);
    expect(statusTexts().at(-1)).toBe('cannot apply fix — plan/step context not in memory (restored session?).');
    expect(lastCard('debug_analysis').card.data.pickedFixName).toBeNull();
    expect(roles()).toEqual(['debugger']);
  });

  it('a patch that reaches outside the workspace or into .git writes only its own file', async () => {
    const outside = join(host.base, 'abs-outside.txt');
    fake.scriptRoles({
      implementer: [
        roleAnswers.patch([
          { kind: 'update', path: 'src/a.ts', content: A_FIXED },
          { kind: 'create', path: '../x.txt', content: 'escaped' },
          { kind: 'create', path: outside, content: 'escaped' },
          { kind: 'create', path: 'newdir/../../x.txt', content: 'escaped' },
          { kind: 'create', path: '.git/hooks/pre-commit', content: '#!/bin/sh\necho pwned\n' },
        ]),
      ],
      reviewer: [APPROVED],
    });
    await send('/fix write everywhere');
    await checkpointed(() => M.loop.onApplyPatch(lastCard('patch').id));

    const { applied, failed } = lastCard('apply_result').card.data;
    expect(applied.map((op) => ('path' in op ? op.path : ''))).toEqual(['src/a.ts']);
    expect(failed.map((f) => ['path' in f.op ? f.op.path : '', f.error])).toEqual([
      ['../x.txt', expect.stringMatching(/escapes workspace/)],
      [outside, expect.stringMatching(/escapes workspace/)],
      // The host refuses before resolving: the missing folder has no parent to canonicalise.
      ['newdir/../../x.txt', expect.stringMatching(/escapes workspace|no parent/)],
      ['.git/hooks/pre-commit', 'refusing to write inside .git: .git/hooks/pre-commit'],
    ]);
    expect(readFileSync(join(root, 'src/a.ts'), 'utf8')).toBe(A_FIXED);
    expect(
      [join(host.base, 'x.txt'), outside, join(root, 'newdir'), join(root, '.git/hooks/pre-commit')].filter(existsSync),
    ).toEqual([]);
    expect(stage()).toBe('error');
    expect(cardsOf('test_result')).toEqual([]);
  });

  it('a patch card restored from disk applies with the label "patch <id>" and can be rejected', async () => {
    const patch = {
      id: 'restored-1',
      conversationId: 'old',
      origin: 'openai',
      ops: [{ kind: 'update', path: 'src/a.ts', content: A_FIXED }],
    };
    M.chat.useChatStore.setState({
      messages: [
        {
          id: 'p1',
          role: 'assistant',
          content: '',
          card: { kind: 'patch', data: { patch, state: 'pending', deletionFindings: [] } },
        },
        {
          id: 'p2',
          role: 'assistant',
          content: '',
          card: { kind: 'patch', data: { patch: { ...patch, id: 'restored-2' }, state: 'pending' } },
        },
      ] as ChatMessage[],
    });
    M.runState.registerRestoredCards(messages());
    await checkpointed(() => M.loop.onApplyPatch('p1'));
    expect(host.calls.filter((c) => c.cmd === 'git_checkpoint_create').at(-1)?.args).toEqual({
      label: 'patch restored-1',
    });
    expect(messages()[0].card).toEqual({ kind: 'patch', data: { patch, state: 'applied', deletionFindings: [] } });
    M.loop.onRejectPatch('p2');
    expect(messages()[1].card?.data).toMatchObject({ state: 'rejected' });
    expect(stage()).toBe('idle');
  });
});

const TWO_STEPS = roleAnswers.plan({
  goal: 'model goal',
  steps: [
    { title: 'Add c', detail: 'Create src/c.ts', files: ['src/c.ts'] },
    { title: 'Add d', detail: 'Create src/d.ts using c', files: ['src/d.ts'] },
  ],
});
const C_TS = 'export const c = 3;\nexport function useC() {\n  return c;\n}';

describe('/plan', () => {
  beforeEach(() => {
    M.agents.useAgentsStore.getState().setEnabledAll({ security: false, qa: false });
  });

  const scriptChain = (
    stepTwo = roleAnswers.patch([
      { kind: 'create', path: 'src/d.ts', content: "import { c } from './c';\nexport const d = c + 1;" },
    ]),
  ) =>
    fake.scriptRoles({
      spec_expander: [{ text: 'Spec: add c, then d.' }],
      planner: [TWO_STEPS],
      implementer: [roleAnswers.patch([{ kind: 'create', path: 'src/c.ts', content: C_TS }]), stepTwo],
      reviewer: [APPROVED, APPROVED],
    });

  it.each([
    ['with an OpenAI key the implementer is pinned to gpt-4.1 for the chain', true],
    ['with only an Anthropic key the slot routing stands and no GPT-4.1 card shows', false],
  ])('a two-step chain applies each step behind its own checkpoint; %s', async (_label, openaiKey) => {
    if (!openaiKey) registerAdapters({ anthropic: KEY_A });
    scriptChain();
    await send('/plan add c and d');
    const planCard = lastCard('plan');
    expect(planCard.card.data).toMatchObject({ state: 'pending', plan: { goal: 'add c and d' } });
    expect(answersOf('planner')[0]).toMatch(
      /^## Translating your request into a technical spec\n\nSpec: add c, then d\.\n\n---\n\n## Decomposing into a plan\n\n\{/,
    );
    expect(requestsOf('planner')[0].user).toMatch(/^Goal: Spec: add c, then d\./);
    expect(stage()).toBe('awaiting_plan_approval');

    await checkpointed(() => M.loop.onApprovePlan(planCard.id), 2, 'src/a.ts');
    expect(lastCard('plan').card.data.state).toBe('approved');
    expect(readFileSync(join(root, 'src/d.ts'), 'utf8')).toContain("from './c'");
    const [one, two] = requestsOf('implementer');
    expect(one.user).not.toContain('## Earlier steps in this plan');
    expect(two.user).toContain('## Earlier steps in this plan (already applied to disk)');
    expect(two.user).toContain('### Step "Add c" wrote:\n\n_All 1 intended file(s) confirmed on disk._');
    expect(two.user).toContain('#### `src/c.ts`\nExports: `useC`, `c`\n\n```\nexport const c = 3;');
    expect([one, two].map((r) => [r.route, r.model])).toEqual(
      openaiKey
        ? [
            ['openai', 'gpt-4.1'],
            ['openai', 'gpt-4.1'],
          ]
        : [
            ['anthropic', 'claude-test-model'],
            ['anthropic', 'claude-test-model'],
          ],
    );
    expect(statusTexts().includes('Auto-selected GPT-4.1 for the implementer (greenfield / multi-file scope).')).toBe(
      openaiKey,
    );
    expect(statusTexts()).toEqual(
      expect.arrayContaining([
        'Executing 2-step plan — each step auto-applies on Reviewer approval.',
        'Step 1/2: Add c',
        'Step 2/2: Add d',
        '✓ All 2 steps applied successfully.',
      ]),
    );
    expect(cardsOf('patch').map((m) => m.card.data.state)).toEqual(['applied', 'applied']);
    expect(cardsOf('apply_result')).toHaveLength(2);
    expect(M.overrides.useRuntimeOverridesStore.getState().runtimeOverrides.implementer).toBeUndefined();
    expect(stage()).toBe('done');
  });

  it('a chain whose step 2 leaves a failed operation halts in stage error and the status bar is not busy', async () => {
    M.overrides.useRuntimeOverridesStore
      .getState()
      .setRuntimeOverride('implementer', { provider: 'openai', model: 'gpt-remembered' });
    scriptChain(
      roleAnswers.patch([
        { kind: 'create', path: 'src/d.ts', content: 'export const d = 4;' },
        { kind: 'create', path: '../x.txt', content: 'escaped' },
      ]),
    );
    await send('/plan add c and d');
    await M.loop.onApprovePlan(lastCard('plan').id);
    expect(statusTexts().at(-1)).toBe('Step 2 apply failed: 1 file op failed during apply — chain halted.');
    expect(stage()).toBe('error');
    expect(M.status.isBusyStage(stage())).toBe(false);
    expect(existsSync(join(host.base, 'x.txt'))).toBe(false);
    expect(M.overrides.useRuntimeOverridesStore.getState().runtimeOverrides.implementer).toEqual({
      provider: 'openai',
      model: 'gpt-remembered',
    });
    M.overrides.useRuntimeOverridesStore.getState().setRuntimeOverride('implementer', null);
  });

  it('rejecting a plan sets its card and the stage', async () => {
    fake.scriptRoles({ spec_expander: [{ text: 'spec' }], planner: [TWO_STEPS] });
    await send('/plan add c and d');
    M.loop.onRejectPlan(lastCard('plan').id);
    expect(lastCard('plan').card.data.state).toBe('rejected');
    expect(stage()).toBe('idle');
  });
});

describe('the step loop', () => {
  it('with the reviewer switched off one implementer round runs and its patch counts as approved', async () => {
    M.agents.useAgentsStore.getState().setEnabled('reviewer', false);
    fake.scriptRoles({ implementer: [patchTo(A_FIXED)] });
    await send('/fix a thing');
    expect(roles()).toEqual(['implementer']);
    expect(cardsOf('review')).toEqual([]);
    expect(M.agents.useAgentsStore.getState().status.reviewer).toBe('skipped');
    expect(lastCard('patch').card.data.state).toBe('pending');
  });

  it('a one-step plan runs security and QA, and a critical proposed test joins the patch', async () => {
    fake.scriptRoles({
      spec_expander: [{ text: 'spec' }],
      planner: [roleAnswers.plan({ steps: [{ title: 'Touch a', files: ['src/a.ts'] }] })],
      implementer: [patchTo(A_FIXED)],
      reviewer: [APPROVED],
      security: [roleAnswers.json({ verdict: 'clean', findings: [] })],
      qa: [
        roleAnswers.json({
          verdict: 'needs_tests',
          proposed_tests: [
            {
              name: 'one',
              description: 'returns 1',
              priority: 'critical',
              test_code: "test('one', () => { expect(1).toBe(1); });",
            },
          ],
        }),
      ],
    });
    await send('/plan touch a');
    await M.loop.onApprovePlan(lastCard('plan').id);
    expect(roles()).toEqual(['spec_expander', 'planner', 'implementer', 'reviewer', 'security', 'qa']);
    const patchId = lastCard('patch').card.data.patch.id;
    expect(lastCard('security_review').card.data.review).toMatchObject({ verdict: 'clean', patchId });
    expect(lastCard('qa_review').card.data.review).toMatchObject({ verdict: 'needs_tests', patchId });
    expect(statusTexts()).toContain('QA-Gen: added 1 test to src/a.test.ts (part of this patch)');
    expect(lastCard('patch').card.data.patch.ops.map((op) => [op.kind, 'path' in op ? op.path : ''])).toEqual([
      ['update', 'src/a.ts'],
      ['create', 'src/a.test.ts'],
    ]);
    expect(stage()).toBe('awaiting_apply_approval');
  });

  it('a patch that drops an export carries deletion findings to its card and to the reviewer', async () => {
    const dropped = A_TS.split('\n').slice(0, 6).join('\n');
    fake.scriptRoles({ implementer: [patchTo(dropped)], reviewer: [APPROVED] });
    await send('/fix tidy a.ts');
    expect(requestsOf('reviewer')[0].user).toContain('## Deletion-guard observations (deterministic pre-check)');
    const findings = lastCard('patch').card.data.deletionFindings ?? [];
    expect(findings.map((f) => f.path)).toEqual(['src/a.ts']);
    expect(findings[0].vanishedSymbols).toEqual(['two']);
  });

  it('/migrate plans with its framing in front of the request', async () => {
    fake.scriptRoles({ spec_expander: [{ text: 'spec' }], planner: [TWO_STEPS] });
    await send('/migrate Jest to Vitest');
    expect(statusTexts()[0]).toBe(
      'Migration mode — planning a codebase-wide change: "Jest to Vitest". The planner will be exhaustive about file discovery; expect a multi-step plan.',
    );
    const asked = requestsOf('spec_expander')[0].user;
    expect(asked).toMatch(/^User request: \[MIGRATION MODE\] The following is a coordinated, codebase-wide refactor/);
    expect(asked).toContain("User's migration request follows:\n---\nJest to Vitest");
    expect(lastCard('plan').card.data.plan.goal.endsWith('---\nJest to Vitest')).toBe(true);
  });
});

describe('provider failures', () => {
  it('a mid-stream error of the planner ends the answer with its failure line and the stage in error', async () => {
    fake.scriptRoles({ spec_expander: [{ text: 'spec' }], planner: [{ text: '{"goal":', error: 'Overloaded' }] });
    await send('/plan anything');
    expect(answersOf('planner')[0]).toMatch(/\n\n⚠ planner failed: .*Overloaded/);
    expect(stage()).toBe('error');
    expect(M.agents.useAgentsStore.getState().status.planner).toBe('error');
    expect(cardsOf('plan')).toEqual([]);
  });

  it('a 429 shows the rate-limit toast', async () => {
    fake.scriptRoles({ spec_expander: [{ text: 'spec' }], planner: [{ status: 429, message: 'slow down' }] });
    await send('/plan anything');
    expect(M.toasts.useToastStore.getState().toasts.map((t) => [t.tone, t.title])).toEqual([
      ['warn', 'Rate limit hit'],
    ]);
    expect(answersOf('planner')[0]).toContain('⚠ planner failed: ');
    expect(stage()).toBe('error');
  });

  it('a failed spec expansion lets the planner run on the request; planner prose fails with its raw output', async () => {
    fake.scriptRoles({
      spec_expander: [{ status: 500, message: 'down' }],
      planner: [{ text: 'I would start by looking around.' }],
    });
    await send('/plan anything');
    expect(requestsOf('planner')[0].user).toMatch(/^Goal: anything/);
    const answer = answersOf('planner')[0];
    expect(answer).toContain('_(spec expansion unavailable — proceeding with original request)_');
    expect(answer).toContain(
      "⚠ planner failed: planner returned non-JSON output that couldn't be recovered.\n\nRaw output:\nI would start by looking around.",
    );
  });

  it('an unreadable reviewer answer counts as needs_changes', async () => {
    fake.scriptRoles({
      implementer: [patchTo(A_FIXED), patchTo(A_FIXED)],
      reviewer: [{ text: 'lgtm i guess' }, { text: 'lgtm i guess' }],
    });
    await send('/fix a thing');
    expect(cardsOf('review').map((m) => m.card.data.review.verdict)).toEqual(['needs_changes', 'needs_changes']);
  });

  it('an implementer answer without file blocks is reported and ends in stage error', async () => {
    fake.scriptRoles({ implementer: [{ text: 'I changed it for you.' }] });
    await send('/fix a thing');
    expect(statusTexts().at(-1)).toBe('implementer produced no file operations — see message above');
    expect(roles()).toEqual(['implementer']);
    expect(stage()).toBe('error');
    expect(cardsOf('patch')).toEqual([]);
  });
});

describe('chat answers', () => {
  it('Stop during a slow plain-chat stream ends the answer where it was, says "Stopped." once and clears the slot', async () => {
    fake.script(
      'anthropic',
      anthropic.stream(
        { blocks: [{ type: 'text', text: 'word '.repeat(200), pieces: Array(200).fill('word ') }] },
        { gapMs: 20 },
      ),
    );
    const sending = send('tell me a long story');
    await vi.waitFor(() => expect(messages().at(-1)?.content).toContain('word'), { timeout: 10_000 });
    expect(M.runState.currentAbortController()).not.toBeNull();
    M.runState.stopCurrentRun();
    await sending;
    const answer = messages().at(-2) as ChatMessage;
    expect(answer).toMatchObject({ role: 'assistant', provider: 'anthropic', model: 'claude-test-model' });
    expect(answer.content).toMatch(/^(word )+$/);
    expect(statusTexts()).toEqual(['Stopped.']);
    expect(M.chat.useChatStore.getState().streaming).toBe(false);
    expect(M.runState.currentAbortController()).toBeNull();
  });

  it('plain chat sends the earlier conversation without cards or empty answers, and the context with the turn', async () => {
    M.chat.useChatStore.setState({
      messages: [
        { id: 'u0', role: 'user', content: 'earlier question' },
        { id: 'a0', role: 'assistant', content: 'earlier answer' },
        { id: 'c0', role: 'assistant', content: '', card: { kind: 'status', data: { text: 'note' } } },
        { id: 'e0', role: 'assistant', content: '' },
      ],
    });
    await send('what is in src/a.ts?');
    const body = fake.lastRequest('anthropic')?.body as {
      messages: { role: string; content: unknown }[];
      system: unknown;
    };
    const texts = body.messages.map((m) => [
      m.role,
      typeof m.content === 'string' ? m.content : JSON.stringify(m.content),
    ]);
    expect(texts.slice(0, 2)).toEqual([
      ['user', 'earlier question'],
      ['assistant', 'earlier answer'],
    ]);
    expect(texts).toHaveLength(3);
    expect(texts[2][1]).toMatch(
      /^what is in src\/a\.ts\?\n\n---\nWorkspace context \(auto-attached by Velmar\):\n\n## Workspace context/,
    );
    expect(messages().at(-2)).toMatchObject({ role: 'user', content: 'what is in src/a.ts?' });
    expect(messages().at(-1)?.content).toContain('echo: what is in src/a.ts?');
  });

  it('"@web <query>; <request>" shows the results and plans with the web section before the request', async () => {
    fake.scriptRoles({ spec_expander: [{ text: 'spec' }], planner: [roleAnswers.plan({ steps: [] })] });
    await send('@web vector db; compare them in a doc');
    expect(
      messages()
        .filter((m) => m.card?.kind === 'status')
        .map((m) => [m.card?.data && (m.card.data as { tone?: string }).tone, statusTexts()[0]])[0],
    ).toEqual([
      'ok',
      'Web results for "vector db" (2):\n\n1. Vector & DBs\n   https://a.example/\n   all about them\n\n2. Second\n   https://b.example/x',
    ]);
    expect(statusTexts().some((t) => t.startsWith('Searching the web'))).toBe(false);
    const asked = requestsOf('spec_expander')[0].user;
    expect(asked).toContain('## Web search results for: "vector db"\n\n1. **Vector & DBs**');
    expect(asked).toContain('   https://b.example/x\n\n## User request\n\ncompare them in a doc');
    expect(asked.indexOf('## Web search results for: ')).toBeLessThan(asked.indexOf('## User request'));
    expect(lastCard('plan').card.data.plan.goal).toMatch(/^## Web search results for: "vector db"/);
  });

  it.each([
    ['an answer holding "No bugs found." makes no verifier request', 'Checked the parser. No bugs found.', 0],
    ['an answer with findings is verified once', '1. `two()` ignores its input (src/a.ts:6)', 1],
  ])('/audit: %s', async (_label, findings, verifications) => {
    fake.scriptRoles({ auditor: [{ text: findings }], verifier: [{ text: 'Confirmed: 1, refuted: 0.' }] });
    await send('/audit src/a.ts');
    expect(requestsOf('verifier')).toHaveLength(verifications);
    expect(answersOf('auditor')).toHaveLength(1);
    const answer = answersOf('auditor')[0];
    expect(answer.startsWith(`## Audit findings\n\n${findings}\n\n---\n\n`)).toBe(true);
    expect(
      answer.endsWith(
        verifications
          ? '## Verification (Reviewer re-reads the code)\n\nConfirmed: 1, refuted: 0.'
          : '_Skipping verification — auditor found nothing to verify._',
      ),
    ).toBe(true);
    expect(stage()).toBe('idle');
  });

  it('/explain alone gives a codebase tour', async () => {
    fake.scriptRoles({ explainer: [{ text: 'It is a demo.' }] });
    await send('/explain');
    expect(answersOf('explainer')).toEqual(['## Codebase tour\n\nIt is a demo.']);
    expect(requestsOf('explainer')[0].user).toContain('5-section guided tour');
    expect(stage()).toBe('idle');
  });

  it('/remember and /scope append to the project memory file', async () => {
    await send('/remember   we ship on Fridays ');
    await send('/scope SaaS');
    expect(statusTexts()).toEqual([
      'remembered: "we ship on Fridays"',
      'Project scope set to "saas". Security agent will calibrate accordingly.',
    ]);
    const memory = readFileSync(join(root, '.velmar/MEMORY.md'), 'utf8');
    expect(memory).toMatch(
      /- \(\d{4}-\d\d-\d\d\) we ship on Fridays\n\n- \(\d{4}-\d\d-\d\d\) Project scope: saas\. The Security agent/,
    );
  });
});

describe('patch card notes', () => {
  it('names the updates whose file changed since the patch was built, which the applier then skips', async () => {
    const patch = {
      id: 'n1',
      conversationId: 'c',
      origin: 'openai',
      ops: [
        { kind: 'update' as const, path: 'src/a.ts', content: A_FIXED, expectedBaseline: A_TS },
        { kind: 'update' as const, path: 'src/a.ts', content: A_FIXED, expectedBaseline: 'an older text' },
        { kind: 'update' as const, path: 'src/gone.ts', content: 'x', expectedBaseline: 'was here' },
        { kind: 'update' as const, path: 'test.js', content: TEST_JS },
        { kind: 'create' as const, path: 'src/new.ts', content: 'new' },
      ],
    };
    expect(await M.patchNotes.changedBaselineOps(patch)).toEqual([1, 2]);
    expect(M.patchNotes.BASELINE_CHANGED_NOTE).toBe('file changed since this patch was built — Apply will skip it');
    M.chat.useChatStore.setState({
      messages: [
        { id: 'n', role: 'assistant', content: '', card: { kind: 'patch', data: { patch, state: 'pending' } } },
      ],
    });
    M.runState.registerRestoredCards(messages());
    await M.loop.onApplyPatch('n');
    expect(lastCard('apply_result').card.data.failed.map((f) => f.error)).toEqual([
      'file changed since this patch was built: src/a.ts',
      'file changed since this patch was built: src/gone.ts',
    ]);
  });
});
