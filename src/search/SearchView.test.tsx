import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { useToastStore } from '../ui/useToastStore';
import { featureStores, type EditorTabsFeature, type WorkspaceFeature } from '../workbench/features';
import { fakeSearchHost, memoryFs } from './testFs';

const fs = memoryFs('/w', {});
const host = fakeSearchHost(fs.deps);
vi.mock('../lib/hostCommands', () => ({
  insideHost: true,
  listenHostEvent: (name: string, handler: never) => host.listenHostEvent(name, handler),
  hostCommands: {
    listWorkspaceFiles: () => fs.deps.listFiles(),
    readDir: (p: string) => fs.deps.readDir(p),
    readFile: (p: string) => fs.deps.readFile(p),
    writeFileAtomic: (p: string, c: string) => fs.deps.writeFileAtomic(p, c),
    searchText: (id: string, root: string, needle: string, cs: boolean) => host.searchText(id, root, needle, cs),
    searchTextCancel: (id: string) => host.searchTextCancel(id),
  },
}));

const { SearchView } = await import('./SearchView');

const settle = () => act(() => new Promise((r) => setTimeout(r, 300)));

describe('SearchView', () => {
  const workspace = create<WorkspaceFeature>(() => ({ root: '/w', openFolder: async () => null }));
  const reload = vi.fn(async (_p: string) => {});
  const gotoLine = vi.fn(async (_p: string, _l: number) => {});
  const tabs = create<EditorTabsFeature & { reload: typeof reload; gotoLine: typeof gotoLine }>(() => ({
    tabs: [],
    activePath: null,
    cursor: null,
    open: async () => null,
    setActive: () => {},
    closeAll: () => {},
    reload,
    gotoLine,
  }));

  beforeEach(() => {
    fs.disk.clear();
    fs.reads.length = 0;
    fs.writes.length = 0;
    fs.disk.set('/w/a.ts', 'const foo = 1;\nFoo(foo);');
    fs.disk.set('/w/b.ts', 'foo');
    featureStores.workspace = workspace;
    featureStores.editorTabs = tabs;
    workspace.setState({ root: '/w' });
    tabs.setState({ tabs: [] });
    useToastStore.setState({ toasts: [] });
    reload.mockClear();
    gotoLine.mockClear();
  });
  afterEach(() => {
    delete featureStores.workspace;
    delete featureStores.editorTabs;
  });

  const query = () => screen.getByPlaceholderText('Search in files…');

  it('searches after typing, groups by file and opens a hit at its line', async () => {
    render(<SearchView />);
    expect(query()).toHaveFocus();
    expect(screen.getByTestId('search-status')).toHaveTextContent('case-insensitive · substring');
    fireEvent.change(query(), { target: { value: 'foo' } });
    expect(screen.getByTestId('search-status')).toHaveTextContent('Searching…');
    await settle();
    expect(screen.getByTestId('search-status')).toHaveTextContent('4 matches in 2 files');
    expect(screen.getAllByTestId('search-group').map((g) => g.firstChild?.textContent)).toEqual([
      'a.ts3 matches',
      'b.ts1 match',
    ]);
    fireEvent.click(screen.getAllByTestId('search-hit')[2]);
    expect(gotoLine).toHaveBeenCalledWith('/w/a.ts', 2);
  });

  it("shows hits as the host finds them, and drops an older query's hits when a newer search starts", async () => {
    let release!: () => void;
    host.holdAnswer = new Promise<void>((r) => (release = r));
    try {
      render(<SearchView />);
      fireEvent.change(query(), { target: { value: 'foo' } });
      await settle();
      // Every event is in, the answer is not: the hits show, the counts wait for the end.
      expect(screen.getByTestId('search-status')).toHaveTextContent('Searching…');
      expect(screen.getAllByTestId('search-group').map((g) => g.firstChild?.textContent)).toEqual([
        'a.ts3 matches',
        'b.ts1 match',
      ]);
      expect(screen.queryByRole('button', { name: 'Replace All' })).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: 'Show replace input' }));
      expect(screen.getByRole('button', { name: 'Replace All' })).toBeDisabled();
      // A newer query: the older hits go when its search starts, before it has any of its own.
      fs.disk.set('/w/c.ts', 'bar');
      fireEvent.change(query(), { target: { value: 'bar' } });
      await act(() => new Promise((r) => setTimeout(r, 210)));
      expect(screen.queryAllByTestId('search-group').map((g) => g.firstChild?.textContent)).toEqual(['c.ts1 match']);
      release();
      await settle();
      expect(screen.getByTestId('search-status')).toHaveTextContent('1 match in 1 file');
      expect(screen.getByRole('button', { name: 'Replace All' })).toBeEnabled();
    } finally {
      host.holdAnswer = null;
      release();
    }
  });

  it('an invalid regex shows its error and disables Replace All', async () => {
    render(<SearchView />);
    fireEvent.click(screen.getByRole('button', { name: 'Use regular expression' }));
    fireEvent.click(screen.getByRole('button', { name: 'Show replace input' }));
    fireEvent.change(query(), { target: { value: '(' } });
    await settle();
    expect(screen.getByTestId('search-status').textContent).toMatch(/^Regex error: /);
    expect(screen.getByRole('button', { name: 'Replace All' })).toBeDisabled();
  });

  it('Replace All asks first, then rewrites, skips a dirty tab, reloads clean ones and searches again', async () => {
    tabs.setState({
      tabs: [
        { path: '/w/a.ts', content: 'edited', baseline: 'x' },
        { path: '/w/b.ts', content: 'foo', baseline: 'foo' },
      ],
    });
    render(<SearchView />);
    fireEvent.change(query(), { target: { value: 'foo' } });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Show replace input' }));
    fireEvent.change(screen.getByPlaceholderText('Replace with…'), { target: { value: 'bar' } });
    expect(screen.getAllByTestId('search-hit')[0].textContent).toContain('foobar');
    fireEvent.click(screen.getByRole('button', { name: 'Replace All' }));
    const ask = useToastStore.getState().toasts[0];
    expect(ask).toMatchObject({ tone: 'warn', title: 'Replace 4 matches in 2 files?', ttl_ms: 12000 });
    expect(fs.writes).toEqual([]);
    await act(async () => ask.action!.onClick());
    await settle();
    expect(fs.disk.get('/w/a.ts')).toBe('const foo = 1;\nFoo(foo);');
    expect(fs.disk.get('/w/b.ts')).toBe('bar');
    expect(reload).toHaveBeenCalledWith('/w/b.ts');
    expect(useToastStore.getState().toasts[1]).toMatchObject({
      tone: 'ok',
      title: 'Replaced 1 match in 1 file',
      body: '1 file with unsaved edits left unchanged: a.ts. Save or revert them, then run again.',
    });
    expect(screen.getByTestId('search-status')).toHaveTextContent('3 matches in 1 file');
  });

  it('past the hit limit says how many it shows of how many, and Replace All rewrites every matching file', async () => {
    fs.disk.clear();
    for (let i = 0; i < 250; i++) fs.disk.set(`/w/f${String(i).padStart(3, '0')}.ts`, 'foo');
    render(<SearchView />);
    fireEvent.change(query(), { target: { value: 'foo' } });
    await settle();
    expect(screen.getByTestId('search-status')).toHaveTextContent('200 results shown of 250 matches in 250 files');
    expect(screen.getAllByTestId('search-hit')).toHaveLength(200);
    expect(screen.queryByTestId('search-left-out')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show replace input' }));
    fireEvent.change(screen.getByPlaceholderText('Replace with…'), { target: { value: 'bar' } });
    fireEvent.click(screen.getByRole('button', { name: 'Replace All' }));
    const ask = useToastStore.getState().toasts[0];
    expect(ask.title).toBe('Replace 250 matches in 250 files?');
    await act(async () => ask.action!.onClick());
    await settle();
    expect([...fs.disk.values()].every((t) => t === 'bar')).toBe(true);
    expect(useToastStore.getState().toasts[1].title).toBe('Replaced 250 matches in 250 files');
  });

  it('names the files it left unsearched, and only while there are any', async () => {
    fs.disk.set('/w/huge.log', 'foo');
    fs.disk.set('/w/secret.txt', 'foo');
    const real = fs.deps.readFile;
    const spy = vi.spyOn(fs.deps, 'readFile').mockImplementation(async (p: string) => {
      if (p === '/w/huge.log') throw `file too large to open: ${p} is 70000000 bytes, the limit is 67108864 bytes`;
      if (p === '/w/secret.txt') throw 'Permission denied (os error 13)';
      return real(p);
    });
    render(<SearchView />);
    fireEvent.change(query(), { target: { value: 'foo' } });
    await settle();
    expect(screen.getByTestId('search-status')).toHaveTextContent('4 matches in 2 files');
    expect(screen.getByTestId('search-left-out').textContent).toBe(
      '1 file over 64 MiB skipped1 file could not be read',
    );
    spy.mockRestore();
    fs.disk.delete('/w/huge.log');
    fs.disk.delete('/w/secret.txt');
    fireEvent.change(query(), { target: { value: 'fo' } });
    await settle();
    expect(screen.getByTestId('search-status')).toHaveTextContent('4 matches in 2 files');
    expect(screen.queryByTestId('search-left-out')).toBeNull();
  });

  it('without a folder says so and searches nothing', async () => {
    workspace.setState({ root: null });
    render(<SearchView />);
    fireEvent.change(query(), { target: { value: 'foo' } });
    await settle();
    expect(screen.getByTestId('search-status')).toHaveTextContent('Open a folder to search');
    expect(fs.reads).toEqual([]);
  });
});
