import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { installWorkspaceHost, loadWorkspaceModules, type FakeWorkspaceHost } from './testHost';

let host: FakeWorkspaceHost;
let m: Awaited<ReturnType<typeof loadWorkspaceModules>>;
let panel: typeof import('./ExplorerPanel');

const FILES = {
  '/w/README.md': '# w',
  '/w/src/main.ts': 'main',
  '/w/src/lib/util.ts': 'util',
  '/w/docs/guide.md': 'guide',
};

beforeEach(async () => {
  host = installWorkspaceHost(FILES);
  m = await loadWorkspaceModules();
  panel = await import('./ExplorerPanel');
});
afterEach(() => removeFakeBridge());

const flush = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });
const rows = () =>
  [...document.querySelectorAll<HTMLElement>('[role="tree"] button[data-path]')].map((b) => b.dataset.path);
const row = (path: string) => document.querySelector<HTMLElement>(`[role="tree"] button[data-path="${path}"]`)!;

async function openWorkspace() {
  await act(() => m.useWorkspaceStore.getState().openFolder('/w'));
}

describe('ExplorerPanel', () => {
  it('without a folder offers the three ways in; those whose dialog is missing are disabled', () => {
    render(<panel.ExplorerPanel />);
    const buttons = ['Create New Project', 'Open Folder…', 'Clone Repository…'].map((name) =>
      screen.getByRole('button', { name }),
    );
    expect(buttons.map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, false, true]);
    expect(screen.queryByRole('tree')).toBeNull();
  });

  it('lists the root, folders first, and reads a folder only when it is first expanded', async () => {
    await openWorkspace();
    render(<panel.ExplorerPanel />);
    expect(rows()).toEqual(['/w', '/w/docs', '/w/src', '/w/README.md']);
    expect(host.count('read_dir', '/w/src')).toBe(0);

    fireEvent.click(row('/w/src'));
    await flush();
    expect(rows()).toEqual(['/w', '/w/docs', '/w/src', '/w/src/lib', '/w/src/main.ts', '/w/README.md']);
    expect(row('/w/src').getAttribute('aria-expanded')).toBe('true');
    expect(host.count('read_dir', '/w/src')).toBe(1);

    // Collapsing and expanding again uses what was read.
    fireEvent.click(row('/w/src'));
    await flush();
    expect(rows()).toEqual(['/w', '/w/docs', '/w/src', '/w/README.md']);
    fireEvent.click(row('/w/src'));
    await flush();
    expect(rows()).toContain('/w/src/main.ts');
    expect(host.count('read_dir', '/w/src')).toBe(1);
    expect(host.count('read_dir', '/w/src/lib')).toBe(0);
  });

  it('a folder that cannot be listed stays closed', async () => {
    await openWorkspace();
    host.failPath.set('/w/docs', 'Permission denied (os error 13)');
    render(<panel.ExplorerPanel />);
    fireEvent.click(row('/w/docs'));
    await flush();
    expect(row('/w/docs').getAttribute('aria-expanded')).toBe('false');
    expect(rows()).toEqual(['/w', '/w/docs', '/w/src', '/w/README.md']);
  });

  it('a click on a file opens it in a tab with its content', async () => {
    await openWorkspace();
    render(<panel.ExplorerPanel />);
    fireEvent.click(row('/w/README.md'));
    await flush();
    const tabs = m.useEditorTabsStore.getState();
    expect(tabs.activePath).toBe('/w/README.md');
    expect(tabs.tabs.find((t) => t.path === '/w/README.md')?.content).toBe('# w');
  });

  it('the context menu offers new entries everywhere and rename and delete below the root', async () => {
    await openWorkspace();
    render(<panel.ExplorerPanel />);
    const menuItems = () => screen.getAllByRole('menuitem').map((i) => i.textContent);
    fireEvent.contextMenu(row('/w'));
    expect(menuItems()).toEqual(['New File…', 'New Folder…']);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.contextMenu(row('/w/README.md'));
    expect(menuItems()).toEqual(['New File…', 'New Folder…', 'Rename…', 'Delete']);
  });

  it('closing the folder names the unsaved files, and keeps everything when the answer is no', async () => {
    await openWorkspace();
    await act(() => m.useEditorTabsStore.getState().open('/w/README.md'));
    act(() => m.useEditorTabsStore.getState().updateContent('/w/README.md', '# edited'));
    render(<panel.ExplorerPanel />);
    host.dialogAnswer = false;
    fireEvent.click(screen.getByRole('button', { name: 'Close folder (Ctrl+Shift+W)' }));
    await flush();
    expect(host.questions).toHaveLength(1);
    expect(host.questions[0]).toMatch(/1 file has unsaved changes, which will be lost:\n• README\.md$/);
    expect(m.useWorkspaceStore.getState().root).toBe('/w');
    expect(m.useEditorTabsStore.getState().tabs).toHaveLength(1);

    host.dialogAnswer = true;
    fireEvent.click(screen.getByRole('button', { name: 'Close folder (Ctrl+Shift+W)' }));
    // Closing loads the feature registry, which takes a while in the test DOM.
    await waitFor(() => expect(m.useWorkspaceStore.getState().root).toBeNull(), { timeout: 15000 });
    expect(m.useEditorTabsStore.getState().tabs).toHaveLength(0);
    expect(screen.getByRole('button', { name: 'Open Folder…' })).toBeTruthy();
  });

  it('a folder of 20,000 entries puts a screenful of rows in the page, and scrolling reaches the last entry', async () => {
    const many: Record<string, string> = {};
    for (let i = 0; i < 20000; i++) many[`/w/big/f${String(i).padStart(5, '0')}.txt`] = '';
    host = installWorkspaceHost({ ...FILES, ...many });
    m = await loadWorkspaceModules();
    panel = await import('./ExplorerPanel');
    await openWorkspace();
    render(<panel.ExplorerPanel />);
    fireEvent.click(row('/w/big'));
    await flush();
    expect(row('/w/big').getAttribute('aria-expanded')).toBe('true');
    const shown = rows();
    expect(shown.length).toBeGreaterThan(20);
    expect(shown.length).toBeLessThan(200);
    expect(shown).toContain('/w/big/f00000.txt');
    expect(shown).not.toContain('/w/big/f19999.txt');

    // The scroll range is that of every row, so the last entry is where it would be in a full list.
    const scroller = document.querySelector<HTMLElement>('[role="tree"]')!;
    const spacers = [...scroller.children].filter((c) => c.tagName === 'DIV') as HTMLElement[];
    const total = spacers.reduce((sum, d) => sum + parseFloat(d.style.height), 0) + shown.length * 22;
    // The root, its four entries and the folder's.
    const all = 1 + 4 + 20000;
    expect(total).toBe(all * 22);

    scroller.scrollTop = (all - 10) * 22;
    fireEvent.scroll(scroller);
    await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
    const end = rows();
    expect(end).toContain('/w/big/f19999.txt');
    expect(end).toContain('/w/README.md');
    expect(end.length).toBeLessThan(200);
    fireEvent.click(row('/w/big/f19999.txt'));
    await flush();
    expect(m.useEditorTabsStore.getState().activePath).toBe('/w/big/f19999.txt');
  });

  describe('a folder of 25,000 entries, listed by pages', () => {
    const names = (path: string) =>
      (m.useWorkspaceStore.getState().tree?.children ?? [])
        .find((c) => c.path === path)
        ?.children?.map((c) => c.name) ?? [];
    async function setUp() {
      const many: Record<string, string> = {};
      for (let i = 0; i < 25000; i++) many[`/w/big/f${String(i).padStart(5, '0')}.txt`] = '';
      // Folders that sort before, among and after the files by name: they come first all the same.
      for (const d of ['Zsub', 'asub', 'msub']) many[`/w/big/${d}/x.ts`] = '';
      host = installWorkspaceHost({ ...FILES, ...many });
      m = await loadWorkspaceModules();
      panel = await import('./ExplorerPanel');
      await openWorkspace();
      render(<panel.ExplorerPanel />);
      // The first page answers; later ones wait until released.
      let release = host.hold('read_dir');
      fireEvent.click(row('/w/big'));
      release();
      release = host.hold('read_dir');
      await flush();
      return () => release();
    }

    it('shows its first page at once and the rest in order as the pages arrive', async () => {
      const release = await setUp();
      expect(row('/w/big').getAttribute('aria-expanded')).toBe('true');
      expect(names('/w/big')).toHaveLength(1000);
      expect(rows().slice(1, 6)).toEqual(['/w/big', '/w/big/asub', '/w/big/msub', '/w/big/Zsub', '/w/big/f00000.txt']);
      const paging = host.calls.filter((c) => c.cmd === 'read_dir' && c.args?.path === '/w/big').map((c) => c.args);
      expect(paging).toEqual([
        { path: '/w/big', limit: 1000 },
        { path: '/w/big', limit: m.NEXT_PAGE, offset: 1000, listing: paging[1]?.listing, namesOnly: true },
      ]);
      expect(paging[1]?.listing).toMatch(/^listing-/);

      release();
      await waitFor(() => expect(names('/w/big')).toHaveLength(25003));
      const expected = [
        'asub',
        'msub',
        'Zsub',
        ...Array.from({ length: 25000 }, (_, i) => `f${String(i).padStart(5, '0')}.txt`),
      ];
      expect(names('/w/big')).toEqual(expected);
      expect(host.count('read_dir', '/w/big')).toBe(1 + Math.ceil((25003 - m.FIRST_PAGE) / m.NEXT_PAGE));

      const scroller = document.querySelector<HTMLElement>('[role="tree"]')!;
      scroller.scrollTop = 25010 * 22;
      fireEvent.scroll(scroller);
      await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
      expect(rows()).toContain('/w/big/f24999.txt');
    });

    it('a refresh while pages are under way lists the folder again, and the older pages are dropped', async () => {
      const release = await setUp();
      const refreshed = m.useWorkspaceStore.getState().refresh();
      release();
      await act(() => refreshed);
      await waitFor(() => expect(names('/w/big')).toHaveLength(25003));
      await flush();
      const got = names('/w/big');
      expect(new Set(got).size).toBe(25003);
      expect(got.slice(0, 4)).toEqual(['asub', 'msub', 'Zsub', 'f00000.txt']);
      expect(got[25002]).toBe('f24999.txt');
    });

    it('refreshes in a row while pages are under way: no entry leaves, and the folder is listed whole once more', async () => {
      const release = await setUp();
      const lengths: number[] = [];
      const stop = m.useWorkspaceStore.subscribe(() => lengths.push(names('/w/big').length));
      host.files.set('/w/big/aaa.txt', '');
      const refreshes = [1, 2, 3].map(() => m.useWorkspaceStore.getState().refresh());
      release();
      await act(() => Promise.all(refreshes));
      await flush();
      stop();
      const whole = lengths.findIndex((n) => n >= 25003);
      expect(whole).toBeGreaterThanOrEqual(0);
      expect(Math.min(...lengths.slice(whole))).toBeGreaterThanOrEqual(25003);
      const got = names('/w/big');
      expect(got).toHaveLength(25004);
      expect(new Set(got).size).toBe(25004);
      expect(got.slice(0, 5)).toEqual(['asub', 'msub', 'Zsub', 'aaa.txt', 'f00000.txt']);
      // The first listing (a first page and one more), then two of the refreshes, not three: the
      // two asked for while the first ran share the one after it.
      expect(host.count('read_dir', '/w/big')).toBe(2 + 2 * 2);
    });

    it('a page that fails leaves the folder to be listed again, whole', async () => {
      const release = await setUp();
      host.fail.set('read_dir', "the folder's listing is no longer open: list it again");
      release();
      await flush();
      // Not loaded, so the explorer lists it again; while the host refuses, the first page stays.
      const node = () => m.useWorkspaceStore.getState().tree!.children!.find((c) => c.path === '/w/big')!;
      expect(node().loaded).toBe(false);
      expect(names('/w/big')).toHaveLength(1000);
      host.fail.delete('read_dir');
      await act(() => m.useWorkspaceStore.getState().loadChildren(node()));
      await waitFor(() => expect(names('/w/big')).toHaveLength(25003));
    });
  });
});
