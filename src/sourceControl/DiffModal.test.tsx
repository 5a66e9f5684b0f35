import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { fakeGitHost } from './fakeGitHost';

const host = vi.hoisted(() => ({ current: null as null | ReturnType<typeof fakeGitHost> }));
vi.mock('../lib/hostCommands', async () => {
  const { fakeGitHost } = await import('./fakeGitHost');
  host.current = fakeGitHost();
  return { insideHost: true, hostCommands: host.current.hostCommands };
});
vi.mock('../diff/DiffViewer', () => ({
  DiffViewer: (p: { path: string; oldText: string; newText: string; height: number }) => (
    <pre data-testid="viewer" data-path={p.path} data-height={p.height}>
      {JSON.stringify([p.oldText, p.newText])}
    </pre>
  ),
}));

const { DiffModal, diffHeight } = await import('./DiffModal');
const { useDiffModalStore } = await import('./useDiffModalStore');
const fake = host.current!;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

const head: Record<string, string | Error> = {};
const disk: Record<string, string> = {};

beforeEach(() => {
  fake.reset();
  for (const k of Object.keys(head)) delete head[k];
  for (const k of Object.keys(disk)) delete disk[k];
  fake.on('gitShowHead', (p: string) => {
    const v = head[p];
    if (v === undefined) throw `path not in HEAD: ${p}`;
    if (v instanceof Error) throw v;
    return v;
  });
  fake.on('readFile', (p: string) => {
    if (!(p in disk)) throw 'No such file or directory (os error 2)';
    return disk[p];
  });
  useWorkspaceStore.setState({ root: '/w/' });
  useDiffModalStore.setState({ openPath: null });
});

const viewerTexts = () => JSON.parse(screen.getByTestId('viewer').textContent!);

describe('DiffModal', () => {
  it('renders nothing while closed', () => {
    render(<DiffModal />);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.calls).toEqual([]);
  });

  it.each([
    ['an added file: HEAD side empty', 'src/new.ts', '', 'line\n', ['', 'line\n']],
    ['a modified file', 'src/a.ts', 'old\n', 'new\n', ['old\n', 'new\n']],
    ['a deleted file: working side empty', 'gone.md', 'was here\n', undefined, ['was here\n', '']],
  ])('%s', async (_name, path, headText, diskText, texts) => {
    head[path] = headText;
    if (diskText !== undefined) disk[`/w/${path}`] = diskText;
    render(<DiffModal />);
    act(() => useDiffModalStore.getState().openTo(path));
    expect(screen.getByText('Loading diff…')).toBeInTheDocument();
    await settle();
    expect(viewerTexts()).toEqual(texts);
    expect(fake.calls.find((c) => c.cmd === 'readFile')!.args).toEqual([`/w/${path}`]);
    expect(Number(screen.getByTestId('viewer').dataset.height)).toBe(diffHeight(window.innerHeight));
    expect(diffHeight(1000)).toBe(728);
  });

  it.each([
    ['the host text', 'binary file — diff not supported', 'binary file — diff not supported'],
    ['a fallback when the failure has no text', new Error(''), 'failed to load diff'],
  ])('a git_show_head failure shows "Can’t show this diff" with %s', async (_name, failure, text) => {
    head['bin.dat'] = typeof failure === 'string' ? '' : failure;
    if (typeof failure === 'string')
      fake.on('gitShowHead', () => {
        throw failure;
      });
    disk['/w/bin.dat'] = 'x';
    render(<DiffModal />);
    act(() => useDiffModalStore.getState().openTo('bin.dat'));
    await settle();
    expect(screen.getByText('Can’t show this diff')).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('shows the file name, its folder and "vs HEAD" in the header, attached to the body over the window', async () => {
    head['src/lib/x.ts'] = '';
    render(<DiffModal />);
    act(() => useDiffModalStore.getState().openTo('src/lib/x.ts'));
    await settle();
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toMatch(/^x\.tssrc\/lib\/vs HEAD✕/);
    const backdrop = screen.getByTestId('diff-modal-backdrop');
    expect(backdrop.parentElement).toBe(document.body);
    expect(backdrop.style.zIndex).toBe('155');
  });

  it('a slow answer for the previous path never shows under the next one', async () => {
    head['a.ts'] = 'A-head';
    head['b.ts'] = 'B-head';
    disk['/w/a.ts'] = 'A-work';
    disk['/w/b.ts'] = 'B-work';
    fake.hold('gitShowHead');
    render(<DiffModal />);
    act(() => useDiffModalStore.getState().openTo('a.ts'));
    act(() => useDiffModalStore.getState().openTo('b.ts'));
    const [first, second] = fake.held('gitShowHead');
    second.resolve('B-head');
    await settle();
    expect(viewerTexts()).toEqual(['B-head', 'B-work']);
    first.resolve('A-head');
    await settle();
    expect(viewerTexts()).toEqual(['B-head', 'B-work']);
  });

  it('reopening another path shows loading, not the previous texts', async () => {
    head['a.ts'] = 'A-head';
    disk['/w/a.ts'] = 'A-work';
    render(<DiffModal />);
    act(() => useDiffModalStore.getState().openTo('a.ts'));
    await settle();
    fake.hold('gitShowHead');
    act(() => useDiffModalStore.getState().openTo('b.ts'));
    expect(screen.queryByTestId('viewer')).toBeNull();
    expect(screen.getByText('Loading diff…')).toBeInTheDocument();
  });

  it('with no workspace open it stays idle: the frame with an empty body and no host call', () => {
    useWorkspaceStore.setState({ root: null });
    render(<DiffModal />);
    act(() => useDiffModalStore.getState().openTo('a.ts'));
    expect(screen.getByRole('dialog')).toHaveAttribute('data-state', 'idle');
    expect(fake.calls).toEqual([]);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['the backdrop', () => fireEvent.mouseDown(screen.getByTestId('diff-modal-backdrop'))],
    ['✕', () => fireEvent.click(screen.getByRole('button', { name: 'Close (Esc)' }))],
  ])('%s closes it; a press inside the dialog does not', async (_name, close) => {
    head['a.ts'] = '';
    render(<DiffModal />);
    act(() => useDiffModalStore.getState().openTo('a.ts'));
    await settle();
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(useDiffModalStore.getState().openPath).toBe('a.ts');
    act(() => void close());
    expect(useDiffModalStore.getState().openPath).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
