// The Genesis modal with the real run: the real vendor adapters and pacer against the loopback fake
// provider, and the files written through the real host.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { StrictMode } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeProvider, type FakeProvider, type RoleAnswer } from '../../test/fake-provider/server.mjs';
import { KEY_A, KEY_O } from '../ai/testing';
import { startRealHost, type RealHost } from '../test/realHost';
import { TEXT_CUT } from '../ui/textCut';
import { GENESIS_ROLES, rolesOfStage, type GenesisRole } from './roles';
import { GENESIS_FIXTURE, MASTER_PROMPT } from './testFixtures';

let fake: FakeProvider;
let host: RealHost;
let M: {
  GenesisModal: typeof import('./GenesisModal').GenesisModal;
  useGenesisStore: typeof import('./useGenesisStore').useGenesisStore;
  previewServices: typeof import('./GenesisPreviewView').previewServices;
  useWorkspaceStore: typeof import('../workspace/useWorkspaceStore').useWorkspaceStore;
  useToastStore: typeof import('../ui/useToastStore').useToastStore;
};

beforeAll(async () => {
  fake = await startFakeProvider();
  host = await startRealHost({ files: { 'README.md': '# shop\n' } });
  vi.resetModules();
  // Loaded after the host's bridge is in place, as the page loads them.
  const [
    { GenesisModal },
    { useGenesisStore },
    { previewServices },
    { useWorkspaceStore },
    { useToastStore },
    registry,
    routing,
    a,
    o,
  ] = await Promise.all([
    import('./GenesisModal'),
    import('./useGenesisStore'),
    import('./GenesisPreviewView'),
    import('../workspace/useWorkspaceStore'),
    import('../ui/useToastStore'),
    import('../ai/providerRegistry'),
    import('../ai/routing'),
    import('../ai/anthropicProvider'),
    import('../ai/openaiProvider'),
  ]);
  registry.providerRegistry.register(new a.AnthropicProvider(KEY_A, { baseURL: fake.anthropicBaseURL }));
  registry.providerRegistry.register(new o.OpenAIProvider(KEY_O, { baseURL: fake.openaiBaseURL }));
  routing.connectRoutingSources({
    user: () => ({
      apiKeys: { anthropic: null, openai: null },
      models: { anthropic: 'claude-test', openai: 'gpt-test' },
      agentRouting: {},
    }),
  });
  M = { GenesisModal, useGenesisStore, previewServices, useWorkspaceStore, useToastStore };
});
afterAll(async () => {
  await host.stop();
  await fake.close();
});
beforeEach(() => {
  fake.reset();
  M.useToastStore.setState({ toasts: [] });
  M.useWorkspaceStore.setState({ root: host.root });
  M.useGenesisStore.setState({
    status: 'closed',
    masterPrompt: '',
    genesis: '',
    backlog: null,
    blueprint: '',
    pipelineError: null,
  });
  rmSync(join(host.root, '.velmar'), { recursive: true, force: true });
});
afterEach(() => vi.restoreAllMocks());

const key = (role: GenesisRole) => `genesis:${role}`;
const SHORT = Object.fromEntries(GENESIS_ROLES.map((r) => [r, GENESIS_FIXTURE[r].split('\n')[0]])) as Record<
  GenesisRole,
  string
>;
const script = (
  overrides: Partial<Record<GenesisRole, RoleAnswer>> = {},
  texts: Partial<Record<GenesisRole, string>> = SHORT,
) =>
  fake.scriptRoles(
    Object.fromEntries(GENESIS_ROLES.map((r) => [key(r), overrides[r] ?? { text: texts[r] ?? SHORT[r], chunk: 40 }])),
  );
const status = () => M.useGenesisStore.getState().status;
const until = (test: () => boolean, ms = 10_000) => waitFor(() => expect(test()).toBe(true), { timeout: ms });
const pause = (ms: number) => act(() => new Promise<void>((r) => setTimeout(r, ms)));

