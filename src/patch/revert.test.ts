// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { CheckpointEntry } from '../lib/hostCommands';
import { fakeGitHost } from '../sourceControl/fakeGitHost';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';

const host = vi.hoisted(() => ({ current: null as null | ReturnType<typeof fakeGitHost> }));
vi.mock('../lib/hostCommands', async () => {
  const { fakeGitHost } = await import('../sourceControl/fakeGitHost');
  host.current = fakeGitHost();
  return { insideHost: true, hostCommands: host.current.hostCommands };
});
const dialogs = vi.hoisted(() => ({
  asked: [] as { fn: string; text: string; options: unknown }[],
  answers: [] as boolean[],
}));
vi.mock('../shell/dialog', () => {
  const record = (fn: string) => async (text: string, options: unknown) => {
    dialogs.asked.push({ fn, text, options });
    return fn === 'message' ? undefined : (dialogs.answers.shift() ?? false);
  };
  return { confirm: record('confirm'), ask: record('ask'), message: record('message') };
});

const { revertToCheckpoint, revertQuestion } = await import('./revert');
const fake = host.current!;

const disk = new Map<string, string>();
const refresh = vi.fn(async () => {});
const entry: CheckpointEntry = {
  id: 'cp-1',
  label: 'Add login',
  timestamp_ms: 0,
  author: 'A',
  files_changed: ['a.ts'],
};

const tab = (path: string, baseline: string, content = baseline) => ({
  path,
  name: path.split('/').pop()!,
  language: 'typescript',
  content,
  baseline,
});

beforeEach(() => {
  fake.reset();
  disk.clear();
  dialogs.asked.length = 0;
  dialogs.answers.length = 0;
  refresh.mockReset();
  refresh.mockImplementation(async () => {});
  fake.on('readFile', (p: string) => {
    if (!disk.has(p)) throw 'No such file or directory (os error 2)';
    return disk.get(p);
  });
  fake.on('pathExists', (p: string) => disk.has(p));
  fake.on('gitCheckpointRevert', () => {
    // What the checkpoint holds: every open file but `same.ts` differs from what the tabs read.
    disk.set('/w/a.ts', 'a at checkpoint');
    disk.set('/w/b.ts', 'b at checkpoint');
    disk.set('/w/dirty.ts', 'dirty at checkpoint');
    disk.delete('/w/later.ts');
    return null;
  });
  useWorkspaceStore.setState({ root: '/w', refresh });
  disk.set('/w/a.ts', 'a now');
  disk.set('/w/b.ts', 'b now');
  disk.set('/w/dirty.ts', 'dirty now');
  disk.set('/w/same.ts', 'same');
  disk.set('/w/later.ts', 'made after');
  useEditorTabsStore.setState({
    tabs: [
      tab('/w/a.ts', 'a now'),
      // Not in the checkpoint's list, yet it changed with the revert.
      tab('/w/b.ts', 'b now'),
      tab('/w/dirty.ts', 'dirty now', 'dirty now + my edit'),
      tab('/w/same.ts', 'same', 'same + my edit'),
      tab('/w/later.ts', 'made after'),
    ],
    activePath: '/w/a.ts',
  });
});

const tabState = () =>
  Object.fromEntries(
    useEditorTabsStore.getState().tabs.map((t) => [t.path.slice(3), { content: t.content, disk: t.disk }]),
  );

