import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { installWorkspaceHost, loadWorkspaceModules, type FakeWorkspaceHost } from './testHost';

let host: FakeWorkspaceHost;
let m: Awaited<ReturnType<typeof loadWorkspaceModules>>;
const tabs = () => m.useEditorTabsStore.getState();
const paths = () => tabs().tabs.map((t) => t.path);

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  host = installWorkspaceHost({ '/w/a.ts': 'A', '/w/b.md': 'B', '/w/c.py': 'C', '/w/Makefile': 'M' });
  m = await loadWorkspaceModules();
});
afterEach(() => removeFakeBridge());

describe('open', () => {
  it('reads the file into a new active tab with its name and language', async () => {
    await tabs().open('/w/a.ts');
    expect(tabs().tabs).toEqual([
      { path: '/w/a.ts', name: 'a.ts', language: 'typescript', content: 'A', baseline: 'A' },
    ]);
    expect(tabs().activePath).toBe('/w/a.ts');
  });

  it('an open tab is made active and not read again', async () => {
    await tabs().open('/w/a.ts');
    await tabs().open('/w/b.md');
    tabs().updateContent('/w/a.ts', 'edited');
    await tabs().open('/w/a.ts');
    expect(paths()).toEqual(['/w/a.ts', '/w/b.md']);
    expect(tabs().activePath).toBe('/w/a.ts');
    expect(host.count('read_file', '/w/a.ts')).toBe(1);
    expect(tabs().tabs[0].content).toBe('edited');
  });

  it('two overlapping opens of one path make one tab', async () => {
    await Promise.all([tabs().open('/w/a.ts'), tabs().open('/w/a.ts')]);
    expect(paths()).toEqual(['/w/a.ts']);
  });

  it('a failed read rejects and adds no tab', async () => {
    await expect(tabs().open('/w/missing.ts')).rejects.toBe('No such file or directory (os error 2)');
    expect(tabs().tabs).toEqual([]);
    expect(tabs().activePath).toBeNull();
  });
});

describe('close', () => {
  it.each([
    ['the active middle tab: the last one becomes active', '/w/b.md', '/w/b.md', '/w/c.py'],
    ['the active last tab: the new last one becomes active', '/w/c.py', '/w/c.py', '/w/b.md'],
    ['another tab: the active one stays', '/w/b.md', '/w/a.ts', '/w/b.md'],
  ])('%s', async (_, active, closed, expected) => {
    for (const p of ['/w/a.ts', '/w/b.md', '/w/c.py']) await tabs().open(p);
    tabs().setActive(active);
    tabs().close(closed);
    expect(paths()).not.toContain(closed);
    expect(tabs().activePath).toBe(closed === active ? expected : active);
  });

  it('closing the only tab leaves no active tab; closeAll removes every tab', async () => {
    await tabs().open('/w/a.ts');
    tabs().close('/w/a.ts');
    expect(tabs().activePath).toBeNull();
    await tabs().open('/w/a.ts');
    await tabs().open('/w/b.md');
    tabs().closeAll();
    expect(tabs()).toMatchObject({ tabs: [], activePath: null });
  });
});

