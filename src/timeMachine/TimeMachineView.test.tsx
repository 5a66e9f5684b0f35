import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CheckpointEntry } from '../lib/hostCommands';
import { useSettingsStore } from '../settings/useSettingsStore';
import { fakeGitHost } from '../sourceControl/fakeGitHost';
import { emitFsChange } from '../workspace/fsEvents';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';

const host = vi.hoisted(() => ({ current: null as null | ReturnType<typeof fakeGitHost> }));
vi.mock('../lib/hostCommands', async () => {
  const { fakeGitHost } = await import('../sourceControl/fakeGitHost');
  host.current = fakeGitHost();
  return { insideHost: true, hostCommands: host.current.hostCommands };
});
const dialogs = vi.hoisted(() => ({ asked: [] as string[], answers: [] as boolean[] }));
vi.mock('../shell/dialog', () => {
  const record = (fn: string) => async (text: string) => {
    dialogs.asked.push(`${fn}: ${text.split('\n')[0]}`);
    return fn === 'message' ? undefined : (dialogs.answers.shift() ?? false);
  };
  return { confirm: record('confirm'), ask: record('ask'), message: record('message') };
});
vi.mock('../diff/DiffViewer', () => ({
  DiffViewer: (p: { path: string; oldText: string; newText: string; height: number }) => (
    <pre data-testid="viewer" data-height={p.height}>
      {JSON.stringify([p.path, p.oldText, p.newText])}
    </pre>
  ),
}));

const { TimeMachineView } = await import('./TimeMachineView');
const fake = host.current!;

const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const cp = (id: string, label: string, agoSeconds: number, files: string[]): CheckpointEntry => ({
  id,
  label,
  timestamp_ms: NOW - agoSeconds * 1000,
  author: 'Velmar',
  files_changed: files,
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const settle = () => advance(0);
let list: CheckpointEntry[] = [];
const refresh = vi.fn(async () => {});

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  fake.reset();
  list = [];
  fake.on('gitCheckpointList', () => list);
  fake.on('gitCheckpointFile', (id: string, path: string) => ({ before: `${id}:${path}:before`, after: null }));
  dialogs.asked.length = 0;
  dialogs.answers.length = 0;
  refresh.mockClear();
  useWorkspaceStore.setState({ root: '/w', refresh });
  useEditorTabsStore.setState({ tabs: [] });
  useSettingsStore.setState({ checkpointRetentionDays: null });
});
afterEach(() => {
  vi.useRealTimers();
  useWorkspaceStore.setState({ root: null });
});

async function mount(entries: CheckpointEntry[]) {
  list = entries;
  render(<TimeMachineView />);
  await settle();
}

const rows = () => screen.queryAllByTestId('checkpoint');
const rowText = () =>
  rows().map((r) => [
    within(r).getByTestId('checkpoint-label').textContent,
    within(r).getByTestId('checkpoint-meta').textContent,
  ]);
const head = (label: string) => screen.getByText(label).closest('button')!;

describe('TimeMachineView states', () => {
  it('no workspace: the header and the no-workspace text, no host call', async () => {
    useWorkspaceStore.setState({ root: null });
    render(<TimeMachineView />);
    emitFsChange({ kind: 'modify', path: '/x' });
    await advance(1000);
    expect(screen.getByText('Open a folder to see its checkpoint history.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reload' })).toBeInTheDocument();
    expect(fake.calls).toEqual([]);
  });

  it('a repository without checkpoints: the no-checkpoint text, not an error', async () => {
    await mount([]);
    expect(screen.getByTestId('time-machine')).toHaveTextContent(
      'No AI checkpoints yet. Run /plan <goal> in the chat — every applied patch creates a timeline entry here.',
    );
    expect(screen.getByText('/plan <goal>').tagName).toBe('CODE');
  });

  it.each([
    [
      'no repository',
      "could not find repository at '/w/'; class=Repository (6); code=NotFound (-3)",
      'No git repository here. Run `git init` in the workspace to enable checkpoints.',
    ],
    ['another library error', 'object not found; class=Odb (9)', 'object not found; class=Odb (9)'],
  ])('a listing failure with %s shows %j', async (_name, failure, text) => {
    fake.on('gitCheckpointList', () => {
      throw failure;
    });
    render(<TimeMachineView />);
    await settle();
    expect(screen.getByTestId('timeline-error')).toHaveTextContent(text);
    expect(screen.getByTestId('timeline-error')).toHaveClass('text-danger');
  });

  it('rows show the label, then the age and the file count after "·", newest first as the host gave them', async () => {
    await mount([
      cp('c', 'third', 10, []),
      cp('b', 'second', 90, ['a.ts']),
      cp('a', 'first', 3 * 86400, ['a.ts', 'b.ts']),
    ]);
    expect(rowText()).toEqual([
      ['third', 'just now · 0 files'],
      ['second', '2m ago · 1 file'],
      ['first', '3d ago · 2 files'],
    ]);
  });
});