describe('revertToCheckpoint', () => {
  it('cancelled in the dialog: no host call and nothing reloaded', async () => {
    dialogs.answers.push(false);
    expect(await revertToCheckpoint(entry)).toBe(false);
    expect(dialogs.asked).toEqual([
      {
        fn: 'confirm',
        text: 'Revert workspace to the state at "Add login"?\n\nThis overwrites your working tree with the contents of that checkpoint. Files the AI created since then are removed, unless they changed after it wrote them. The files it restores or removes are also staged in git\'s index.',
        options: { title: 'Time Machine — Revert', kind: 'warning' },
      },
    ]);
    expect(fake.calls).toEqual([]);
    expect(refresh).not.toHaveBeenCalled();
  });

  it.each([
    ['load the reverted version', true, 'dirty at checkpoint', undefined],
    ['keep my edits', false, 'dirty now + my edit', 'changed'],
  ])(
    'confirmed: one revert, every clean tab reloaded, one question for the dirty tab whose file changed; answer "%s"',
    async (_name, answer, dirtyContent, dirtyDisk) => {
      dialogs.answers.push(true, answer);
      expect(await revertToCheckpoint(entry)).toBe(true);
      expect(fake.calls.filter((c) => c.cmd === 'gitCheckpointRevert').map((c) => c.args)).toEqual([['cp-1']]);
      expect(dialogs.asked.map((d) => d.fn)).toEqual(['confirm', 'ask', 'message']);
      expect(dialogs.asked[1]).toEqual({
        fn: 'ask',
        text: 'The revert changed files that have unsaved edits in the editor:\n\n  dirty.ts\n\nLoad the reverted version (your edits are dropped) or keep your edits?',
        options: {
          title: 'Time Machine',
          kind: 'warning',
          okLabel: 'Load reverted version',
          cancelLabel: 'Keep my edits',
        },
      });
      expect(dialogs.asked[2]).toEqual({
        fn: 'message',
        text: 'Workspace reverted to that checkpoint.',
        options: { title: 'Time Machine' },
      });
      expect(tabState()).toEqual({
        'a.ts': { content: 'a at checkpoint', disk: undefined },
        'b.ts': { content: 'b at checkpoint', disk: undefined },
        'dirty.ts': { content: dirtyContent, disk: dirtyDisk },
        'same.ts': { content: 'same + my edit', disk: undefined },
        'later.ts': { content: 'made after', disk: 'deleted' },
      });
      expect(refresh).toHaveBeenCalledOnce();
    },
  );

  it('no dirty tab changed: no question', async () => {
    useEditorTabsStore.setState({ tabs: [tab('/w/a.ts', 'a now'), tab('/w/same.ts', 'same', 'edited')] });
    dialogs.answers.push(true);
    await revertToCheckpoint(entry);
    expect(dialogs.asked.map((d) => d.fn)).toEqual(['confirm', 'message']);
    expect(tabState()['a.ts'].content).toBe('a at checkpoint');
  });

  it.each([
    [
      'the revert',
      () =>
        fake.on('gitCheckpointRevert', () => {
          throw 'reference not found; class=Reference (4); code=NotFound (-3)';
        }),
      'Revert failed: reference not found; class=Reference (4); code=NotFound (-3)',
      0,
    ],
    [
      'the tree refresh',
      () => refresh.mockRejectedValue(new Error('listing failed')),
      'Revert failed: listing failed',
      1,
    ],
  ])('a failure of %s reports "Revert failed: " and the error', async (_name, breakIt, text, refreshes) => {
    breakIt();
    dialogs.answers.push(true, true);
    expect(await revertToCheckpoint(entry)).toBe(false);
    expect(dialogs.asked.at(-1)).toEqual({ fn: 'message', text, options: { title: 'Time Machine', kind: 'error' } });
    expect(refresh).toHaveBeenCalledTimes(refreshes);
  });

  it('closes the clean tabs of the files the revert removed, keeps a dirty one marked deleted, and reports removed and kept', async () => {
    fake.on('gitCheckpointRevert', () => {
      disk.delete('/w/later.ts');
      disk.delete('/w/same.ts');
      return { removed: ['later.ts', 'same.ts'], kept: [{ path: 'b.ts', reason: 'changed since the AI wrote it' }] };
    });
    dialogs.answers.push(true);
    expect(await revertToCheckpoint(entry)).toBe(true);
    expect(tabState()).toEqual({
      'a.ts': { content: 'a now', disk: undefined },
      'b.ts': { content: 'b now', disk: undefined },
      'dirty.ts': { content: 'dirty now + my edit', disk: undefined },
      'same.ts': { content: 'same + my edit', disk: 'deleted' },
    });
    expect(dialogs.asked.at(-1)).toEqual({
      fn: 'message',
      text: 'Workspace reverted to that checkpoint.\n\nRemoved (created by the AI, unchanged since): later.ts, same.ts\nKept b.ts — changed since the AI wrote it',
      options: { title: 'Time Machine' },
    });
  });

  it('the question quotes the label with straight quotation marks', () => {
    expect(revertQuestion('say "hi"')).toMatch(/^Revert workspace to the state at "say "hi""\?\n\n/);
  });
});
