import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { useSettingsStore } from '../settings/useSettingsStore';
import { fakeBridge } from './fakeBridge';
import type { UatRunResult, UatStory } from './uatTypes';

const bridge = fakeBridge();
vi.mock('../lib/hostCommands', () => ({ insideHost: true, hostCommands: bridge.commands }));

const { UatCard, consoleLabel, uatHeader } = await import('./UatCard');
const { usePreviewStore } = await import('../preview/usePreviewStore');
const { runUatStory } = await import('./runUatStory');

const story: UatStory = {
  title: 'Smoke test · App.tsx',
  goal: 'show the cart',
  tags: ['smoke'],
  steps: [{ kind: 'clear_state' }, { kind: 'click', selector: '#buy' }, { kind: 'screenshot' }],
};

const result = (
  verdict: UatRunResult['verdict'],
  ok: boolean[],
  duration: number | null = 1234,
  consoleLines: UatRunResult['console'] = [],
): UatRunResult => ({
  id: 'r1',
  story,
  verdict,
  duration_ms: duration,
  console: consoleLines,
  step_results: story.steps.map((step, i) =>
    i < ok.length
      ? { step, success: ok[i], ts_ms: 100 + i, ...(ok[i] ? {} : { error: 'no element matches #buy' }) }
      : { step, success: false, ts_ms: 0, error: 'not reached' },
  ),
});

beforeEach(() => {
  useSettingsStore.setState({ agentNicknames: {} } as never);
  usePreviewStore.setState({ url: 'http://localhost:5173/' });
  Object.assign(bridge.state, { port: 4321, token: 't', connects: true, enqueueError: null });
  bridge.state.answer = () => ({ success: true, ts_ms: Date.now() });
});

describe('uatHeader', () => {
  it.each([
    ['ready, plural', null, false, 0, 'UAT · ready · 3 steps'],
    ['running', null, true, 2, 'UAT · running · 2/3 steps'],
    ['pass with duration', result('pass', [true, true, true], 1234), false, 0, 'UAT · pass · 3/3 steps · 1.2s'],
    [
      'whole seconds without decimals',
      result('partial', [true, false, true], 2000),
      false,
      0,
      'UAT · partial · 2/3 steps · 2s',
    ],
    ['no duration', result('fail', [false], null), false, 0, 'UAT · fail · 0/3 steps'],
    ['never connected', result('never_connected', [], null), false, 0, 'UAT · never connected · 0/3 steps'],
  ] as const)('%s', (_n, r, running, done, text) => {
    expect(uatHeader('UAT', story, r, running, done)).toBe(text);
  });
  it('one step is singular', () => {
    expect(uatHeader('QA bot', { ...story, steps: [{ kind: 'screenshot' }] }, null, false, 0)).toBe(
      'QA bot · ready · 1 step',
    );
  });
});

describe('consoleLabel', () => {
  it.each([
    [[{ level: 'log' }], 'console · 1 entry'],
    [
      [{ level: 'error' }, { level: 'warn' }, { level: 'warn' }, { level: 'info' }],
      'console · 4 entries · 1 err · 2 warn',
    ],
    [[{ level: 'warn' }, { level: 'log' }], 'console · 2 entries · 1 warn'],
  ])('%j', (entries, text) => {
    expect(consoleLabel(entries)).toBe(text);
  });
});

