// The dispatch, with no workspace and no provider: every command answers with its own card, so the
// card tells which flow the input reached.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { providerRegistry } from '../ai/providerRegistry';
import { featureActions, featureStores } from '../workbench/features';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import type { ChatMessage } from './chatTypes';
import { MIGRATE_USAGE, WEB_USAGE } from './flows/planFlows';
import { coachMode, sendChatInput } from './sendChatInput';
import { useAgentRunStore } from './useAgentRunStore';
import { useChatStore } from './useChatStore';

const SCOPES = 'local-only, single-user, prototype, side-project, production, saas, library';

const shown = (m: ChatMessage) =>
  m.card?.kind === 'status'
    ? `[${m.card.data.tone}] ${m.card.data.text}`
    : m.card
      ? `<${m.card.kind}>`
      : `${m.role}(${m.model ?? ''}): ${m.content}`;

const saved = { ...featureActions };
beforeEach(() => {
  useChatStore.getState().reset();
  useAgentRunStore.getState().reset();
  useWorkspaceStore.setState({ root: null });
  providerRegistry.providers.clear();
});
afterEach(() => {
  for (const key of Object.keys(featureActions)) delete (featureActions as Record<string, unknown>)[key];
  Object.assign(featureActions, saved);
  delete featureStores.preview;
});

async function send(input: string) {
  const clear = vi.fn();
  const taken = await sendChatInput(input, clear);
  return { taken, cleared: clear.mock.calls.length, shown: useChatStore.getState().messages.map(shown) };
}

describe('sendChatInput with no workspace', () => {
  it.each([
    ['/plan', '[info] usage: /plan <what you want changed>'],
    ['  /plan   ', '[info] usage: /plan <what you want changed>'],
    ['/plan add a button', '[danger] ⚠ Open a folder first — the orchestrator needs a workspace.'],
    ['/migrate', `[info] ${MIGRATE_USAGE}`],
    ['/migrate Jest to Vitest', '[danger] Open a folder first — /migrate scans the whole codebase.'],
    ['/audit', '[info] usage: /audit <what to audit> — runs a read-only audit + reviewer verification'],
    ['/audit the parser', '[danger] ⚠ Open a folder first — the auditor needs a workspace.'],
    ['/explain', '[danger] ⚠ Open a folder first — /explain reads from a workspace.'],
    ['/explain the router', '[danger] ⚠ Open a folder first — /explain reads from a workspace.'],
    [
      '/fix',
      '[info] usage: /fix <what to change> — surgical edit (no Security/QA pass, no multi-step). For features use /plan; for in-editor selection edits use the Composer (Ctrl+K).',
    ],
    ['/fix the typo', '[danger] ⚠ Open a folder first — /fix needs a workspace to edit.'],
    [
      '/uat',
      '[info] usage: /uat <what to verify> — runs a smoke check against the live preview. v0.9.6 generates a generic "page renders, no console errors" story; future versions derive specific steps from the description.',
    ],
    [
      '/uat the login page',
      '[danger] ⚠ No dev server running. Start your project in the Preview panel first, then re-run /uat.',
    ],
    ['/remember', '[info] usage: /remember <fact to add to project memory>'],
    ['/remember    ', '[info] usage: /remember <fact to add to project memory>'],
    ['/remember we ship on Fridays', '[danger] ⚠ open a folder first — memory lives in .velmar/MEMORY.md'],
    ['/scope', `[info] usage: /scope <kind> — one of: ${SCOPES}`],
    ['/scope enterprise', `[info] usage: /scope <kind> — one of: ${SCOPES}`],
    ['/scope SaaS', '[danger] ⚠ open a folder first — scope lives in .velmar/MEMORY.md'],
    ['/analyze', '[danger] open a folder first — /analyze runs against the current workspace'],
    ['@web ; summarise it', `[info] ${WEB_USAGE}`],
  ])('%j → %s', async (input, card) => {
    const r = await send(input);
    expect(r).toEqual({ taken: true, cleared: 1, shown: [`user(): ${input.trim()}`, card] });
  });

  it.each([['/planx a button'], ['/standards please'], ['/unknown'], ['@web'], ['hello there']])(
    '%j is plain chat, which says that no provider is configured',
    async (input) => {
      const r = await send(input);
      expect(r.shown).toEqual([
        `user(): ${input}`,
        'assistant(—): ⚠ no AI providers are configured\n\nAdd an Anthropic or OpenAI key in Settings → API Keys to start chatting.',
      ]);
      const answer = useChatStore.getState().messages[1];
      expect(answer).toMatchObject({ provider: 'anthropic', model: '—' });
      expect('streamingAgent' in answer).toBe(false);
      expect(useChatStore.getState().streaming).toBe(false);
    },
  );

  it.each([[''], ['   \n\t']])('a blank input %j sends nothing and keeps the input', async (input) => {
    expect(await send(input)).toEqual({ taken: false, cleared: 0, shown: [] });
  });

  it('nothing is sent while an answer streams', async () => {
    useChatStore.getState().beginAssistant('openai', 'gpt');
    const r = await send('/plan x');
    expect(r.taken).toBe(false);
    expect(r.cleared).toBe(0);
    expect(r.shown).toEqual(['assistant(gpt): ']);
  });
});

