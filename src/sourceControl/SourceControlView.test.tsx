import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StatusEntry } from '../lib/hostCommands';
import { useToastStore } from '../ui/useToastStore';
import { emitFsChange } from '../workspace/fsEvents';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { fakeGitHost } from './fakeGitHost';

const host = vi.hoisted(() => ({ current: null as null | ReturnType<typeof fakeGitHost> }));
vi.mock('../lib/hostCommands', async () => {
  const { fakeGitHost } = await import('./fakeGitHost');
  host.current = fakeGitHost();
  return {
    insideHost: true,
    hostCommands: host.current.hostCommands,
    listenHostEvent: () => Promise.resolve(async () => {}),
  };
});

const { SourceControlView } = await import('./SourceControlView');
const { useDiffModalStore } = await import('./useDiffModalStore');
const fake = host.current!;

const entry = (path: string, index_status: string, wt_status: string): StatusEntry => ({
  path,
  index_status,
  wt_status,
  status: wt_status || index_status || '?',
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const settle = () => advance(0);

let status: StatusEntry[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  status = [];
  fake.on('gitStatus', () => status);
  fake.on('gitStage', () => null);
  fake.on('gitUnstage', () => null);
  fake.on('gitCommit', () => 'abc1234');
  useToastStore.setState({ toasts: [] });
  useDiffModalStore.setState({ openPath: null });
  useWorkspaceStore.setState({ root: '/w' });
});
afterEach(() => {
  vi.useRealTimers();
  useWorkspaceStore.setState({ root: null });
});

const rows = (list: string) => screen.queryAllByTestId('scm-row').filter((r) => r.dataset.list === list);
const row = (list: string, path: string) => rows(list).find((r) => r.dataset.path === path)!;
const letter = (el: HTMLElement) => el.firstElementChild as HTMLElement;
const messageBox = () => screen.getByLabelText('Commit message') as HTMLTextAreaElement;
const commitButton = () => screen.getByRole('button', { name: /^Commit/ });
const toasts = () => useToastStore.getState().toasts.map((t) => ({ tone: t.tone, title: t.title, body: t.body }));

async function mount(entries: StatusEntry[]) {
  status = entries;
  render(<SourceControlView />);
  await settle();
}

describe('SourceControlView lists', () => {
  it('1,001 changes put only a screenful of rows in the page, and scrolling reaches the last of each list', async () => {
    const staged = Array.from({ length: 500 }, (_, i) => entry(`s/${String(i).padStart(4, '0')}.ts`, 'M', ''));
    const unstaged = Array.from({ length: 501 }, (_, i) => entry(`u/${String(i).padStart(4, '0')}.ts`, '', 'M'));
    await mount([...staged, ...unstaged]);
    expect(screen.getByRole('region', { name: 'Staged Changes' })).toHaveTextContent('500');
    expect(rows('staged').length).toBeGreaterThan(20);
    expect(rows('staged').length + rows('unstaged').length).toBeLessThan(150);
    expect(row('staged', 's/0000.ts')).toBeTruthy();

    const list = screen.getByTestId('scm-list');
    const scrollTo = async (top: number) => {
      list.scrollTop = top;
      fireEvent.scroll(list);
      await advance(50);
    };
    // Headers and rows are 24 px below 4 px of padding: the unstaged list's last row ends at 4 + 24 * 1,003.
    await scrollTo(4 + 24 * 1003 - 300);
    expect(row('unstaged', 'u/0500.ts')).toBeTruthy();
    expect(rows('staged')).toHaveLength(0);
    await scrollTo(4 + 24 * 501 - 300);
    expect(row('staged', 's/0499.ts')).toBeTruthy();
    expect(row('unstaged', 'u/0000.ts')).toBeTruthy();

    fireEvent.click(within(row('unstaged', 'u/0000.ts')).getByRole('button', { name: 'Stage' }));
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'gitStage').map((c) => c.args)).toEqual([[['u/0000.ts']]]);
  });

  it('a clean repository shows "no changes" and neither section', async () => {
    await mount([]);
    expect(screen.getByText('no changes')).toBeInTheDocument();
    expect(screen.queryByText('Staged Changes')).toBeNull();
    expect(screen.queryByText('Changes')).toBeNull();
    expect(messageBox().placeholder).toBe('Stage changes first, then write a commit message');
  });

  it('a file staged and then edited is in both lists with its letters in their colours', async () => {
    await mount([entry('src/app.ts', 'A', 'M'), entry('notes.md', '', '??')]);
    const staged = row('staged', 'src/app.ts');
    expect(letter(staged)).toHaveTextContent('A');
    expect(letter(staged)).toHaveClass('text-ok');
    expect(letter(row('unstaged', 'src/app.ts'))).toHaveClass('text-warn');
    expect(letter(row('unstaged', 'notes.md'))).toHaveClass('text-accent');
    const headers = screen.getAllByRole('region').map((s) => s.firstElementChild!.textContent);
    expect(headers).toEqual(['Staged Changes1Unstage all', 'Changes2Stage all']);
    expect(messageBox().placeholder).toBe('Message (Ctrl+Enter to commit 1 file)');
  });

  it('a row opens the diff for its path; an untracked row has no diff and its bare path as tooltip', async () => {
    await mount([entry('src/app.ts', '', 'M'), entry('new.ts', '', '??')]);
    expect(row('unstaged', 'src/app.ts')).toHaveAttribute('title', 'Open diff for src/app.ts');
    expect(row('unstaged', 'new.ts')).toHaveAttribute('title', 'new.ts');
    fireEvent.click(row('unstaged', 'new.ts'));
    expect(useDiffModalStore.getState().openPath).toBeNull();
    fireEvent.click(row('unstaged', 'src/app.ts'));
    expect(useDiffModalStore.getState().openPath).toBe('src/app.ts');
  });

  it('a status failure shows the host text and nothing can be committed', async () => {
    fake.on('gitStatus', () => {
      throw "could not find repository at '/w'; class=Repository (6); code=NotFound (-3)";
    });
    render(<SourceControlView />);
    await settle();
    expect(screen.getByText(/could not find repository/)).toHaveClass('text-danger');
    fireEvent.change(messageBox(), { target: { value: 'msg' } });
    expect(commitButton()).toBeDisabled();
  });
});

