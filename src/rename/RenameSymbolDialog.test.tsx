import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { fakeSearchHost, memoryFs } from '../search/testFs';
import { useToastStore } from '../ui/useToastStore';
import { featureStores, type EditorTabsFeature, type WorkspaceFeature } from '../workbench/features';

const fs = memoryFs('/w', {});
const host = fakeSearchHost(fs.deps);
vi.mock('../lib/hostCommands', () => ({
  insideHost: true,
  listenHostEvent: (name: string, handler: never) => host.listenHostEvent(name, handler),
  hostCommands: {
    readDir: (p: string) => fs.deps.readDir(p),
    readFile: (p: string) => fs.deps.readFile(p),
    writeFileAtomic: (p: string, c: string) => fs.deps.writeFileAtomic(p, c),
    searchText: (id: string, root: string, needle: string, cs: boolean) => host.searchText(id, root, needle, cs),
    searchTextCancel: (id: string) => host.searchTextCancel(id),
  },
}));

const { RenameSymbolDialog, renamedToast } = await import('./RenameSymbolDialog');
const { useRenameStore } = await import('./useRenameStore');
const { useRenameShortcut } = await import('./useRenameShortcut');

function Harness() {
  useRenameShortcut();
  return <RenameSymbolDialog />;
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 400)));