describe('commands served by features that may be missing', () => {
  it.each([
    [
      '/brainstorm',
      'openBrainstorm',
      'Opened Brainstorm. Answer ten questions and Velmar writes a Blueprint that every later /plan and /fix reads as context.',
    ],
    [
      '/brainstorm now',
      'openBrainstorm',
      '/brainstorm takes no arguments — the modal will walk you through the questions. Opened it for you.',
    ],
    [
      '/brainstorming',
      'openBrainstorm',
      '/brainstorm takes no arguments — the modal will walk you through the questions. Opened it for you.',
    ],
    [
      '/genesis',
      'openGenesis',
      'Opened Genesis. Paste your master prompt — 9 agents will review it in 3 stages and produce .velmar/genesis.md + backlog.json + blueprint.md. Takes 3-5 min.',
    ],
    [
      '/genesis build me a CRM',
      'openGenesis',
      '/genesis takes no chat arguments — the modal accepts your master prompt. Opened it for you.',
    ],
  ] as const)('%j opens its modal and says so', async (input, action, text) => {
    const open = vi.fn();
    featureActions[action] = open;
    expect((await send(input)).shown).toEqual([`user(): ${input}`, `[info] ${text}`]);
    expect(open).toHaveBeenCalledOnce();
  });

  it.each([
    ['/brainstorm', '/brainstorm'],
    ['/genesis x', '/genesis'],
    ['/standards', '/standards'],
  ])('%j without its feature says it is not installed', async (input, command) => {
    expect((await send(input)).shown[1]).toBe(
      `[danger] ${command} is not available in this build — the feature that serves it is not installed.`,
    );
  });

  it.each([
    [
      { kind: 'created', path: '/w/.velmar/standards.md' },
      [
        "[ok] Created starter .velmar/standards.md and opened it for editing. Replace the example rules with your team's actual conventions — every agent reads this file on every run, so changes take effect immediately.",
      ],
    ],
    [
      { kind: 'exists', path: '/w/.velmar/standards.md' },
      ['[info] Opened .velmar/standards.md. Every agent already follows these conventions.'],
    ],
    [{ kind: 'error', path: '', reason: 'disk full' }, ["[danger] Couldn't open standards file: disk full"]],
  ] as const)('/standards answers %j', async (result, cards) => {
    featureActions.ensureStandardsFile = async () => ({ ...result });
    expect((await send('/standards')).shown.slice(1)).toEqual(cards);
  });

  it('/standards reports a thrown failure', async () => {
    featureActions.ensureStandardsFile = async () => {
      throw new Error('EACCES');
    };
    expect((await send('/standards')).shown[1]).toBe('[danger] Standards command failed: EACCES');
  });

  it('/uat with a dev server but no acceptance runner reports the runner missing', async () => {
    featureStores.preview = {
      getState: () => ({ running: true, url: 'http://127.0.0.1:5173/' }),
      subscribe: () => () => {},
    };
    expect((await send('/uat home')).shown[1]).toBe(
      '[danger] UAT runner failed: /uat is not available in this build — the feature that serves it is not installed.',
    );
  });

  it('/uat runs a manual smoke story and puts the result on its card', async () => {
    featureStores.preview = {
      getState: () => ({ running: true, url: 'http://127.0.0.1:5173/' }),
      subscribe: () => () => {},
    };
    featureActions.buildManualStory = (title, goal) => ({ title, goal, steps: [], tags: [] });
    const runUatStory = vi.fn(async () => ({ verdict: 'pass', step_results: [] }));
    featureActions.runUatStory = runUatStory;
    const r = await send('/uat  the home page ');
    expect(r.shown).toEqual(['user(): /uat  the home page', '<uat>', '[info] running UAT · the home page']);
    const story = {
      title: 'the home page',
      goal: 'the home page',
      steps: [
        { kind: 'clear_state' },
        { kind: 'navigate', url: '/' },
        { kind: 'wait_for', selector: 'body', timeout_ms: 10_000 },
        { kind: 'screenshot' },
      ],
      tags: ['manual', '/uat'],
    };
    expect(runUatStory).toHaveBeenCalledWith({ story, devUrl: 'http://127.0.0.1:5173/' });
    expect(useChatStore.getState().messages[1].card).toEqual({
      kind: 'uat',
      data: { story, result: { verdict: 'pass', step_results: [] } },
    });
  });

  it('/analyze with a workspace starts the first-steps flow forced, without waiting for it', async () => {
    useWorkspaceStore.setState({ root: '/w' });
    let finish = () => {};
    const firstSteps = vi.fn(() => new Promise<void>((done) => (finish = done)));
    featureActions.runFirstSteps = firstSteps;
    const r = await send('/analyze');
    await Promise.resolve();
    expect(firstSteps).toHaveBeenCalledWith('/w', { force: true });
    expect(r.shown).toEqual(['user(): /analyze']);
    finish();
  });
});

describe('coachMode', () => {
  it.each([
    ['  /fix the bug', 'fix'],
    ['/audit', 'audit'],
    ['/uat x', 'uat'],
    ['/plan x', 'plan'],
    ['hello', 'plan'],
  ] as const)('%j → %s', (text, mode) => {
    expect(coachMode(text)).toBe(mode);
  });
});