describe('SourceControlView staging', () => {
  it('Stage on a row sends that one path and marks it busy until the call ends, without opening the diff', async () => {
    await mount([entry('a.ts', '', 'M'), entry('b.ts', '', 'M')]);
    fake.hold('gitStage');
    fireEvent.click(within(row('unstaged', 'a.ts')).getByRole('button', { name: 'Stage' }));
    expect(fake.calls.filter((c) => c.cmd === 'gitStage').map((c) => c.args)).toEqual([[['a.ts']]]);
    expect(useDiffModalStore.getState().openPath).toBeNull();
    expect(within(row('unstaged', 'a.ts')).getByRole('button', { name: 'Stage' })).toBeDisabled();
    expect(within(row('unstaged', 'b.ts')).getByRole('button', { name: 'Stage' })).toBeEnabled();
    const loadsBefore = fake.count('gitStatus');
    status = [entry('a.ts', 'M', ''), entry('b.ts', '', 'M')];
    fake.held('gitStage')[0].resolve(null);
    await settle();
    expect(fake.count('gitStatus')).toBe(loadsBefore + 1);
    expect(within(row('staged', 'a.ts')).getByRole('button', { name: 'Unstage' })).toBeEnabled();
  });

  it.each([
    ['the commit box', () => screen.getAllByRole('button', { name: 'Stage all' })[0]],
    ['the section header', () => screen.getAllByRole('button', { name: 'Stage all' })[1]],
  ])('"Stage all" from %s sends every unstaged path but a nested repository in one call', async (_where, button) => {
    await mount([entry('a.ts', 'M', 'M'), entry('vendor/', '', '??'), entry('b.ts', '', 'D')]);
    fireEvent.click(button());
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'gitStage').map((c) => c.args)).toEqual([[['a.ts', 'b.ts']]]);
  });

  it('"Stage all" is disabled when nothing can be staged; "Unstage all" sends every staged path', async () => {
    await mount([entry('a.ts', 'A', ''), entry('b.ts', 'D', '')]);
    expect(screen.getByRole('button', { name: 'Stage all' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Unstage all' }));
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'gitUnstage').map((c) => c.args)).toEqual([[['a.ts', 'b.ts']]]);
  });

  it.each([
    ['gitStage', 'Stage', 'unstaged', 'Stage failed'],
    ['gitUnstage', 'Unstage', 'staged', 'Unstage failed'],
  ])(
    'a failing %s shows "%s failed", clears the busy mark and leaves the lists as they were',
    async (cmd, label, list, title) => {
      await mount([entry('a.ts', 'M', 'M')]);
      fake.on(cmd, () => {
        throw 'index is locked';
      });
      const loads = fake.count('gitStatus');
      fireEvent.click(within(row(list, 'a.ts')).getByRole('button', { name: label }));
      await settle();
      expect(toasts()).toEqual([{ tone: 'danger', title, body: 'index is locked' }]);
      expect(within(row(list, 'a.ts')).getByRole('button', { name: label })).toBeEnabled();
      expect(fake.count('gitStatus')).toBe(loads);
    },
  );
});