describe('RenameSymbolDialog', () => {
  const workspace = create<WorkspaceFeature>(() => ({ root: '/w', openFolder: async () => null }));
  const reload = vi.fn(async (_p: string) => {});
  const tabs = create<EditorTabsFeature & { reload: typeof reload; selection: unknown }>(() => ({
    tabs: [],
    activePath: null,
    cursor: null,
    selection: null,
    open: async () => null,
    setActive: () => {},
    closeAll: () => {},
    reload,
  }));

  beforeEach(() => {
    fs.disk.clear();
    fs.disk.set('/w/a.ts', 'const userId = 1;\nexport { userId };');
    fs.disk.set('/w/b.ts', 'userId();');
    featureStores.workspace = workspace;
    featureStores.editorTabs = tabs;
    workspace.setState({ root: '/w' });
    tabs.setState({ tabs: [], selection: null, cursor: null, activePath: null });
    useRenameStore.setState({ open: false, prefill: '' });
    useToastStore.setState({ toasts: [] });
    reload.mockClear();
  });
  afterEach(() => {
    delete featureStores.workspace;
    delete featureStores.editorTabs;
  });

  const press = (init: KeyboardEventInit) =>
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init })));

  it('Ctrl+Shift+R opens with the selection and focuses the new name', async () => {
    tabs.setState({ selection: { path: '/w/a.ts', text: 'userId', startLine: 1, endLine: 1 } });
    render(<Harness />);
    press({ key: 'R', ctrlKey: true, shiftKey: true });
    expect(useRenameStore.getState()).toMatchObject({ open: true, prefill: 'userId' });
    expect(screen.getByLabelText('New name')).toHaveFocus();
    await settle();
    expect(screen.getAllByTestId('rename-group').map((g) => g.textContent)).toEqual([
      expect.stringContaining('a.ts2 hits'),
      expect.stringContaining('b.ts1 hit'),
    ]);
  });

  it.each<[string, KeyboardEventInit, string | null]>([
    ['no folder open', { key: 'r', ctrlKey: true, shiftKey: true }, null],
    ['Alt held', { key: 'r', ctrlKey: true, shiftKey: true, altKey: true }, '/w'],
    ['no Shift', { key: 'r', ctrlKey: true }, '/w'],
  ])('does nothing with %s', (_n, init, root) => {
    workspace.setState({ root });
    render(<Harness />);
    press(init);
    expect(useRenameStore.getState().open).toBe(false);
  });

  it('opens from inside an element that keeps the keys to itself, as the code editor does', () => {
    tabs.setState({ selection: { path: '/w/a.ts', text: 'userId', startLine: 1, endLine: 1 } });
    render(<Harness />);
    const editor = document.createElement('textarea');
    const swallow = vi.fn((e: Event) => {
      e.preventDefault();
      e.stopPropagation();
    });
    editor.addEventListener('keydown', swallow);
    document.body.appendChild(editor);
    act(
      () =>
        void editor.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'R', ctrlKey: true, shiftKey: true, bubbles: true }),
        ),
    );
    expect(useRenameStore.getState()).toMatchObject({ open: true, prefill: 'userId' });
    // Taken before the editor could act on the keys too.
    expect(swallow).not.toHaveBeenCalled();
    editor.remove();
  });

  it('does nothing while focus is in the terminal', () => {
    render(<Harness />);
    const term = document.createElement('div');
    term.className = 'xterm';
    const area = document.createElement('textarea');
    term.appendChild(area);
    document.body.appendChild(term);
    act(
      () =>
        void area.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'R', ctrlKey: true, shiftKey: true, bubbles: true }),
        ),
    );
    expect(useRenameStore.getState().open).toBe(false);
    term.remove();
  });

  it('unchecking a file takes it out of the count and the apply; apply reloads and toasts', async () => {
    useRenameStore.setState({ open: true, prefill: 'userId' });
    tabs.setState({ tabs: [{ path: '/w/a.ts', content: 'x', baseline: 'x' }] });
    render(<RenameSymbolDialog />);
    await settle();
    fireEvent.change(screen.getByLabelText('New name'), { target: { value: 'accountId' } });
    expect(screen.getByTestId('rename-footer')).toHaveTextContent('3 occurrences in 2 files');
    fireEvent.click(screen.getAllByRole('checkbox')[1]);
    expect(screen.getByTestId('rename-footer')).toHaveTextContent('2 occurrences in 1 file · 1 skipped');
    fireEvent.click(screen.getByRole('button', { name: 'Rename 2 occurrences' }));
    await settle();
    expect(fs.disk.get('/w/a.ts')).toBe('const accountId = 1;\nexport { accountId };');
    expect(fs.disk.get('/w/b.ts')).toBe('userId();');
    expect(reload).toHaveBeenCalledWith('/w/a.ts');
    expect(useToastStore.getState().toasts[0]).toMatchObject({
      tone: 'ok',
      title: 'Renamed 2 occurrences',
      body: '1 file updated.',
    });
    expect(useRenameStore.getState().open).toBe(false);
  });

  it.each<[string, string]>([
    ['my name', 'New name cannot contain whitespace.'],
    ['a(b', 'New name contains characters that would break most code.'],
    ['@x', 'New name contains characters that would break most code.'],
    ['userId', 'New name is the same as the old name.'],
  ])('new name %j keeps apply disabled', async (name, message) => {
    useRenameStore.setState({ open: true, prefill: 'userId' });
    render(<RenameSymbolDialog />);
    await settle();
    fireEvent.change(screen.getByLabelText('New name'), { target: { value: name } });
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /^Rename \d/ })).toBeDisabled();
  });

  it('shows the empty state and closes on Escape', async () => {
    useRenameStore.setState({ open: true, prefill: 'nothingLikeThis' });
    render(<RenameSymbolDialog />);
    await settle();
    expect(screen.getByText('No whole-word matches for nothingLikeThis.')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByLabelText('New name'), { key: 'Escape' });
    expect(useRenameStore.getState().open).toBe(false);
  });
});

describe('renamedToast', () => {
  it.each([
    [
      { filesChanged: 2, filesSkipped: 1, matchesReplaced: 3, perFile: [] },
      'ok',
      'Renamed 3 occurrences',
      '2 files updated, 1 skipped.',
    ],
    [
      { filesChanged: 0, filesSkipped: 0, matchesReplaced: 0, perFile: [] },
      'warn',
      'No replacements made',
      'The files may have changed between preview and apply.',
    ],
    [
      {
        filesChanged: 0,
        filesSkipped: 1,
        matchesReplaced: 0,
        perFile: [{ relPath: 'a.ts', status: 'unsaved' as const, matchesReplaced: 0 }],
      },
      'warn',
      'No replacements made',
      '1 file with unsaved edits left unchanged: a.ts.',
    ],
  ])('%#', (r, tone, title, body) => expect(renamedToast(r)).toEqual({ tone, title, body }));
});