describe('TimeMachineView reverts', () => {
  it('marks the rows a recorded revert undid and shows, under the checkpoint reverted to, what it removed and kept', async () => {
    const { useRevertStore } = await import('../patch/useRevertStore');
    useRevertStore.setState({
      root: '/w',
      records: [
        {
          checkpointId: 'b',
          label: 'second',
          at: NOW - 120_000,
          covered: ['b', 'c'],
          removed: ['src/new.ts', 'src/also.ts'],
          kept: [{ path: 'src/mine.ts', reason: 'changed since the AI wrote it' }],
        },
      ],
    });
    await mount([cp('c', 'third', 10, []), cp('b', 'second', 90, ['a.ts']), cp('a', 'first', 300, ['a.ts'])]);
    expect(rows().map((r) => r.dataset.reverted ?? null)).toEqual(['true', 'true', null]);
    expect(rowText().map(([, meta]) => meta)).toEqual([
      'just now · 0 files · reverted',
      '2m ago · 1 file · reverted',
      '5m ago · 1 file',
    ]);
    fireEvent.click(head('second'));
    const result = screen.getByTestId('checkpoint-revert-result');
    expect(
      within(result)
        .getAllByTestId('revert-removed')
        .map((e) => e.textContent),
    ).toEqual(['removed src/new.ts', 'removed src/also.ts']);
    expect(within(result).getByTestId('revert-kept')).toHaveTextContent(
      'kept src/mine.ts — changed since the AI wrote it',
    );
    fireEvent.click(head('third'));
    expect(screen.queryByTestId('checkpoint-revert-result')).toBeNull();
    useRevertStore.setState({ records: [] });
  });
});

describe('TimeMachineView loading', () => {
  it('ten file events within 300 ms cause one listing, 400 ms after the last one', async () => {
    await mount([]);
    expect(fake.count('gitCheckpointList')).toBe(1);
    for (let i = 0; i < 10; i++) {
      if (i > 0) await advance(33);
      emitFsChange({ kind: 'modify', path: `/w/f${i}` });
    }
    await advance(399);
    expect(fake.count('gitCheckpointList')).toBe(1);
    await advance(1);
    expect(fake.count('gitCheckpointList')).toBe(2);
  });

  it('keeps one git_checkpoint_list in flight; the newer answer stands', async () => {
    await mount([]);
    fake.hold('gitCheckpointList');
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    emitFsChange({ kind: 'modify', path: '/w/a' });
    await advance(400);
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(fake.held('gitCheckpointList')).toHaveLength(1);
    fake.held('gitCheckpointList')[0].resolve([cp('old', 'old', 5, [])]);
    await settle();
    expect(fake.held('gitCheckpointList')).toHaveLength(2);
    fake.held('gitCheckpointList')[1].resolve([cp('new', 'new', 5, [])]);
    await settle();
    expect(rowText()).toEqual([['new', 'just now · 0 files']]);
    expect(fake.count('gitCheckpointList')).toBe(3);
  });

  it('loads again when the root changes', async () => {
    await mount([cp('a', 'in w', 5, [])]);
    list = [cp('b', 'in other', 5, [])];
    act(() => useWorkspaceStore.setState({ root: '/other' }));
    await settle();
    expect(rowText()).toEqual([['in other', 'just now · 0 files']]);
  });
});