function openAndStart(strict = false, prompt = MASTER_PROMPT) {
  const view = render(
    strict ? (
      <StrictMode>
        <M.GenesisModal />
      </StrictMode>
    ) : (
      <M.GenesisModal />
    ),
  );
  act(() => M.useGenesisStore.getState().open());
  fireEvent.change(screen.getByLabelText('Master prompt'), { target: { value: prompt } });
  fireEvent.click(screen.getByRole('button', { name: 'Start Genesis pipeline →' }));
  return view;
}

describe('the input view', () => {
  it.each([
    { text: '', counter: 'Empty', hint: false, ready: false },
    { text: '   \n ', counter: 'Empty', hint: false, ready: false },
    { text: 'word', counter: '1 word · ~1-min read for the agents', hint: true, ready: false },
    { text: `  ${'y'.repeat(199)}  `, counter: '1 word · ~1-min read for the agents', hint: true, ready: false },
    {
      text: Array(251).fill('ab').join(' '),
      counter: '251 words · ~2-min read for the agents',
      hint: false,
      ready: true,
    },
    {
      text: Array(600).fill('w').join('\n'),
      counter: '600 words · ~3-min read for the agents',
      hint: false,
      ready: true,
    },
  ])('$counter, hint $hint, ready $ready', ({ text, counter, hint, ready }) => {
    render(<M.GenesisModal />);
    act(() => M.useGenesisStore.getState().open());
    const area = screen.getByLabelText('Master prompt');
    expect(area).toHaveFocus();
    fireEvent.change(area, { target: { value: text } });
    expect(screen.getByTestId('genesis-word-count')).toHaveTextContent(counter);
    expect(screen.queryByText('Need at least 200 characters to run') !== null).toBe(hint);
    expect((screen.getByRole('button', { name: 'Start Genesis pipeline →' }) as HTMLButtonElement).disabled).toBe(
      !ready,
    );
  });

  it('Escape and the backdrop close it outside a run; during a run neither does, and there is no close button', async () => {
    script({ planner: { text: 'held', stallAfter: 1 } });
    render(<M.GenesisModal />);
    act(() => M.useGenesisStore.getState().open());
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(status()).toBe('closed');
    act(() => M.useGenesisStore.getState().open());
    fireEvent.mouseDown(screen.getByTestId('genesis-backdrop'));
    expect(status()).toBe('closed');
    act(() => {
      M.useGenesisStore.getState().open();
      M.useGenesisStore.getState().setMasterPrompt(MASTER_PROMPT);
      M.useGenesisStore.getState().startPipeline();
    });
    await until(() => fake.log().length === 1);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('genesis-backdrop'));
    expect(status()).toBe('running');
    expect(screen.queryByRole('button', { name: 'Close (esc)' })).toBeNull();
    expect(screen.getByTestId('genesis-subtitle')).toHaveTextContent('9 agents reviewing your master prompt');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel run' }));
    await until(() => fake.log()[0].closedAt !== undefined);
  });
});