describe('save and dirty state', () => {
  it('writes the content, after which the tab is clean', async () => {
    await tabs().open('/w/a.ts');
    tabs().updateContent('/w/a.ts', 'A2');
    expect(tabs().isDirty('/w/a.ts')).toBe(true);
    await tabs().save();
    expect(host.files.get('/w/a.ts')).toBe('A2');
    expect(tabs().isDirty('/w/a.ts')).toBe(false);
  });

  it('an edit typed while the write runs leaves the tab dirty', async () => {
    await tabs().open('/w/a.ts');
    tabs().updateContent('/w/a.ts', 'A2');
    const release = host.hold('write_file_atomic');
    const saving = tabs().save('/w/a.ts');
    await new Promise((r) => setTimeout(r, 0));
    tabs().updateContent('/w/a.ts', 'A3');
    release();
    await saving;
    expect(host.files.get('/w/a.ts')).toBe('A2');
    expect(tabs().tabs[0]).toMatchObject({ content: 'A3', baseline: 'A2' });
    expect(tabs().isDirty('/w/a.ts')).toBe(true);
  });

  it('an unchanged tab is written again and stays clean', async () => {
    await tabs().open('/w/a.ts');
    await tabs().save('/w/a.ts');
    expect(host.count('write_file_atomic', '/w/a.ts')).toBe(1);
    expect(tabs().isDirty('/w/a.ts')).toBe(false);
  });

  it('a failed write rejects and keeps the tab dirty', async () => {
    await tabs().open('/w/a.ts');
    tabs().updateContent('/w/a.ts', 'A2');
    host.fail.set('write_file_atomic', 'Read-only file system (os error 30)');
    await expect(tabs().save()).rejects.toBe('Read-only file system (os error 30)');
    expect(tabs().isDirty('/w/a.ts')).toBe(true);
  });

  it.each([
    ['no path and no active tab', undefined],
    ['a path without a tab', '/w/b.md'],
  ])('%s writes nothing', async (_, path) => {
    await tabs().save(path);
    expect(host.count('write_file_atomic')).toBe(0);
  });

  it('refuses to write over a file that changed on disk since it was read, unless told to', async () => {
    await tabs().open('/w/a.ts');
    tabs().updateContent('/w/a.ts', 'mine');
    host.files.set('/w/a.ts', 'replaced');
    const err = await tabs()
      .save('/w/a.ts')
      .catch((e) => e);
    expect(err).toBeInstanceOf(m.SaveConflictError);
    expect(err.path).toBe('/w/a.ts');
    expect(host.files.get('/w/a.ts')).toBe('replaced');
    expect(tabs().isDirty('/w/a.ts')).toBe(true);
    await tabs().save('/w/a.ts', { overwrite: true });
    expect(host.files.get('/w/a.ts')).toBe('mine');
    expect(tabs().isDirty('/w/a.ts')).toBe(false);
  });

  it('a file removed meanwhile is written again', async () => {
    await tabs().open('/w/a.ts');
    host.files.delete('/w/a.ts');
    await tabs().save('/w/a.ts');
    expect(host.files.get('/w/a.ts')).toBe('A');
  });

  it('dirtyTabs lists exactly the tabs whose content differs from the baseline', async () => {
    for (const p of ['/w/a.ts', '/w/b.md', '/w/c.py']) await tabs().open(p);
    tabs().updateContent('/w/a.ts', 'x');
    tabs().updateContent('/w/c.py', 'C');
    expect(
      tabs()
        .dirtyTabs()
        .map((t) => t.path),
    ).toEqual(['/w/a.ts']);
    expect(tabs().isDirty('/w/none')).toBe(false);
  });
});

