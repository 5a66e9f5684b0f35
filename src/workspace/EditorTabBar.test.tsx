import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { installWorkspaceHost, loadWorkspaceModules, type FakeWorkspaceHost } from './testHost';

let host: FakeWorkspaceHost;
let m: Awaited<ReturnType<typeof loadWorkspaceModules>>;
let bar: typeof import('./EditorTabBar');

beforeEach(async () => {
  host = installWorkspaceHost({ '/w/a.ts': 'A', '/w/src/b.ts': 'B', '/w/c.md': 'C' });
  m = await loadWorkspaceModules();
  bar = await import('./EditorTabBar');
  await m.useWorkspaceStore.getState().openFolder('/w');
  for (const p of ['/w/a.ts', '/w/src/b.ts', '/w/c.md']) await m.useEditorTabsStore.getState().open(p);
});
afterEach(() => removeFakeBridge());

const tabNames = () => screen.getAllByRole('tab').map((t) => t.textContent?.replace('×', ''));
const selected = () => screen.getAllByRole('tab').find((t) => t.getAttribute('aria-selected') === 'true')?.title;
const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

describe('EditorTabBar', () => {
  it('shows one tab per open file, the last opened active, and a click activates another', () => {
    render(<bar.EditorTabBar />);
    expect(tabNames()).toEqual(['a.ts', 'b.ts', 'c.md']);
    expect(selected()).toBe('/w/c.md');
    fireEvent.click(screen.getByTitle('/w/a.ts'));
    expect(selected()).toBe('/w/a.ts');
    expect(m.useEditorTabsStore.getState().activePath).toBe('/w/a.ts');
  });

  it('marks a tab unsaved while its content differs from what is on disk', () => {
    render(<bar.EditorTabBar />);
    expect(screen.queryByLabelText('unsaved')).toBeNull();
    act(() => m.useEditorTabsStore.getState().updateContent('/w/src/b.ts', 'B edited'));
    expect(screen.getAllByLabelText('unsaved')).toHaveLength(1);
    act(() => m.useEditorTabsStore.getState().updateContent('/w/src/b.ts', 'B'));
    expect(screen.queryByLabelText('unsaved')).toBeNull();
  });

  it('closes a clean tab at once, and asks before dropping unsaved edits', async () => {
    render(<bar.EditorTabBar />);
    fireEvent.click(screen.getByLabelText('Close a.ts'));
    await flush();
    expect(tabNames()).toEqual(['b.ts', 'c.md']);
    expect(host.questions).toEqual([]);

    act(() => m.useEditorTabsStore.getState().updateContent('/w/c.md', 'C edited'));
    host.dialogAnswer = false;
    fireEvent.click(screen.getByLabelText('Close c.md'));
    await flush();
    expect(host.questions).toEqual(['"c.md" has unsaved changes.\n\nClose it and discard them?']);
    expect(tabNames()).toEqual(['b.ts', 'c.md']);

    host.dialogAnswer = true;
    fireEvent.click(screen.getByLabelText('Close c.md'));
    await flush();
    expect(tabNames()).toEqual(['b.ts']);
  });

  it('a middle click closes; Ctrl+W closes the active tab', async () => {
    render(<bar.EditorTabBar />);
    fireEvent(screen.getByTitle('/w/a.ts'), new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    await flush();
    expect(tabNames()).toEqual(['b.ts', 'c.md']);
    fireEvent.keyDown(window, { key: 'w', ctrlKey: true });
    await flush();
    expect(tabNames()).toEqual(['b.ts']);
  });

  it('renders nothing without tabs', () => {
    m.useEditorTabsStore.setState({ tabs: [], activePath: null });
    const { container } = render(<bar.EditorTabBar />);
    expect(container.firstChild).toBeNull();
  });

  it('tabs beyond the bar go into the overflow list, which brings one to the front', () => {
    // Each tab is 100 px wide in a 260 px bar: with the overflow button's room only two fit.
    const rect = (right: number) => ({
      right,
      left: right - 100,
      top: 0,
      bottom: 30,
      width: 100,
      height: 30,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    });
    const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      if (this.getAttribute('role') === 'tablist') return rect(260) as DOMRect;
      const path = this.dataset.tabPath;
      const order = m.useEditorTabsStore.getState().tabs.findIndex((t) => t.path === path);
      return rect(order < 0 ? 0 : 100 * (order + 1)) as DOMRect;
    });
    try {
      render(<bar.EditorTabBar />);
      const more = screen.getByLabelText('More tabs');
      expect(more.getAttribute('title')).toBe('1 more tab');
      fireEvent.click(more);
      const options = screen.getAllByRole('option');
      expect(options.map((o) => o.title)).toEqual(['/w/c.md']);
      fireEvent.click(options[0]);
      expect(m.useEditorTabsStore.getState().tabs[0].path).toBe('/w/c.md');
      expect(m.useEditorTabsStore.getState().activePath).toBe('/w/c.md');
      expect(screen.queryByRole('listbox')).toBeNull();
    } finally {
      spy.mockRestore();
    }
  });
});

describe('hiddenTabs', () => {
  it.each([
    { rights: [100, 200], bar: 300, hidden: [] },
    // The limit is the bar's right edge less the overflow button's room, with 1 px of slack.
    { rights: [100, 257], bar: 300, hidden: [] },
    { rights: [100, 258], bar: 300, hidden: ['t1'] },
    { rights: [100, 400, 500], bar: 300, hidden: ['t1', 't2'] },
  ])('$rights in a bar ending at $bar hides $hidden', async ({ rights, bar: right, hidden }) => {
    const { hiddenTabs } = await import('./EditorTabBar');
    expect(
      hiddenTabs(
        rights.map((r, i) => ({ path: `t${i}`, right: r })),
        right,
      ),
    ).toEqual(hidden);
  });
});