describe('the run in the modal', () => {
  it('a development double mount sends exactly nine requests, and the run ends in the preview', async () => {
    script();
    openAndStart(true);
    await until(() => status() === 'preview', 20_000);
    expect(
      fake
        .log()
        .map((e) => e.role)
        .sort(),
    ).toEqual(GENESIS_ROLES.map(key).sort());
    expect(screen.getByTestId('genesis-subtitle')).toHaveTextContent('Review the synthesized foundation');
  });

  it('the rows: queued, working, done with its time, failed with the message; the progress counts both', async () => {
    script({
      planner: { text: 'x\n'.repeat(20) + 'tail', chunk: 200 },
      security: { status: 500, message: 'nope' },
      qa: { text: 'q', stallAfter: 1 },
    });
    openAndStart();
    await until(
      () =>
        M.useGenesisStore.getState().agents.security.status === 'error' &&
        M.useGenesisStore.getState().agents.auditor.status === 'done' &&
        M.useGenesisStore.getState().agents.verifier.status === 'done',
    );
    const row = (r: GenesisRole) => screen.getByTestId(`genesis-row-${r}`);
    expect(row('planner')).toHaveTextContent(/Planner\d+\.\ds · done/);
    expect(row('security')).toHaveTextContent('Securityfailed500 nope');
    expect(row('qa')).toHaveTextContent('working');
    expect(row('debugger')).toHaveTextContent('Debuggerqueued');
    // Finished: the first 600 characters; the planner's 44 all fit.
    expect(screen.getByTestId('genesis-output-planner').textContent).toBe('x\n'.repeat(20) + 'tail');
    expect(screen.getByText('67% complete')).toBeInTheDocument();
    expect(screen.getByText('5 / 9 agents done')).toBeInTheDocument();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel run' }));
  });

  interface CancelCase {
    name: string;
    answers: Partial<Record<GenesisRole, RoleAnswer>>;
    /** The moment at which the user cancels. */
    when: () => boolean;
    closed: GenesisRole[];
    notRequested: GenesisRole[];
  }
  const stall: RoleAnswer = { text: 'partial answer', chunk: 2, stallAfter: 2 };
  it.each<CancelCase>([
    {
      name: 'during a stalled stage 2',
      answers: Object.fromEntries(rolesOfStage(2).map((r) => [r, stall])),
      when: () => fake.log().length === 7,
      closed: rolesOfStage(2),
      notRequested: ['debugger', 'explainer'],
    },
    {
      name: "during the explainer's stream",
      answers: { explainer: stall },
      when: () => fake.log().length === 9,
      closed: ['explainer'],
      notRequested: [],
    },
    {
      name: "while only the explainer's pacing remains",
      answers: { explainer: { text: 'e'.repeat(3000), chunk: 3000 } },
      when: () =>
        fake.log().length === 9 &&
        fake.log()[8].closedAt !== undefined &&
        M.useGenesisStore.getState().agents.explainer.output.length > 0,
      closed: [],
      notRequested: [],
    },
  ])(
    'cancel $name: the modal closes and stays closed, the server saw the connections close',
    async ({ answers, when, closed, notRequested }) => {
      script(answers);
      openAndStart();
      await until(when);
      const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
      fireEvent.click(screen.getByRole('button', { name: 'Cancel run' }));
      expect(confirm).toHaveBeenCalledWith(
        'Cancel the Genesis run? Any agents in flight will stop and partial work will be lost.',
      );
      expect(status()).toBe('closed');
      await until(() => fake.log().every((e) => e.closedAt !== undefined));
      expect(
        fake
          .log()
          .filter((e) => e.aborted)
          .map((e) => e.role)
          .sort(),
      ).toEqual(closed.map(key).sort());
      await pause(300);
      expect(status()).toBe('closed');
      expect(M.useGenesisStore.getState().genesis).toBe('');
      expect(M.useGenesisStore.getState().masterPrompt).toBe(MASTER_PROMPT);
      for (const role of notRequested) expect(fake.log().some((e) => e.role === key(role))).toBe(false);
      expect(screen.queryByRole('dialog')).toBeNull();
    },
  );

  it('declining the confirm keeps the run going', async () => {
    script({ planner: stall });
    openAndStart();
    await until(() => fake.log().length === 1);
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel run' }));
    await pause(100);
    expect(status()).toBe('running');
    expect(fake.log()[0].closedAt).toBeUndefined();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel run' }));
    await until(() => fake.log()[0].closedAt !== undefined);
  });

  it('cancel, then a restart within a second: no old text in the new rows', async () => {
    // Trickled, so the pacer starts showing it before the stream stalls.
    fake.scriptRoles({ [key('planner')]: { text: 'OLD-'.repeat(200), chunk: 8, delayMs: 15, stallAfter: 80 } });
    openAndStart();
    await until(() => M.useGenesisStore.getState().agents.planner.output.includes('OLD-'), 5000);
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel run' }));
    fake.reset();
    script();
    const seen: string[] = [];
    const oldRun = M.useGenesisStore.getState().runId;
    // Every state of the new run, from its first: the old run's rows stay in the store until it starts.
    const unsubscribe = M.useGenesisStore.subscribe((s) => {
      if (s.runId !== oldRun) seen.push(...Object.values(s.agents).map((a) => a.output));
    });
    act(() => M.useGenesisStore.getState().open());
    fireEvent.click(screen.getByRole('button', { name: 'Start Genesis pipeline →' }));
    await until(() => status() === 'preview', 20_000);
    unsubscribe();
    expect(seen.some((t) => t.includes('OLD'))).toBe(false);
    expect(M.useGenesisStore.getState().agents.planner.output).toBe(SHORT.planner);
  });

  it('a stage-1 failure shows the error view; Retry runs all nine again', async () => {
    script({ reviewer: { status: 500, message: 'boom' } });
    openAndStart();
    await until(() => status() === 'error');
    expect(screen.getByText('Genesis pipeline failed')).toBeInTheDocument();
    expect(screen.getByTestId('genesis-pipeline-error')).toHaveTextContent('Stage 1 failed at reviewer: 500 boom');
    fake.reset();
    script();
    fireEvent.click(screen.getByRole('button', { name: 'Retry pipeline' }));
    await until(() => status() === 'preview', 20_000);
    expect(fake.log()).toHaveLength(9);
  });
});