describe('reload and reloadClean', () => {
  it('reload replaces unsaved edits with the file text and keeps order and the active tab', async () => {
    await tabs().open('/w/a.ts');
    await tabs().open('/w/b.md');
    tabs().updateContent('/w/a.ts', 'unsaved');
    host.files.set('/w/a.ts', 'from disk');
    await tabs().reload('/w/a.ts');
    expect(tabs().tabs[0]).toMatchObject({ content: 'from disk', baseline: 'from disk' });
    expect(paths()).toEqual(['/w/a.ts', '/w/b.md']);
    expect(tabs().activePath).toBe('/w/b.md');
  });

  it('reload of a path without a tab reads nothing; a failed read leaves the tab', async () => {
    await tabs().reload('/w/a.ts');
    expect(host.count('read_file')).toBe(0);
    await tabs().open('/w/a.ts');
    tabs().updateContent('/w/a.ts', 'kept');
    host.fail.set('read_file', 'gone');
    await expect(tabs().reload('/w/a.ts')).rejects.toBe('gone');
    expect(tabs().tabs[0].content).toBe('kept');
  });

  it('reloadClean reloads clean tabs and skips dirty ones, in the order asked', async () => {
    for (const p of ['/w/a.ts', '/w/b.md', '/w/c.py']) await tabs().open(p);
    tabs().updateContent('/w/c.py', 'C edited');
    tabs().updateContent('/w/a.ts', 'A edited');
    for (const p of ['/w/a.ts', '/w/b.md', '/w/c.py']) host.files.set(p, `${p} replaced`);
    const skipped = await tabs().reloadClean(['/w/c.py', '/w/b.md', '/w/a.ts', '/w/not-open.ts']);
    expect(skipped).toEqual(['/w/c.py', '/w/a.ts']);
    expect(tabs().tabs.map((t) => t.content)).toEqual(['A edited', '/w/b.md replaced', 'C edited']);
    expect(tabs().isDirty('/w/b.md')).toBe(false);
    expect(host.count('read_file', '/w/not-open.ts')).toBe(0);
    // The skipped tab cannot write back over the replace without the user's say.
    await expect(tabs().save('/w/a.ts')).rejects.toBeInstanceOf(m.SaveConflictError);
    expect(host.files.get('/w/a.ts')).toBe('/w/a.ts replaced');
  });

  it('reloadClean skips a tab edited while its read was under way', async () => {
    await tabs().open('/w/a.ts');
    host.files.set('/w/a.ts', 'replaced');
    const release = host.hold('read_file');
    const reloading = tabs().reloadClean(['/w/a.ts']);
    tabs().updateContent('/w/a.ts', 'typed');
    release();
    expect(await reloading).toEqual(['/w/a.ts']);
    expect(tabs().tabs[0]).toMatchObject({ content: 'typed', baseline: 'A' });
  });
});

describe('gotoLine and editor reports', () => {
  it('opens the file and sets a pending jump whose nonce differs every time', async () => {
    await tabs().gotoLine('/w/a.ts', 3);
    const first = tabs().pendingGoto!;
    expect(first).toMatchObject({ path: '/w/a.ts', line: 3, column: 1 });
    tabs().clearPendingGoto();
    expect(tabs().pendingGoto).toBeNull();
    await tabs().gotoLine('/w/a.ts', 3, 7);
    expect(tabs().pendingGoto).toMatchObject({ line: 3, column: 7 });
    expect(tabs().pendingGoto!.nonce).toBe(first.nonce + 1);
    expect(tabs().activePath).toBe('/w/a.ts');
  });

  it('a jump to a file that cannot be read rejects and sets nothing', async () => {
    await expect(tabs().gotoLine('/w/missing', 1)).rejects.toBeDefined();
    expect(tabs().pendingGoto).toBeNull();
  });

  it('moveToFront reorders without changing the active tab', async () => {
    for (const p of ['/w/a.ts', '/w/b.md', '/w/c.py']) await tabs().open(p);
    tabs().moveToFront('/w/c.py');
    expect(paths()).toEqual(['/w/c.py', '/w/a.ts', '/w/b.md']);
    tabs().moveToFront('/w/none');
    expect(paths()).toEqual(['/w/c.py', '/w/a.ts', '/w/b.md']);
  });
});

