import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../../settings/useSettingsStore';
import { useTerminalStore } from '../../terminal/useTerminalStore';
import { useWorkspaceStore } from '../../workspace/useWorkspaceStore';
import { DebugAnalysisCard } from './DebugAnalysisCard';
import { FirstStepsCard } from './FirstStepsCard';
import { PatchCard } from './PatchCard';
import { PlanCard } from './PlanCard';
import { ApplyResultCard, StatusCard, TestResultCard } from './ResultCards';
import { QaReviewCard, ReviewCard, SecurityReviewCard } from './ReviewCards';

vi.mock('../../diff/DiffViewer', () => ({
  DiffViewer: ({ path, oldText, newText }: { path: string; oldText: string; newText: string }) => (
    <div data-testid="diff-viewer" data-path={path} data-old={oldText} data-new={newText} />
  ),
}));

const XSS = '<img src=x onerror="window.__pwned=1">';
const noop = () => {};

beforeEach(() => {
  useSettingsStore.setState({ agentNicknames: {}, onboardedWorkspaces: [] });
});

const plan = (extra: Record<string, unknown> = {}) => ({
  id: 'p',
  goal: 'Add a greeting',
  steps: [{ id: 's1', title: 'Write greet', detail: 'in src/a.ts', files: ['src/a.ts'] }],
  filesToTouch: [],
  assumptions: ['Node 20'],
  risks: ['none really'],
  ...extra,
});