describe('model output is never markup', () => {
  const PAYLOADS = [
    '<script>window.__pwned = 1</script>',
    '<img src=x onerror="window.__pwned = 2">',
    '</textarea><b>bold</b>',
    '[x](javascript:window.__pwned=3)',
    '**<b>x</b>**',
    '*'.repeat(300),
    '`'.repeat(200),
    'lone \uD800 and \uDC00 surrogates',
    '\u202Ereversed',
  ];
  const HOSTILE = PAYLOADS.join('\n');

  it('role outputs in the run rows and in every preview document are text only, and no script runs', async () => {
    const hostile = {
      planner: `${SHORT.planner}\n${HOSTILE}`,
      implementer: `${SHORT.implementer}\n${HOSTILE}`,
      explainer: `${HOSTILE}\n${SHORT.explainer}`,
    };
    script({}, hostile);
    openAndStart();
    await until(() => M.useGenesisStore.getState().agents.implementer.output.includes('<script>'), 20_000);
    const dialog = screen.getByRole('dialog');
    const rows = ['planner', 'implementer'].map((r) => screen.getByTestId(`genesis-output-${r}`));
    for (const pre of rows) expect(pre.children).toHaveLength(0);
    // Both over 600 characters: the finished planner shows its head, the running implementer its last 12 lines.
    expect(hostile.planner.length).toBeGreaterThan(600);
    expect(rows[0].textContent).toBe(`${hostile.planner.slice(0, 600)}…`);
    // The running row may be a tick behind the store: a run of at most 12 lines of its output.
    expect(rows[1].textContent!.split('\n').length).toBeLessThanOrEqual(12);
    expect(M.useGenesisStore.getState().agents.implementer.output).toContain(rows[1].textContent);
    expect(dialog.querySelectorAll('script, img, a, b')).toHaveLength(0);
    await until(() => status() === 'preview', 30_000);
    const state = M.useGenesisStore.getState();
    for (const [tab, text] of [
      ['genesis.md', state.genesis],
      ['backlog.json', JSON.stringify(state.backlog, null, 2)],
      ['blueprint.md', state.blueprint],
    ] as const) {
      fireEvent.click(screen.getByRole('tab', { name: tab }));
      const doc = screen.getByTestId('genesis-document');
      expect(doc.children).toHaveLength(0);
      expect(doc.textContent).toBe(text);
    }
    expect(state.genesis).toContain(HOSTILE);
    expect(state.blueprint).toContain(HOSTILE);
    fireEvent.click(screen.getByRole('tab', { name: 'genesis.md' }));
    fireEvent.click(screen.getByRole('button', { name: 'Edit before saving' }));
    const area = screen.getByLabelText('genesis.md') as HTMLTextAreaElement;
    expect(area.value).toBe(state.genesis);
    expect(area.children).toHaveLength(0);
    expect(screen.getByRole('dialog').querySelectorAll('script, img, a, b')).toHaveLength(0);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('a 1 MB line: a running row shows its last 2,000 characters, the preview its cut and all of it after Show all, as text only', async () => {
    const line = `${HOSTILE.replace(/\n/g, ' ')} ${'z'.repeat(1_000_000)}`;
    render(<M.GenesisModal />);
    act(() => {
      M.useGenesisStore.getState().startPipeline();
      M.useGenesisStore.setState((s) => ({
        agents: { ...s.agents, qa: { status: 'running', output: `a\n${line}`, startedAt: Date.now() } },
      }));
    });
    const row = screen.getByTestId('genesis-output-qa');
    expect(row.childNodes).toHaveLength(1);
    expect(row.textContent).toBe(line.slice(-2000));
    act(() =>
      M.useGenesisStore.setState((s) => ({
        agents: { ...s.agents, qa: { ...s.agents.qa, output: `a\nb\n${HOSTILE}` } },
      })),
    );
    expect(row.textContent).toBe(`a\nb\n${HOSTILE}`.split('\n').slice(-12).join('\n'));
    act(() => M.useGenesisStore.getState().close());
    act(() =>
      M.useGenesisStore.setState({
        status: 'preview',
        genesis: line,
        blueprint: line,
        backlog: { version: 1, generatedAt: 'x', epics: [line] },
      }),
    );
    const doc = screen.getByTestId('genesis-document');
    expect(doc.textContent).toBe(line.slice(0, TEXT_CUT));
    expect(screen.getByTestId('genesis-document-cut')).toHaveAttribute('data-full-length', String(line.length));
    fireEvent.click(screen.getByRole('button', { name: 'Show all' }));
    await waitFor(() => expect(doc.textContent).toBe(line), { timeout: 20_000 });
    // Every block is one text node in a plain box.
    expect(
      [...doc.children].every(
        (el) => el.tagName === 'DIV' && el.childNodes.length === 1 && el.firstChild!.nodeType === Node.TEXT_NODE,
      ),
    ).toBe(true);
    expect(screen.getByRole('dialog').querySelectorAll('script, img, a, b')).toHaveLength(0);
  });
});

describe('saving', () => {
  const preview = () => {
    act(() => {
      M.useGenesisStore.setState({
        status: 'preview',
        genesis: '# Genesis\nbody\n',
        backlog: { version: 1, generatedAt: '2026-12-16T10:00:00.000Z', epics: [{ id: 'E1' }] },
        blueprint: '# Blueprint\n',
      });
    });
  };

  it('writes the three files, then shows the saved strip; Done closes and opening shows the preview again', async () => {
    render(<M.GenesisModal />);
    preview();
    fireEvent.click(screen.getByRole('button', { name: 'Save all 3 artifacts to .velmar/' }));
    await until(() => status() === 'saved');
    expect(readFileSync(join(host.root, '.velmar/genesis.md'), 'utf8')).toBe('# Genesis\nbody\n');
    expect(readFileSync(join(host.root, '.velmar/backlog.json'), 'utf8')).toBe(
      JSON.stringify({ version: 1, generatedAt: '2026-12-16T10:00:00.000Z', epics: [{ id: 'E1' }] }, null, 2),
    );
    expect(readFileSync(join(host.root, '.velmar/blueprint.md'), 'utf8')).toBe('# Blueprint\n');
    expect(M.useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body])).toEqual([
      ['ok', 'Genesis saved', 'Wrote .velmar/genesis.md, .velmar/backlog.json, and .velmar/blueprint.md.'],
    ]);
    expect(screen.getByTestId('genesis-saved')).toHaveTextContent(
      '✓ Saved. .velmar/genesis.md · .velmar/backlog.json · .velmar/blueprint.md are now in your workspace. Every /plan and /fix will read these as priority context.',
    );
    expect(screen.getByTestId('genesis-subtitle')).toHaveTextContent('Saved to .velmar/genesis.md');
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(status()).toBe('closed');
    act(() => M.useGenesisStore.getState().open());
    expect(status()).toBe('preview');
    expect(screen.getByRole('button', { name: 'Save all 3 artifacts to .velmar/' })).toBeEnabled();
  });

  it('a .velmar linked outside the workspace: "Save failed" with the host\'s text, nothing written outside, and a save again works', async () => {
    const outside = join(host.base, 'outside');
    mkdirSync(outside, { recursive: true });
    symlinkSync(outside, join(host.root, '.velmar'));
    render(<M.GenesisModal />);
    preview();
    fireEvent.click(screen.getByRole('button', { name: 'Save all 3 artifacts to .velmar/' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Save failed');
    expect(alert).toHaveTextContent(/Couldn't write Genesis artifacts to disk: .*escapes workspace/);
    expect(readdirSync(outside)).toEqual([]);
    expect(status()).toBe('preview');
    rmSync(join(host.root, '.velmar'));
    fireEvent.click(screen.getByRole('button', { name: 'Save all 3 artifacts to .velmar/' }));
    await until(() => status() === 'saved');
    expect(existsSync(join(host.root, '.velmar/genesis.md'))).toBe(true);
  });

  it('no workspace: the notice, then "Open a folder…" opens the chosen one and saves there 50 ms later', async () => {
    M.useWorkspaceStore.setState({ root: null });
    const second = join(host.base, 'second');
    mkdirSync(second, { recursive: true });
    const pick = vi.spyOn(M.previewServices, 'pickFolder').mockResolvedValue(second);
    render(<M.GenesisModal />);
    preview();
    fireEvent.click(screen.getByRole('button', { name: 'Save all 3 artifacts to .velmar/' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('No workspace open');
    expect(alert).toHaveTextContent('pick a folder to save into.');
    fireEvent.click(screen.getByRole('button', { name: 'Open a folder…' }));
    await until(() => status() === 'saved');
    expect(pick).toHaveBeenCalledTimes(1);
    expect(readFileSync(join(second, '.velmar/genesis.md'), 'utf8')).toBe('# Genesis\nbody\n');
    // Back to the first workspace for the tests after this one.
    await M.useWorkspaceStore.getState().openFolder(host.root);
  });

  it('a failing picker says so; a blank genesis.md cannot be saved', async () => {
    M.useWorkspaceStore.setState({ root: null });
    vi.spyOn(M.previewServices, 'pickFolder').mockRejectedValue('dialog unavailable');
    render(<M.GenesisModal />);
    preview();
    fireEvent.click(screen.getByRole('button', { name: 'Save all 3 artifacts to .velmar/' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Open a folder…' }));
    await waitFor(() =>
      expect(screen.getByRole('alert')).toHaveTextContent("Couldn't open folder picker: dialog unavailable"),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Edit before saving' }));
    fireEvent.change(screen.getByLabelText('genesis.md'), { target: { value: '  \n' } });
    expect(screen.getByRole('button', { name: 'Save all 3 artifacts to .velmar/' })).toBeDisabled();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    fireEvent.click(screen.getByRole('button', { name: 'Start over' }));
    expect(M.useGenesisStore.getState()).toMatchObject({ status: 'input', masterPrompt: '', genesis: '' });
  });
});