describe('UatCard', () => {
  it('shows the plan before a run and runs it against the preview URL', async () => {
    const onResult = vi.fn();
    render(<UatCard data={{ story, result: null }} onResult={onResult} />);
    expect(screen.getByTestId('card-header')).toHaveTextContent('UAT · ready · 3 steps');
    expect(screen.getByText('plan')).toBeInTheDocument();
    expect(screen.getByText('“show the cart”')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Run UAT' }));
    expect(await screen.findByText('Running against your dev server…')).toBeInTheDocument();
    await waitFor(() => expect(onResult).toHaveBeenCalled(), { timeout: 5000 });
    expect(onResult.mock.calls[0][0].verdict).toBe('pass');
    expect(screen.getByTestId('card-header')).toHaveTextContent(/^UAT · pass · 3\/3 steps/);
    expect(screen.getByRole('button', { name: 'Re-run' })).toBeInTheDocument();
  });

  it('shows the runner error in its box', async () => {
    usePreviewStore.setState({ url: null });
    render(<UatCard data={{ story, result: null }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Run UAT' }));
    expect(await screen.findByTestId('uat-error')).toHaveTextContent(
      'No dev server running. Start your dev server in the Preview panel first, then re-run UAT.',
    );
  });

  it('never connected: the hint names the plugin, Enable Canvas and the nickname', () => {
    useSettingsStore.setState({ agentNicknames: { uat: 'Tess' } } as never);
    render(<UatCard data={{ story, result: result('never_connected', [], null) }} onExplainFailure={() => {}} />);
    expect(screen.getByTestId('uat-never-connected').textContent).toBe(
      'The dev server iframe never beaconed back. Most likely cause: velmar-canvas-vite isn\'t installed in your project. Open Canvas and run "Enable Canvas" first, then re-run Tess.',
    );
    expect(screen.getByTestId('card-header')).toHaveTextContent('Tess · never connected');
  });

  it('a failed result offers Explain failure, replay and details; a pass offers no explanation', () => {
    const explain = vi.fn();
    const view = render(
      <UatCard
        data={{
          story,
          result: result('partial', [true, false], 900, [{ level: 'error', message: 'TypeError: x', ts_ms: 1 }]),
        }}
        onExplainFailure={explain}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Explain failure' }));
    expect(explain).toHaveBeenCalled();
    expect(screen.getAllByRole('button', { name: 'replay from here' }).length).toBe(2);
    fireEvent.click(screen.getAllByRole('button', { name: 'detail' })[0]);
    expect(screen.getByText('no element matches #buy')).toBeInTheDocument();
    expect(screen.getByText('console · 1 entry · 1 err')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'show console' }));
    expect(screen.getByTestId('uat-console')).toHaveTextContent('[error] TypeError: x');
    view.rerender(<UatCard data={{ story, result: result('pass', [true, true, true]) }} onExplainFailure={explain} />);
    expect(screen.queryByRole('button', { name: 'Explain failure' })).toBeNull();
  });

  it('replaying from a step runs the rest behind a clear_state', async () => {
    bridge.state.answer = () => ({ success: true, ts_ms: Date.now() });
    render(<UatCard data={{ story, result: result('partial', [true, false], 900) }} />);
    const before = bridge.state.nextRun;
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'replay from here' })[0]));
    await waitFor(() => expect(bridge.state.runs.get(`run-${before}`)?.finished).toBe(true), { timeout: 5000 });
    expect(bridge.state.runs.get(`run-${before}`)?.taken.map((c) => c.kind)).toEqual([
      'clear_state',
      'click',
      'screenshot',
    ]);
  });

  it("while its owner plays the card's story, the card shows that run and offers no second one", async () => {
    // The page answers the first step only, so the owner's run stays under way until it is aborted.
    bridge.state.answer = (cmd) => (cmd.kind === 'clear_state' ? { success: true, ts_ms: Date.now() } : null);
    const played: UatStory = { ...story, steps: story.steps.map((s) => ({ ...s })) };
    render(<UatCard data={{ story: played, result: null }} />);
    expect(screen.getByRole('button', { name: 'Run UAT' })).toBeInTheDocument();
    const owner = new AbortController();
    const before = bridge.state.nextRun;
    const run = runUatStory({ story: played, devUrl: 'http://localhost:5173/', signal: owner.signal });
    await waitFor(() => expect(screen.getByTestId('card-header')).toHaveTextContent('UAT · running · 1/3 steps'), {
      timeout: 5000,
    });
    expect(screen.queryByRole('button', { name: 'Run UAT' })).toBeNull();
    expect(screen.getByText('Running against your dev server…')).toBeInTheDocument();
    await act(async () => {
      owner.abort();
      await run.catch(() => {});
    });
    expect(bridge.state.nextRun).toBe(before + 1);
    expect(await screen.findByRole('button', { name: 'Run UAT' })).toBeInTheDocument();
    expect(screen.getByTestId('card-header')).toHaveTextContent('UAT · ready · 3 steps');
  });

  it('an owner that stores its result as its run ends leaves no moment in which the card offers a run', async () => {
    bridge.state.answer = () => ({ success: true, ts_ms: Date.now() });
    const played: UatStory = { ...story, steps: story.steps.map((s) => ({ ...s })) };
    // The owner's card data lives in a store, as the chat's does.
    const cardData = create<{ data: { story: UatStory; result: UatRunResult | null } }>(() => ({
      data: { story: played, result: null },
    }));
    const Owned = () => <UatCard data={cardData((s) => s.data)} />;
    const view = render(<Owned />);
    const offered: string[] = [];
    // What each mutation put in, read from its records: a later render may replace it before the callback runs.
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) if (n.textContent?.includes('Run UAT')) offered.push(n.textContent);
        if (r.type === 'characterData' && r.target.textContent?.includes('Run UAT')) offered.push(r.target.textContent);
      }
    });
    observer.observe(view.container, { subtree: true, childList: true, characterData: true });
    // React renders as in the window, when it schedules them, not when a test's act() ends.
    const actEnvironment = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    try {
      const r = await runUatStory({ story: played, devUrl: 'http://localhost:5173/' });
      cardData.setState({ data: { story: played, result: r } });
      await new Promise((done) => setTimeout(done, 100));
    } finally {
      observer.disconnect();
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
    expect(offered).toEqual([]);
    expect(screen.getByTestId('card-header')).toHaveTextContent(/^UAT · pass · 3\/3 steps/);
  });

  it('reads stored card data that lacks parts without crashing', () => {
    render(<UatCard data={{ story: { title: 'old' }, result: { verdict: 'fail' } }} />);
    expect(screen.getByTestId('card-header')).toHaveTextContent('UAT · fail · 0/0 steps');
  });
});