describe('syncWithDisk', () => {
  // Each case: the tab's typed text (null for none), what is on disk afterwards (null: removed),
  // and the tab's content, baseline and mark after the sync.
  it.each([
    ['a clean tab takes the new text', null, 'A2', 'A2', 'A2', undefined],
    ['a tab with edits keeps them and is marked changed', 'mine', 'A2', 'mine', 'A', 'changed'],
    ['edits equal to the new text make the tab clean', 'A2', 'A2', 'A2', 'A2', undefined],
    ['an unchanged file leaves the tab as it was', 'mine', 'A', 'mine', 'A', undefined],
    ['a removed file keeps the tab, marked deleted', null, null, 'A', 'A', 'deleted'],
    ['a removed file under edits keeps them, marked deleted', 'mine', null, 'mine', 'A', 'deleted'],
  ] as const)('%s', async (_, typed, onDisk, content, baseline, disk) => {
    await tabs().open('/w/a.ts');
    if (typed !== null) tabs().updateContent('/w/a.ts', typed);
    if (onDisk === null) host.files.delete('/w/a.ts');
    else host.files.set('/w/a.ts', onDisk);
    await tabs().syncWithDisk(['/w']);
    const tab = tabs().tabs[0];
    expect([tab.content, tab.baseline, tab.disk]).toEqual([content, baseline, disk]);
  });

  it('only tabs at or under the changed paths are read again', async () => {
    await tabs().open('/w/a.ts');
    await tabs().open('/w/b.md');
    await tabs().syncWithDisk(['/w/a.ts', '/w/a']);
    expect(host.count('read_file', '/w/a.ts')).toBe(2);
    expect(host.count('read_file', '/w/b.md')).toBe(1);
  });

  it('a burst that names only the root reads again just the tabs whose files changed', async () => {
    host.files.set('/w/sub/d.ts', 'D');
    host.dirs.add('/w/sub');
    for (const p of ['/w/a.ts', '/w/b.md', '/w/sub/d.ts']) await tabs().open(p);
    const reads = () => ['/w/a.ts', '/w/b.md', '/w/sub/d.ts'].map((p) => host.count('read_file', p));
    // The first burst has no stamp to go by.
    await tabs().syncWithDisk(['/w']);
    expect(reads()).toEqual([2, 2, 2]);
    await tabs().syncWithDisk(['/w']);
    expect(reads()).toEqual([2, 2, 2]);
    host.files.set('/w/sub/d.ts', 'D2');
    await tabs().syncWithDisk(['/w']);
    expect(reads()).toEqual([2, 2, 3]);
    expect(tabs().tabs[2]).toMatchObject({ content: 'D2', baseline: 'D2' });
    // An event naming the file is followed whatever its stamp; a removed file is noticed.
    await tabs().syncWithDisk(['/w/a.ts']);
    host.files.delete('/w/b.md');
    await tabs().syncWithDisk(['/w']);
    expect(reads()).toEqual([3, 3, 3]);
    expect(tabs().tabs[1].disk).toBe('deleted');
  });

  it('a file written within the racy window is read again on the next burst', async () => {
    await tabs().open('/w/a.ts');
    vi.spyOn(Date, 'now').mockReturnValue(1_000_000 + m.RACY_STAMP_MS - 1);
    await tabs().syncWithDisk(['/w']);
    await tabs().syncWithDisk(['/w']);
    expect(host.count('read_file', '/w/a.ts')).toBe(3);
  });

  it('a file that comes back clears the mark; a save clears "changed"', async () => {
    await tabs().open('/w/a.ts');
    host.files.delete('/w/a.ts');
    await tabs().syncWithDisk(['/w']);
    host.files.set('/w/a.ts', 'A');
    await tabs().syncWithDisk(['/w']);
    expect(tabs().tabs[0].disk).toBeUndefined();

    tabs().updateContent('/w/a.ts', 'mine');
    host.files.set('/w/a.ts', 'theirs');
    await tabs().syncWithDisk(['/w']);
    expect(tabs().tabs[0].disk).toBe('changed');
    await expect(tabs().save('/w/a.ts')).rejects.toBeInstanceOf(m.SaveConflictError);
    await tabs().save('/w/a.ts', { overwrite: true });
    expect(host.files.get('/w/a.ts')).toBe('mine');
    expect(tabs().tabs[0].disk).toBeUndefined();
  });

  it('a read that fails for another reason changes nothing', async () => {
    await tabs().open('/w/a.ts');
    host.failPath.set('/w/a.ts', 'stream did not contain valid UTF-8');
    await tabs().syncWithDisk(['/w']);
    expect(tabs().tabs[0]).toMatchObject({ content: 'A', baseline: 'A' });
    expect(tabs().tabs[0].disk).toBeUndefined();
  });
});