describe('PlanCard', () => {
  it('offers approve and reject while pending and calls each handler', () => {
    const onApprove = vi.fn();
    const onReject = vi.fn();
    render(<PlanCard data={{ plan: plan(), state: 'pending' }} onApprove={onApprove} onReject={onReject} />);
    expect(screen.getByTestId('card-header')).toHaveTextContent('Planner · Plan');
    expect(screen.getByText('1.')).toBeInTheDocument();
    expect(screen.getByText('src/a.ts')).toBeInTheDocument();
    expect(screen.getByText('risks')).toHaveClass('text-warn');
    fireEvent.click(screen.getByRole('button', { name: 'Approve plan' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reject' }));
    expect(onApprove).toHaveBeenCalledTimes(1);
    expect(onReject).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['approved', 'text-ok'],
    ['rejected', 'text-danger'],
  ])('in state %s shows only the note', (state, colour) => {
    render(<PlanCard data={{ plan: plan(), state }} onApprove={noop} onReject={noop} />);
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.getByText(state)).toHaveClass(colour);
  });

  it('names the planner by its nickname', () => {
    useSettingsStore.setState({ agentNicknames: { planner: '  Ada  ' } });
    render(<PlanCard data={{ plan: plan(), state: 'approved' }} onApprove={noop} onReject={noop} />);
    expect(screen.getByTestId('card-header')).toHaveTextContent('Ada · Plan');
  });
});

describe('PatchCard', () => {
  const patch = (ops: unknown[], summary?: string) => ({
    id: 'x',
    conversationId: 'c',
    origin: 'openai',
    ops,
    summary,
  });

  it('counts one op in the singular and labels a rename from → to', () => {
    render(
      <PatchCard
        data={{ patch: patch([{ kind: 'rename', from: 'a.ts', to: 'b.ts' }]), state: 'pending' }}
        onApply={noop}
        onReject={noop}
      />,
    );
    expect(screen.getByTestId('card-header')).toHaveTextContent(/^Patch · 1 op$/);
    expect(screen.getByTitle('a.ts → b.ts')).toHaveTextContent('a.ts → b.ts');
  });

  it('shows the diff only when asked, one per operation, and hides it again', () => {
    const ops = [
      { kind: 'create', path: 'src/new.ts', content: 'export const n = 1;\n' },
      { kind: 'rename', from: 'x.ts', to: 'y.ts' },
    ];
    render(<PatchCard data={{ patch: patch(ops), state: 'pending' }} onApply={noop} onReject={noop} />);
    expect(screen.getByTestId('card-header')).toHaveTextContent('Patch · 2 ops');
    expect(screen.queryByText('diff (current → proposed)')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show diff' }));
    expect(screen.getByText('diff (current → proposed)')).toBeInTheDocument();
    // Outside the host nothing is read: the create diffs against the empty text.
    expect(screen.getByTestId('diff-viewer')).toHaveAttribute('data-old', '');
    expect(screen.getByTestId('diff-viewer')).toHaveAttribute('data-new', 'export const n = 1;\n');
    expect(screen.getByText('rename: x.ts → y.ts')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Hide diff' }));
    expect(screen.queryByTestId('diff-viewer')).toBeNull();
  });

  it.each([
    ['pending', ['Apply patch', 'Reject', 'Show diff'], null],
    ['applying', ['Show diff'], ['applying…', 'text-warn']],
    ['applied', ['Show diff'], ['applied', 'text-ok']],
    ['rejected', ['Show diff'], ['rejected', 'text-danger']],
  ] as const)('in state %s has the buttons %j and its note', (state, buttons, note) => {
    render(
      <PatchCard
        data={{ patch: patch([{ kind: 'update', path: 'a', content: '' }]), state }}
        onApply={noop}
        onReject={noop}
      />,
    );
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    if (note) expect(screen.getByText(note[0])).toHaveClass(note[1]);
  });

  it('calls apply and reject', () => {
    const onApply = vi.fn();
    const onReject = vi.fn();
    render(<PatchCard data={{ patch: patch([]), state: 'pending' }} onApply={onApply} onReject={onReject} />);
    fireEvent.click(screen.getByRole('button', { name: 'Apply patch' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reject' }));
    expect([onApply.mock.calls.length, onReject.mock.calls.length]).toEqual([1, 1]);
  });

  const deletion = (severity: string, path = 'src/a.ts') => ({
    path,
    severity,
    summary: `${severity} summary`,
    detail: 'line one\nline two',
    sampleDeletedLines: ['export function gone() {}'],
    vanishedSymbols: ['gone'],
    stats: {},
  });

  it('titles an all-warning deletion panel "review before applying" with its rows closed', () => {
    const data = {
      patch: patch([]),
      state: 'pending',
      deletionFindings: [deletion('warning'), deletion('warning', 'src/b.ts')],
    };
    render(<PatchCard data={data} onApply={noop} onReject={noop} />);
    const panel = screen.getByTestId('deletion-guard');
    expect(panel).toHaveAttribute('data-severity', 'warning');
    expect(within(panel).getByText('Deletion guard: review before applying')).toHaveClass('text-warn');
    expect(panel).toHaveTextContent('found 2 concerns.');
    expect(within(panel).queryByText('Symbols removed:')).toBeNull();
    fireEvent.click(within(panel).getAllByRole('button')[0]);
    expect(within(panel).getByText('Symbols removed:')).toBeInTheDocument();
    expect(within(panel).getByText('Sample lines that disappeared')).toBeInTheDocument();
  });

  it('opens critical deletion rows and frames the panel in danger', () => {
    const data = {
      patch: patch([]),
      state: 'pending',
      deletionFindings: [deletion('critical'), deletion('warning', 'src/b.ts')],
    };
    render(<PatchCard data={data} onApply={noop} onReject={noop} />);
    const panel = screen.getByTestId('deletion-guard');
    expect(within(panel).getByText('Deletion guard: suspicious removals detected')).toHaveClass('text-danger');
    const rows = within(panel).getAllByRole('button');
    expect(rows.map((r) => r.getAttribute('aria-expanded'))).toEqual(['true', 'false']);
    expect(rows[0]).toHaveTextContent('▾');
    expect(rows[1]).toHaveTextContent('▸');
    expect(within(panel).getByText('line one line two').textContent).toBe('line one\nline two');
  });

  it.each([
    [['info'], 'info', 'Grounding guard: grounding note', 'text-ink-2', ['false']],
    [['info', 'warning'], 'warning', 'Grounding guard: review before applying', 'text-accent', ['false', 'true']],
    [['warning', 'critical'], 'critical', 'Grounding guard: hallucination suspected', 'text-danger', ['true', 'true']],
  ])('a grounding panel of %j is %s', (severities, level, title, colour, open) => {
    const findings = severities.map((severity) => ({
      path: 'src/a.ts',
      severity,
      kind: 'replace_pattern_unmet',
      summary: 's',
      detail: 'd',
      evidence: ['e1'],
    }));
    render(
      <PatchCard
        data={{ patch: patch([]), state: 'pending', groundingFindings: findings }}
        onApply={noop}
        onReject={noop}
      />,
    );
    const panel = screen.getByTestId('grounding-guard');
    expect(panel).toHaveAttribute('data-severity', level);
    expect(within(panel).getByText(title)).toHaveClass(colour);
    expect(
      within(panel)
        .getAllByRole('button')
        .map((r) => r.getAttribute('aria-expanded')),
    ).toEqual(open);
    expect(within(panel).getAllByRole('button')[0]).toHaveTextContent('replace pattern unmet · src/a.ts');
  });

  it('puts the grounding panel before the deletion panel and the regeneration notes after the operations', () => {
    const data = {
      patch: patch([{ kind: 'update', path: 'src/a.ts', content: '' }], 'Adds greet'),
      state: 'pending',
      deletionFindings: [deletion('warning')],
      groundingFindings: [{ path: '', severity: 'info', kind: 'file_explosion', summary: 's', detail: 'd' }],
      regenFindings: [{ path: 'src/a.ts', severity: 'info', summary: 'reformatted 30 lines' }],
    };
    const { container } = render(<PatchCard data={data} onApply={noop} onReject={noop} />);
    const text = container.textContent ?? '';
    const order = ['Adds greet', 'Grounding guard', 'Deletion guard', 'file operations', 'ⓘ'].map((t) =>
      text.indexOf(t),
    );
    expect(order.every((v, i) => v >= 0 && (i === 0 || v > order[i - 1]))).toBe(true);
    expect(screen.getByTestId('regen-notes')).toHaveTextContent('src/a.ts · reformatted 30 lines');
    expect(screen.getByTitle('advisory only — no code lost')).toBeInTheDocument();
  });
});

describe('review cards', () => {
  it('shows a needs_changes verdict with its first underscore as a blank, and both sections', () => {
    render(
      <ReviewCard data={{ review: { verdict: 'needs_changes', comments: 'a\nb', suggestedChanges: 'keep greet' } }} />,
    );
    expect(screen.getByTestId('card-header')).toHaveTextContent('Reviewer · needs_changes');
    expect(screen.getByText('needs changes')).toHaveClass('text-warn');
    expect(screen.getByText('suggested changes')).toBeInTheDocument();
  });

  it('shows an approved verdict in ok without empty sections', () => {
    render(<ReviewCard data={{ review: { verdict: 'approved', comments: '' } }} />);
    expect(screen.getByText('approved')).toHaveClass('text-ok');
    expect(screen.queryByText('comments')).toBeNull();
  });

  it.each([
    ['clean', [], 'Security · clean', 'text-ok'],
    ['concerns', [{ severity: 'medium', summary: 'one' }], 'Security · concerns · 1 finding', 'text-warn'],
    [
      'critical',
      [
        { severity: 'critical', summary: 'a' },
        { severity: 'low', summary: 'b' },
      ],
      'Security · critical · 2 findings',
      'text-danger',
    ],
  ])('a security review %s', (verdict, findings, header, colour) => {
    render(<SecurityReviewCard data={{ review: { verdict, findings } }} />);
    expect(screen.getByTestId('card-header')).toHaveTextContent(new RegExp(`^${header}$`));
    expect(screen.getAllByText(verdict).find((e) => e.className.includes(colour))).toBeDefined();
    if (findings.length === 0)
      expect(screen.getByText('No security concerns found in this patch.')).toBeInTheDocument();
  });

  it('badges security severities and shows the suggested fix', () => {
    render(
      <SecurityReviewCard
        data={{
          review: {
            verdict: 'concerns',
            findings: [{ severity: 'critical', summary: 's', detail: 'd', suggested_fix: 'escape it' }],
          },
        }}
      />,
    );
    expect(screen.getByText('CRIT')).toHaveClass('font-bold');
    expect(screen.getByText('suggested fix: escape it')).toBeInTheDocument();
  });

  it.each([
    ['good', 'Existing coverage is sufficient for this patch — no new tests proposed.'],
    ['needs_tests', 'No specific tests proposed.'],
  ])('a QA review %s without tests says so', (verdict, text) => {
    render(<QaReviewCard data={{ review: { verdict, proposed_tests: [] } }} />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('counts proposed tests and shows their code on demand', () => {
    const tests = [{ name: 'greets', description: 'd', test_code: 'expect(greet()).toBe(1)', priority: 'recommended' }];
    render(<QaReviewCard data={{ review: { verdict: 'needs_tests', proposed_tests: tests, observations: 'fine' } }} />);
    expect(screen.getByTestId('card-header')).toHaveTextContent(/^QA · needs tests · 1 test$/);
    expect(screen.getByText('REC')).toBeInTheDocument();
    expect(screen.queryByText('expect(greet()).toBe(1)')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'show code' }));
    expect(screen.getByText('expect(greet()).toBe(1)')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'hide code' })).toBeInTheDocument();
    expect(screen.getByText('observations')).toBeInTheDocument();
  });
});

describe('ApplyResultCard', () => {
  const op = (path: string) => ({ kind: 'update', path, content: '' });

  it('reads "applied 3, failed 1" in warn and lists the failure', () => {
    const data = {
      checkpointId: 'abc',
      applied: [op('a'), op('b'), op('c')],
      failed: [{ op: op('../x.txt'), error: 'path escapes' }],
      state: 'applied',
    };
    render(<ApplyResultCard data={data} onRevert={noop} />);
    expect(screen.getByText('applied 3, failed 1')).toHaveClass('text-warn');
    expect(screen.getByText('../x.txt')).toBeInTheDocument();
    expect(screen.getByText('— path escapes')).toHaveClass('text-danger');
    expect(screen.getByText('refs/velmar/cp/abc')).toBeInTheDocument();
  });

  it('offers the revert only while applied', () => {
    const onRevert = vi.fn();
    const { rerender } = render(
      <ApplyResultCard
        data={{ checkpointId: 'abc', applied: [op('a')], failed: [], state: 'applied' }}
        onRevert={onRevert}
      />,
    );
    expect(screen.getByText('applied 1 op')).toHaveClass('text-ok');
    fireEvent.click(screen.getByRole('button', { name: 'Revert checkpoint' }));
    expect(onRevert).toHaveBeenCalledTimes(1);
    rerender(
      <ApplyResultCard
        data={{ checkpointId: 'abc', applied: [op('a')], failed: [], state: 'reverted' }}
        onRevert={onRevert}
      />,
    );
    expect(screen.getByText('reverted')).toHaveClass('text-warn');
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('StatusCard', () => {
  it.each([
    [{ text: 't', tone: 'ok' }, 'ok'],
    [{ text: 't', tone: 'danger' }, 'danger'],
    [{ text: 't' }, 'info'],
    [{ text: 't', tone: 'purple' }, 'info'],
  ])('%j shows in %s', (data, tone) => {
    render(<StatusCard data={data} />);
    expect(screen.getByTestId('status-card')).toHaveAttribute('data-tone', tone);
  });
});

describe('TestResultCard', () => {
  const run = { command: 'npm test', passed: false, exit_code: null, tail: 'FAIL a', stdout: 'out', stderr: 'err' };

  it('shows a failed run with an unknown exit code and switches between the tail and the whole output', () => {
    const onExplainFailure = vi.fn();
    render(<TestResultCard data={run} onExplainFailure={onExplainFailure} />);
    expect(screen.getByTestId('card-header')).toHaveTextContent('Tests · failed · exit ?');
    expect(screen.getByText('one or more tests failed')).toHaveClass('text-warn');
    expect(screen.getByText('FAIL a')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Show full output' }));
    expect(screen.getByText('full output')).toBeInTheDocument();
    expect(screen.getByText('err out').textContent).toBe('err\nout');
    fireEvent.click(screen.getByRole('button', { name: 'Show last lines only' }));
    const explain = screen.getByRole('button', { name: 'Explain failure' });
    expect(explain).toHaveAttribute(
      'title',
      'Run the Debugger agent on this failure — get root cause + candidate fixes',
    );
    fireEvent.click(explain);
    expect(onExplainFailure).toHaveBeenCalledTimes(1);
  });

  it('shows a passed run without the explain button and "(no output)" for an empty tail', () => {
    render(<TestResultCard data={{ ...run, passed: true, exit_code: 0, tail: '' }} onExplainFailure={noop} />);
    expect(screen.getByTestId('card-header')).toHaveTextContent('Tests · passed · exit 0');
    expect(screen.getByText('all tests passed')).toHaveClass('text-ok');
    expect(screen.getByText('(no output)')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Explain failure' })).toBeNull();
  });
});

describe('DebugAnalysisCard', () => {
  const fix = (name: string) => ({ name, description: `${name} desc`, tradeoff: 'slower', critique: 'do it' });

  it('ends its header with "1 candidate fixes" for one fix and hands the fix to the handler', () => {
    const onPickFix = vi.fn();
    render(
      <DebugAnalysisCard
        data={{ analysis: { rootCause: 'bad', trace: ['a', 'b'], fixes: [fix('Guard')] }, pickedFixName: null }}
        onPickFix={onPickFix}
      />,
    );
    expect(screen.getByTestId('card-header')).toHaveTextContent(/Debugger|Reviewer/);
    expect(screen.getByTestId('card-header')).toHaveTextContent(/· Debug analysis · 1 candidate fixes$/);
    fireEvent.click(screen.getByRole('button', { name: 'Apply this fix' }));
    expect(onPickFix).toHaveBeenCalledWith(fix('Guard'));
  });

  it('marks the picked fix, dims the others and offers no button', () => {
    render(
      <DebugAnalysisCard
        data={{ analysis: { rootCause: 'bad', trace: [], fixes: [fix('A'), fix('B')] }, pickedFixName: 'B' }}
        onPickFix={noop}
      />,
    );
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.getByText('chosen').closest('.opacity-40')).toBeNull();
    expect(screen.getByText('A').closest('.opacity-40')).not.toBeNull();
  });
});

describe('FirstStepsCard', () => {
  const welcome = {
    summary: 'A small library.',
    first_action: 'Run the tests',
    suggestions: [
      { title: 'Lint', detail: 'keep tidy', command: 'npm run lint' },
      { title: 'Read', detail: 'README' },
    ],
    bootstrap_steps: [
      {
        id: 'i',
        title: 'Install',
        detail: 'deps',
        command: 'npm install --no-audit --no-fund',
        confidence: 'required',
      },
      { id: 'b', title: 'Build', detail: 'once', command: 'npm run build', confidence: 'suggested' },
    ],
    problem_summary: { tool: 'tsc', error_count: 1, warning_count: 2, status: 'ok' },
  };

  afterEach(() => {
    vi.useRealTimers();
  });

  it('lists the setup steps, the scan line and the suggestions', () => {
    render(<FirstStepsCard data={welcome} />);
    expect(screen.getByText('(2 steps)')).toBeInTheDocument();
    expect(screen.getByTitle('May not be needed depending on your setup')).toHaveTextContent('optional');
    expect(screen.getByText('1 error')).toHaveClass('text-danger');
    expect(screen.getByText('2 warnings')).toHaveClass('text-warn');
    expect(screen.getAllByTitle('Copy command')[0]).toHaveTextContent(/^npm install --no-aud…$/);
    expect(screen.getAllByTitle('Copy command')[0].querySelector('svg')).toHaveAccessibleName('⧉');
    expect(screen.getAllByTitle('Click to copy')).toHaveLength(1);
  });

  it.each([
    [{ tool: 'ruff', error_count: 0, warning_count: 0, status: 'ok' }, '✓ ruff scan clean — no errors or warnings.'],
    [
      { tool: 'tsc', error_count: 0, warning_count: 0, status: 'timeout' },
      'Scan (tsc): timeout — see Velmar logs for detail.',
    ],
    [{ tool: 'tsc', error_count: 3, warning_count: 0, status: 'ok' }, 'tsc scan: 3 errors'],
  ])('scan summary %j reads %s', (summary, text) => {
    const { container } = render(<FirstStepsCard data={{ ...welcome, problem_summary: summary }} />);
    expect(container.textContent).toContain(text);
  });

  it('runs a step in the terminal', () => {
    useTerminalStore.setState({ pendingCommand: null });
    render(<FirstStepsCard data={welcome} />);
    fireEvent.click(screen.getAllByRole('button', { name: 'Run' })[1]);
    expect(useTerminalStore.getState().pendingCommand).toBe('npm run build');
  });

  it('copies a command, marks it for 1,200 ms, and ignores a refused copy', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<FirstStepsCard data={welcome} />);
    const copy = screen.getByTitle('Click to copy');
    await act(async () => fireEvent.click(copy));
    expect(writeText).toHaveBeenCalledWith('npm run lint');
    expect(copy).toHaveTextContent('✓ copied');
    await act(async () => vi.advanceTimersByTime(1199));
    expect(copy).toHaveTextContent('✓ copied');
    await act(async () => vi.advanceTimersByTime(1));
    expect(copy).toHaveTextContent(/copy$/);

    const stepCopy = screen.getAllByTitle('Copy command')[0];
    await act(async () => fireEvent.click(stepCopy));
    expect(writeText).toHaveBeenLastCalledWith('npm install --no-audit --no-fund');
    expect(stepCopy).toHaveTextContent(/✓$/);
    await act(async () => vi.advanceTimersByTime(1200));
    expect(stepCopy).not.toHaveTextContent('✓');

    writeText.mockRejectedValue(new Error('denied'));
    await act(async () => fireEvent.click(stepCopy));
    expect(stepCopy).not.toHaveTextContent('✓');
    expect(stepCopy.querySelector('svg')).not.toBeNull();
  });

  it('"Got it" marks the workspace onboarded and folds the card to one line', () => {
    useWorkspaceStore.setState({ root: '/w' });
    render(<FirstStepsCard data={welcome} />);
    fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    expect(useSettingsStore.getState().onboardedWorkspaces).toEqual(['/w']);
    expect(screen.getByText('✓ Onboarding dismissed for this workspace.')).toBeInTheDocument();
    expect(screen.queryByText('Start here')).toBeNull();
  });
});

// Restored conversations reach the cards unchecked.
describe('data of the wrong shape', () => {
  const weird = [null, 42, 'text', [1, 2], { nested: { deep: true } }, true];

  it.each(weird.map((v) => [v]))('no card throws on %j in every member', (value) => {
    const everywhere = (keys: string[]) => Object.fromEntries(keys.map((k) => [k, value]));
    const renders = [
      () => render(<PlanCard data={value} onApprove={noop} onReject={noop} />),
      () =>
        render(
          <PlanCard
            data={{
              plan: {
                ...everywhere(['goal', 'steps', 'assumptions', 'risks']),
                steps: [value, everywhere(['title', 'detail', 'files'])],
              },
              state: value,
            }}
            onApprove={noop}
            onReject={noop}
          />,
        ),
      () => render(<PatchCard data={value} onApply={noop} onReject={noop} />),
      () =>
        render(
          <PatchCard
            data={{
              patch: { ops: [value, everywhere(['kind', 'path', 'content'])], summary: value },
              state: 'pending',
              deletionFindings: [
                value,
                everywhere(['severity', 'path', 'summary', 'detail', 'vanishedSymbols', 'sampleDeletedLines']),
              ],
              groundingFindings: value,
              regenFindings: [value],
            }}
            onApply={noop}
            onReject={noop}
          />,
        ),
      () => render(<ReviewCard data={{ review: everywhere(['verdict', 'comments', 'suggestedChanges']) }} />),
      () =>
        render(
          <SecurityReviewCard
            data={{
              review: {
                verdict: value,
                findings: [value, everywhere(['severity', 'summary', 'detail', 'suggested_fix'])],
              },
            }}
          />,
        ),
      () =>
        render(
          <QaReviewCard
            data={{
              review: {
                verdict: value,
                proposed_tests: [value, everywhere(['name', 'priority', 'description', 'test_code'])],
                observations: value,
              },
            }}
          />,
        ),
      () =>
        render(
          <ApplyResultCard
            data={{ ...everywhere(['checkpointId', 'applied', 'state']), failed: [value, { op: value, error: value }] }}
            onRevert={noop}
          />,
        ),
      () => render(<StatusCard data={everywhere(['text', 'tone'])} />),
      () =>
        render(
          <TestResultCard
            data={everywhere(['command', 'passed', 'exit_code', 'tail', 'stdout', 'stderr'])}
            onExplainFailure={noop}
          />,
        ),
      () =>
        render(
          <FirstStepsCard
            data={everywhere(['summary', 'first_action', 'suggestions', 'bootstrap_steps', 'problem_summary'])}
          />,
        ),
      () =>
        render(
          <FirstStepsCard
            data={{
              suggestions: [value, everywhere(['title', 'detail', 'command'])],
              bootstrap_steps: [value, everywhere(['title', 'command'])],
              problem_summary: everywhere(['tool', 'status']),
            }}
          />,
        ),
      () =>
        render(
          <DebugAnalysisCard
            data={{
              analysis: {
                rootCause: value,
                trace: value,
                fixes: [value, everywhere(['name', 'description', 'tradeoff'])],
              },
              pickedFixName: value,
            }}
            onPickFix={noop}
          />,
        ),
    ];
    for (const r of renders) {
      const { unmount } = r();
      unmount();
    }
  });

  it('shows a list member that is not a list as empty and a non-text value as its JSON text', () => {
    render(
      <PlanCard
        data={{ plan: { goal: { a: 1 }, steps: 'not a list', assumptions: [{ x: 1 }], risks: 7 }, state: 'pending' }}
        onApprove={noop}
        onReject={noop}
      />,
    );
    expect(screen.getByText('{"a":1}')).toBeInTheDocument();
    expect(screen.queryByText('steps')).toBeNull();
    expect(screen.getByText('{"x":1}')).toBeInTheDocument();
    expect(screen.queryByText('risks')).toBeNull();
  });
});

describe('model and web text is shown as text', () => {
  afterEach(() => {
    delete (window as { __pwned?: number }).__pwned;
  });

  it.each([
    [
      'a plan goal',
      () => <PlanCard data={{ plan: plan({ goal: XSS }), state: 'pending' }} onApprove={noop} onReject={noop} />,
    ],
    [
      'a security finding',
      () => (
        <SecurityReviewCard
          data={{ review: { verdict: 'concerns', findings: [{ severity: 'high', summary: XSS, detail: XSS }] } }}
        />
      ),
    ],
    [
      'a deletion finding',
      () => (
        <PatchCard
          data={{
            patch: { ops: [] },
            state: 'pending',
            deletionFindings: [
              {
                severity: 'critical',
                path: XSS,
                summary: XSS,
                detail: XSS,
                sampleDeletedLines: [XSS],
                vanishedSymbols: [XSS],
              },
            ],
          }}
          onApply={noop}
          onReject={noop}
        />
      ),
    ],
    [
      'a web result title',
      () => <StatusCard data={{ text: `Web results for "q" (1):\n\n1. ${XSS}\n   https://e.x`, tone: 'ok' }} />,
    ],
    ['review comments', () => <ReviewCard data={{ review: { verdict: 'needs_changes', comments: XSS } }} />],
  ])('%s', async (_, card) => {
    const { container } = render(card());
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain(XSS);
    await new Promise((r) => setTimeout(r, 0));
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });
});
