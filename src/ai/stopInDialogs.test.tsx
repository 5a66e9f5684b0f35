// Stop and the stall limit in the three dialogs that run agents of their own — the Composer,
// Genesis and Brainstorm — with the real dialogs, adapters and pacer against the loopback fake,
// whose streams here send one delta and then only the vendors' keep-alives.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeProvider, type FakeProvider, type RoleAnswer } from '../../test/fake-provider/server.mjs';
import { BrainstormModal } from '../brainstorm/BrainstormModal';
import { useBrainstormStore } from '../brainstorm/useBrainstormStore';
import { ComposerDialog } from '../composer/ComposerDialog';
import { useComposerStore } from '../composer/useComposerStore';
import { GenesisModal } from '../genesis/GenesisModal';
import { GENESIS_ROLES } from '../genesis/roles';
import { MASTER_PROMPT } from '../genesis/testFixtures';
import { useGenesisStore } from '../genesis/useGenesisStore';
import { useToastStore } from '../ui/useToastStore';
import { AnthropicProvider } from './anthropicProvider';
import { OpenAIProvider } from './openaiProvider';
import { providerRegistry } from './providerRegistry';
import { connectRoutingSources } from './routing';
import { setStreamStallMs } from './streamWatch';
import { KEY_A, KEY_O } from './testing';

let fake: FakeProvider;
beforeAll(async () => {
  fake = await startFakeProvider();
  connectRoutingSources({
    user: () => ({
      apiKeys: { anthropic: null, openai: null },
      models: { anthropic: 'claude-test', openai: 'gpt-test' },
      agentRouting: {},
    }),
  });
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.reset();
  providerRegistry.register(new AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }));
  providerRegistry.register(new OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL }));
  useToastStore.setState({ toasts: [] });
  useComposerStore.getState().close();
  useGenesisStore.setState({
    status: 'closed',
    masterPrompt: '',
    genesis: '',
    backlog: null,
    blueprint: '',
    pipelineError: null,
  });
  useBrainstormStore.setState({ status: 'closed', idx: 0, answers: {}, blueprint: '', error: null });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  setStreamStallMs();
  vi.restoreAllMocks();
});

const PINGING: RoleAnswer = { text: 'the start of an answer that never ends', chunk: 8, pingAfter: 1, pingMs: 50 };
const STALLED = 'the model sent no content for 1 s — the stream was ended';
const toasts = () => useToastStore.getState().toasts.map(({ title, body }) => ({ title, body }));
const now = () => performance.timeOrigin + performance.now();

/** Waits for the one never-ending request, stops with `stop`, and checks that the server saw it close at once. */
async function stopDuring(role: string, stop: () => void): Promise<void> {
  await waitFor(() => expect(fake.requests.some((r) => r.role === role && (r.keepAlives ?? 0) >= 2)).toBe(true), {
    timeout: 15_000,
  });
  const at = now();
  act(() => stop());
  const request = fake.requests.find((r) => r.role === role)!;
  await waitFor(() => expect(request.closedAt).toBeDefined(), { timeout: 2000 });
  expect(request.aborted).toBe(true);
  expect(request.closedAt! - at).toBeLessThan(1000);
  // Time for a late failure to show, should one come.
  await act(() => new Promise<void>((r) => setTimeout(r, 300)));
}

function startComposer() {
  render(<ComposerDialog />);
  act(() =>
    useComposerStore
      .getState()
      .open({ kind: 'selection', path: '/nowhere/a.ts', text: 'const a = 1;', startLine: 1, endLine: 1 }),
  );
  act(() => useComposerStore.getState().setIntent('rename a to b'));
  fireEvent.click(screen.getByRole('button', { name: /Fast mode/ }));
}

function startGenesis() {
  render(<GenesisModal />);
  act(() => useGenesisStore.getState().open());
  fireEvent.change(screen.getByLabelText('Master prompt'), { target: { value: MASTER_PROMPT } });
  fireEvent.click(screen.getByRole('button', { name: 'Start Genesis pipeline →' }));
}

function startBrainstorm() {
  render(<BrainstormModal />);
  act(() => useBrainstormStore.getState().open());
  act(() => useBrainstormStore.getState().goTo(9));
  act(() => useBrainstormStore.getState().next());
}

const STOPPED = (what: string) => [
  { title: 'Stopped', body: `${what} was stopped before it finished; nothing was changed.` },
];

describe('Stop', () => {
  it('closing the Composer while the implementer streams says "Stopped" once, and no error', async () => {
    fake.scriptRoles({
      planner: { text: JSON.stringify({ goal: 'g', steps: [{ id: 's', title: 't', detail: 'd', files: [] }] }) },
      implementer: PINGING,
    });
    startComposer();
    await stopDuring('implementer', () => fireEvent.keyDown(window, { key: 'Escape' }));
    expect(useComposerStore.getState().status).toBe('closed');
    expect(useComposerStore.getState().error).toBeFalsy();
    expect(toasts()).toEqual(STOPPED('The Composer run'));
  });

  it('cancelling Genesis during stage 1 says "Stopped" once; no role is marked failed', async () => {
    fake.scriptRoles({ 'genesis:planner': PINGING });
    startGenesis();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await stopDuring('genesis:planner', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel run' })));
    expect(useGenesisStore.getState()).toMatchObject({ status: 'closed', pipelineError: null });
    expect(GENESIS_ROLES.filter((r) => useGenesisStore.getState().agents[r].status === 'error')).toEqual([]);
    expect(toasts()).toEqual(STOPPED('The Genesis run'));
  });

  it('cancelling the Blueprint says "Stopped" once and shows no error', async () => {
    fake.scriptRoles({ brainstorm: PINGING });
    startBrainstorm();
    await stopDuring('brainstorm', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    expect(useBrainstormStore.getState()).toMatchObject({ status: 'questioning', error: null });
    expect(toasts()).toEqual(STOPPED('The Blueprint'));
  });
});

describe('the stall limit', () => {
  beforeEach(() => setStreamStallMs(1000));

  it("ends the Composer's keep-alive-only planner with the stall message", async () => {
    fake.scriptRoles({ planner: PINGING });
    startComposer();
    await waitFor(() => expect(useComposerStore.getState().status).toBe('error'), { timeout: 10_000 });
    expect(screen.getByTestId('composer-error').textContent).toBe(`Planner failed: ${STALLED}`);
    expect(toasts()).toEqual([]);
  });

  it("ends Genesis's keep-alive-only first role with the stall message", async () => {
    fake.scriptRoles({ 'genesis:planner': PINGING });
    startGenesis();
    await waitFor(() => expect(useGenesisStore.getState().status).toBe('error'), { timeout: 10_000 });
    expect(screen.getByTestId('genesis-pipeline-error').textContent).toBe(`Stage 1 failed at planner: ${STALLED}`);
  });

  it('ends a keep-alive-only Blueprint with the stall message', async () => {
    fake.scriptRoles({ brainstorm: PINGING });
    startBrainstorm();
    await waitFor(() => expect(useBrainstormStore.getState().status).toBe('error'), { timeout: 10_000 });
    expect(useBrainstormStore.getState().error).toBe(STALLED);
    expect(screen.getByRole('alert').textContent).toContain(STALLED);
  });
});
