import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { installWorkspaceHost, loadWorkspaceModules, type FakeWorkspaceHost } from './testHost';

let host: FakeWorkspaceHost;
let m: Awaited<ReturnType<typeof loadWorkspaceModules>>;

function Mount({ hook }: { hook: () => void }) {
  hook();
  return null;
}

beforeEach(async () => {
  host = installWorkspaceHost({ '/w/a.ts': 'A' });
  m = await loadWorkspaceModules();
  await m.useWorkspaceStore.getState().openFolder('/w');
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

const settle = () =>
  act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });

describe('useFsWatcher', () => {
  it('ten events 50 ms apart give one refresh, 150 ms after the tenth', async () => {
    const refresh = vi.fn(async () => {});
    m.useWorkspaceStore.setState({ refresh });
    vi.useFakeTimers();
    render(<Mount hook={m.useFsWatcher} />);
    await settle();
    for (let i = 0; i < 10; i++) {
      host.deliver('fs:change', { kind: 'modify', path: `/w/f${i}` });
      vi.advanceTimersByTime(i < 9 ? 50 : 149);
    }
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('a refresh lists the tree again but does not re-open the folder', async () => {
    vi.useFakeTimers();
    render(<Mount hook={m.useFsWatcher} />);
    await settle();
    host.files.set('/w/b.ts', 'B');
    host.deliver('fs:change', { kind: 'create', path: '/w/b.ts' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(m.useWorkspaceStore.getState().tree?.children?.map((c) => c.name)).toEqual(['a.ts', 'b.ts']);
    expect(host.count('set_workspace')).toBe(1);
    expect(host.count('watch_workspace')).toBe(1);
  });

  it('the changed paths of a burst reach the open tabs: a clean tab shows the new text', async () => {
    await m.useEditorTabsStore.getState().open('/w/a.ts');
    vi.useFakeTimers();
    render(<Mount hook={m.useFsWatcher} />);
    await settle();
    host.files.set('/w/a.ts', 'A from outside');
    // The workspace watcher names the root, however deep the change was.
    host.deliver('fs:change', { kind: 'modify', path: '/w' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(m.useEditorTabsStore.getState().tabs[0]).toMatchObject({
      content: 'A from outside',
      baseline: 'A from outside',
    });
  });

  it('unmounting ends the subscription and cancels a pending refresh', async () => {
    const refresh = vi.fn(async () => {});
    m.useWorkspaceStore.setState({ refresh });
    vi.useFakeTimers();
    const view = render(<Mount hook={m.useFsWatcher} />);
    await settle();
    host.deliver('fs:change', { kind: 'modify', path: '/w/a.ts' });
    view.unmount();
    await settle();
    host.deliver('fs:change', { kind: 'modify', path: '/w/a.ts' });
    vi.advanceTimersByTime(1000);
    expect(refresh).not.toHaveBeenCalled();
  });

  it('passes each event on to the file listeners', async () => {
    const fsEvents = await import('./fsEvents');
    const seen: string[] = [];
    const stop = fsEvents.onFsChange((c) => seen.push(`${c.kind} ${c.path}`));
    render(<Mount hook={m.useFsWatcher} />);
    await settle();
    host.deliver('fs:change', { kind: 'rename', path: '/w/x' });
    stop();
    host.deliver('fs:change', { kind: 'remove', path: '/w/y' });
    expect(seen).toEqual(['rename /w/x']);
  });
});

describe('partial watching', () => {
  const partial = (path: string, watched: number) => host.deliver('fs:watch_partial', { path, watched });

  it('is shown once per root as a notice that stays until dismissed', async () => {
    const { useToastStore } = await import('../ui/useToastStore');
    useToastStore.setState({ toasts: [] });
    const view = render(<Mount hook={m.useFsWatcher} />);
    await settle();
    expect(useToastStore.getState().toasts).toHaveLength(0);
    partial('/w', 4096);
    const toasts = useToastStore.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ tone: 'warn', title: 'Some folders are not watched', ttl_ms: 0 });
    expect(toasts[0].body).toContain('only 4096 folders of /w are watched');

    // The same root again (a reopened folder, a remounted workbench) adds nothing; another root does.
    useToastStore.getState().dismiss(toasts[0].id);
    partial('/w', 4000);
    view.unmount();
    render(<Mount hook={m.useFsWatcher} />);
    await settle();
    partial('/w', 4096);
    expect(useToastStore.getState().toasts).toHaveLength(0);
    partial('/other', 12);
    expect(useToastStore.getState().toasts.map((t) => t.body)).toEqual([
      expect.stringContaining('only 12 folders of /other'),
    ]);
  });

  it('does not refresh the tree', async () => {
    const refresh = vi.fn(async () => {});
    m.useWorkspaceStore.setState({ refresh });
    vi.useFakeTimers();
    render(<Mount hook={m.useFsWatcher} />);
    await settle();
    partial('/w', 10);
    vi.advanceTimersByTime(1000);
    expect(refresh).not.toHaveBeenCalled();
  });

  it('is no longer heard after unmounting', async () => {
    const { useToastStore } = await import('../ui/useToastStore');
    useToastStore.setState({ toasts: [] });
    const view = render(<Mount hook={m.useFsWatcher} />);
    await settle();
    view.unmount();
    await settle();
    partial('/w', 10);
    expect(useToastStore.getState().toasts).toHaveLength(0);
  });
});
