import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { fakeBlameEditor } from './fakeBlameEditor';

const line = (n: number, author: string) => ({
  line: n,
  sha: 'abcdef1',
  sha_full: 'abcdef1234',
  author,
  author_email: 'a@example.com',
  summary: 'work',
  commit_time: 1,
  local_marker: false,
});

const tab = (path: string, text: string) => ({
  path,
  name: path.split('/').pop()!,
  language: 'typescript',
  content: text,
  baseline: text,
});

afterEach(() => {
  removeFakeBridge();
  document.head.querySelectorAll('style[data-blame-scope]').forEach((s) => s.remove());
});

describe('the blame gutter across tab switches', () => {
  // The second tab differs from the first by its path only, or by its text too.
  it.each([
    ['the same saved text', 'same\n', 'same\n'],
    ['another saved text', 'one\n', 'two\n'],
  ])('switching to a second tab with blame on shows its gutter: %s', async (_, textA, textB) => {
    const bridge = installFakeBridge((cmd, args) =>
      cmd === 'git_blame' ? [line(1, String(args?.path).endsWith('a.ts') ? 'Ada' : 'Bea')] : null,
    );
    vi.resetModules();
    const { useBlame } = await import('./CodeEditor');
    const { useBlameStore } = await import('./useBlameStore');
    const { blameScopeClass } = await import('./blameCache');
    const f = fakeBlameEditor();
    const a = tab('/w/a.ts', textA);
    const b = tab('/w/b.ts', textB);
    useBlameStore.getState().set(a.path, true);
    useBlameStore.getState().set(b.path, true);
    const styleOf = (path: string) =>
      [...document.head.querySelectorAll<HTMLStyleElement>('style[data-blame-scope]')].find(
        (s) => s.dataset.blameScope === blameScopeClass(path),
      );

    const view = renderHook(({ t }) => useBlame(f.editor as never, f.monaco as never, t), { initialProps: { t: a } });
    await waitFor(() => expect(styleOf(a.path)?.textContent).toContain('"Ada'));
    view.rerender({ t: b });
    // Quicker than the refresh pause after a save: the switch itself shows the gutter.
    await waitFor(() => expect(styleOf(b.path)?.textContent).toContain('"Bea'), { timeout: 300 });
    expect(styleOf(a.path)).toBeUndefined();
    expect(bridge.calls.filter((c) => c.cmd === 'git_blame').map((c) => c.args?.path)).toEqual([a.path, b.path]);

    // And back: the first tab's gutter comes again, from the cache.
    view.rerender({ t: a });
    await waitFor(() => expect(styleOf(a.path)?.textContent).toContain('"Ada'), { timeout: 300 });
    await act(() => new Promise((r) => setTimeout(r, 500)));
    expect(bridge.calls.filter((c) => c.cmd === 'git_blame')).toHaveLength(2);
    view.unmount();
  });
});