describe('TimeMachineView expanding and per-file diffs', () => {
  it('one checkpoint expanded at a time, one file open at a time; clicking again closes', async () => {
    await mount([cp('c2', 'two', 5, ['x.ts', 'y.ts']), cp('c1', 'one', 50, ['z.ts'])]);
    fireEvent.click(head('two'));
    expect(screen.getByText('files (click to diff)')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'x.ts' }));
    await settle();
    expect(JSON.parse(screen.getByTestId('viewer').textContent!)).toEqual(['x.ts', 'c2:x.ts:before', '']);
    expect(screen.getByTestId('viewer').dataset.height).toBe('300');
    fireEvent.click(screen.getByRole('button', { name: 'y.ts' }));
    await settle();
    expect(screen.getAllByTestId('viewer')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'y.ts' }));
    expect(screen.queryByTestId('viewer')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'y.ts' }));
    fireEvent.click(head('one'));
    expect(screen.queryByRole('button', { name: 'x.ts' })).toBeNull();
    expect(screen.getByRole('button', { name: 'z.ts' })).toHaveAttribute('aria-pressed', 'false');
    fireEvent.click(head('one'));
    expect(screen.queryByText('files (click to diff)')).toBeNull();
  });

  it('switching quickly from one file to another never shows the first diff under the second', async () => {
    await mount([cp('c', 'one', 5, ['a.ts', 'b.ts'])]);
    fake.hold('gitCheckpointFile');
    fireEvent.click(head('one'));
    fireEvent.click(screen.getByRole('button', { name: 'a.ts' }));
    fireEvent.click(screen.getByRole('button', { name: 'b.ts' }));
    expect(screen.getByText('loading…')).toBeInTheDocument();
    const [first, second] = fake.held('gitCheckpointFile');
    first.resolve({ before: 'A', after: 'A2' });
    await settle();
    expect(screen.queryByTestId('viewer')).toBeNull();
    second.resolve({ before: null, after: 'B2' });
    await settle();
    expect(JSON.parse(screen.getByTestId('viewer').textContent!)).toEqual(['b.ts', '', 'B2']);
  });

  it('a failing per-file diff shows its error in a box; the rest of the view stays', async () => {
    await mount([cp('c', 'one', 5, ['a.ts'])]);
    fake.on('gitCheckpointFile', () => {
      throw 'reference not found';
    });
    fireEvent.click(head('one'));
    fireEvent.click(screen.getByRole('button', { name: 'a.ts' }));
    await settle();
    expect(screen.getByText('reference not found')).toHaveClass('text-danger');
    expect(screen.getByRole('button', { name: 'Revert to here' })).toBeInTheDocument();
  });

  it('"Revert to here" asks, reverts once, refreshes the tree and reports success', async () => {
    await mount([cp('c', 'Add login', 5, ['a.ts'])]);
    fake.on('gitCheckpointRevert', () => null);
    dialogs.answers.push(true);
    fireEvent.click(head('Add login'));
    fireEvent.click(screen.getByRole('button', { name: 'Revert to here' }));
    await settle();
    expect(dialogs.asked).toEqual([
      'confirm: Revert workspace to the state at "Add login"?',
      'message: Workspace reverted to that checkpoint.',
    ]);
    expect(fake.calls.filter((c) => c.cmd === 'gitCheckpointRevert').map((c) => c.args)).toEqual([['c']]);
    expect(refresh).toHaveBeenCalledOnce();
  });
});

describe('TimeMachineView retention field', () => {
  const field = () => screen.getByLabelText('Keep checkpoints for N days') as HTMLInputElement;
  it.each([
    ['14 on Enter', null, '14', 'enter', 14, '14'],
    ['14 on blur', null, '14', 'blur', 14, '14'],
    ['empty keeps all', 7, '', 'enter', null, ''],
    ['a fraction is refused', 7, '2.5', 'blur', 7, '7'],
    ['zero is refused', null, '0', 'enter', null, ''],
    ['words are refused', 3, 'ten', 'enter', 3, '3'],
  ] as const)('%s', async (_name, start, typed, how, stored, shown) => {
    useSettingsStore.setState({ checkpointRetentionDays: start });
    await mount([]);
    expect(field().value).toBe(start === null ? '' : String(start));
    fireEvent.change(field(), { target: { value: typed } });
    expect(useSettingsStore.getState().checkpointRetentionDays).toBe(start);
    if (how === 'enter') fireEvent.keyDown(field(), { key: 'Enter' });
    else fireEvent.blur(field());
    expect(useSettingsStore.getState().checkpointRetentionDays).toBe(stored);
    expect(field().value).toBe(shown);
  });
});

describe('TimeMachineView long file lists', () => {
  const many = Array.from({ length: 20_000 }, (_, i) => `node_modules/p/f${i}.js`);
  const shown = () =>
    screen
      .getAllByRole('button')
      .map((b) => b.getAttribute('title'))
      .filter((t) => t?.startsWith('node_modules/'));

  it('mounts only the rows in view of a 20,000-path checkpoint and follows the scroll', async () => {
    await mount([cp('big', 'install', 5, many)]);
    fireEvent.click(head('install'));
    const list = screen.getByTestId('checkpoint-files');
    expect(list.dataset.count).toBe('20000');
    expect(shown()[0]).toBe(many[0]);
    expect(shown().length).toBeLessThan(100);
    list.scrollTop = 10_000 * 20;
    fireEvent.scroll(list);
    expect(shown()).toContain(many[10_000]);
    expect(shown()).not.toContain(many[0]);
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${20_000 * 20}px`);
  });

  it('the open file of a long list shows its diff under its button and pushes the later rows down', async () => {
    await mount([cp('big', 'install', 5, many)]);
    fireEvent.click(head('install'));
    fireEvent.click(screen.getByRole('button', { name: many[3] }));
    await settle();
    expect(JSON.parse(screen.getByTestId('viewer').textContent!)).toEqual([many[3], `big:${many[3]}:before`, '']);
    const topOf = (p: string) =>
      parseFloat((screen.getByRole('button', { name: p }).parentElement as HTMLElement).style.top);
    expect(topOf(many[3])).toBe(60);
    expect(topOf(many[4]) - topOf(many[3])).toBeGreaterThan(300);
    const list = screen.getByTestId('checkpoint-files');
    list.scrollTop = 70;
    fireEvent.scroll(list);
    expect(shown()).toContain(many[3]);
  });
});