describe('SourceControlView commit', () => {
  it.each([
    ['an empty message', [entry('a.ts', 'M', '')], ''],
    ['a blank message', [entry('a.ts', 'M', '')], '  \n '],
    ['nothing staged', [entry('a.ts', '', 'M')], 'fix it'],
  ])('with %s the button is disabled and Ctrl+Enter does nothing', async (_name, entries, text) => {
    await mount(entries);
    fireEvent.change(messageBox(), { target: { value: text } });
    expect(commitButton()).toBeDisabled();
    fireEvent.keyDown(messageBox(), { key: 'Enter', ctrlKey: true });
    await settle();
    expect(fake.count('gitCommit')).toBe(0);
  });

  it('Ctrl+Enter commits a 70-character message whole; the toast shows 57 characters and "…"', async () => {
    await mount([entry('a.ts', 'M', '')]);
    const text = `Add ${'x'.repeat(66)}`;
    fireEvent.change(messageBox(), { target: { value: `  ${text}\n` } });
    fake.hold('gitCommit');
    fireEvent.keyDown(messageBox(), { key: 'Enter', ctrlKey: true });
    expect(commitButton()).toHaveTextContent('Committing…');
    expect(commitButton()).toBeDisabled();
    fireEvent.keyDown(messageBox(), { key: 'Enter', ctrlKey: true });
    expect(fake.calls.filter((c) => c.cmd === 'gitCommit').map((c) => c.args)).toEqual([[text]]);
    status = [];
    const loads = fake.count('gitStatus');
    fake.held('gitCommit')[0].resolve('abc1234');
    await settle();
    expect(toasts()).toEqual([{ tone: 'ok', title: 'Committed abc1234', body: `${text.slice(0, 57)}…` }]);
    expect(messageBox().value).toBe('');
    expect(fake.count('gitStatus')).toBe(loads + 1);
    expect(commitButton()).toHaveTextContent(/^Commit$/);
  });

  it('a failed commit keeps the message and shows "Commit failed"', async () => {
    await mount([entry('a.ts', 'M', '')]);
    fake.on('gitCommit', () => {
      throw 'no identity';
    });
    fireEvent.change(messageBox(), { target: { value: 'msg' } });
    fireEvent.click(commitButton());
    await settle();
    expect(toasts()).toEqual([{ tone: 'danger', title: 'Commit failed', body: 'no identity' }]);
    expect(messageBox().value).toBe('msg');
    expect(commitButton()).toBeEnabled();
  });
});

describe('SourceControlView loading', () => {
  it('twenty file events within 150 ms cause one status load, 200 ms after the last one', async () => {
    await mount([]);
    expect(fake.count('gitStatus')).toBe(1);
    for (let i = 0; i < 20; i++) {
      if (i > 0) await advance(7);
      emitFsChange({ kind: 'modify', path: `/w/f${i}` });
    }
    await advance(199);
    expect(fake.count('gitStatus')).toBe(1);
    await advance(1);
    expect(fake.count('gitStatus')).toBe(2);
  });

  it('keeps one git_status in flight: events during a call schedule one more after it', async () => {
    await mount([]);
    fake.hold('gitStatus');
    emitFsChange({ kind: 'modify', path: '/w/a' });
    await advance(200);
    expect(fake.held('gitStatus')).toHaveLength(1);
    for (let i = 0; i < 3; i++) {
      emitFsChange({ kind: 'modify', path: '/w/a' });
      await advance(250);
    }
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(fake.held('gitStatus')).toHaveLength(1);
    fake.held('gitStatus')[0].resolve([entry('old.ts', '', 'M')]);
    await settle();
    expect(fake.held('gitStatus')).toHaveLength(2);
    expect(rows('unstaged').map((r) => r.dataset.path)).toEqual(['old.ts']);
    fake.held('gitStatus')[1].resolve([entry('new.ts', '', 'M')]);
    await settle();
    expect(fake.held('gitStatus')).toHaveLength(2);
    expect(rows('unstaged').map((r) => r.dataset.path)).toEqual(['new.ts']);
  });

  it('an answer for the previous root never lands after the root changed', async () => {
    await mount([]);
    fake.hold('gitStatus');
    emitFsChange({ kind: 'modify', path: '/w/a' });
    await advance(200);
    act(() => useWorkspaceStore.setState({ root: '/other' }));
    fake.held('gitStatus')[0].resolve([entry('from-w.ts', '', 'M')]);
    await settle();
    expect(rows('unstaged')).toHaveLength(0);
    fake.held('gitStatus')[1].resolve([entry('from-other.ts', '', 'M')]);
    await settle();
    expect(rows('unstaged').map((r) => r.dataset.path)).toEqual(['from-other.ts']);
  });

  it('no workspace open: no host call', async () => {
    useWorkspaceStore.setState({ root: null });
    render(<SourceControlView />);
    emitFsChange({ kind: 'modify', path: '/x' });
    await advance(500);
    expect(fake.calls).toEqual([]);
  });
});
