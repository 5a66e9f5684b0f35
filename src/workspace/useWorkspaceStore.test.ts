import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { installWorkspaceHost, loadWorkspaceModules, type FakeWorkspaceHost } from './testHost';

const FILES = {
  '/w/package.json': '{}',
  '/w/README.md': '# hi',
  '/w/src/main.ts': 'main',
  '/w/src/components/Button.tsx': 'button',
  '/w/src/components/deep/Icon.tsx': 'icon',
  '/w/docs/guide.md': 'guide',
  '/w/.velmar/settings.json': '{"version":1,"models":{"openai":"x"}}',
};

let host: FakeWorkspaceHost;
let m: Awaited<ReturnType<typeof loadWorkspaceModules>>;
const ws = () => m.useWorkspaceStore.getState();
const names = (path: string) =>
  m.findNode(ws().tree, path)?.children?.map((c) => `${c.isDir ? 'd' : 'f'}:${c.name}`) ?? null;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  host = installWorkspaceHost(FILES);
  m = await loadWorkspaceModules();
});
afterEach(() => removeFakeBridge());

describe('openFolder', () => {
  it('sets the root and lists only its entries, folders first', async () => {
    await ws().openFolder('/w');
    expect(ws().root).toBe('/w');
    expect(ws().tree).toMatchObject({ name: 'w', path: '/w', isDir: true, loaded: true });
    expect(names('/w')).toEqual(['d:.velmar', 'd:docs', 'd:src', 'f:package.json', 'f:README.md']);
    expect(m.findNode(ws().tree, '/w/src')?.loaded).toBeUndefined();
    expect(host.count('read_dir')).toBe(1);
  });

  it('starts the watcher and loads the project settings without waiting', async () => {
    await ws().openFolder('/w');
    await flush();
    expect(host.count('watch_workspace')).toBe(1);
    expect(m.useProjectSettingsStore.getState().root).toBe('/w');
    expect(m.useProjectSettingsStore.getState().settings).toMatchObject({ models: { openai: 'x' } });
  });

  it('runs the registered baseline scan, and a failing scan or watcher does not fail the open', async () => {
    const scan = vi.fn(async () => {
      throw new Error('no analyzer');
    });
    m.workspaceServices.scanBaseline = scan;
    host.fail.set('watch_workspace', 'inotify limit');
    await expect(ws().openFolder('/w')).resolves.toBeUndefined();
    await flush();
    expect(scan).toHaveBeenCalledWith('/w');
    expect(console.warn).toHaveBeenCalledWith('[warn] workspace: watch failed', 'inotify limit');
    expect(console.warn).toHaveBeenCalledWith('[warn] workspace: baseline scan failed (non-fatal): Error: no analyzer');
    // A refresh (after changes on disk or an applied patch) starts it again; its cooldown decides.
    await ws().refresh();
    await flush();
    expect(scan.mock.calls).toEqual([['/w'], ['/w']]);
  });

  it.each([
    ['set_workspace', 'not a directory: /w'],
    ['read_dir', 'Permission denied (os error 13)'],
  ])('a failing %s rejects with the host text and leaves the store as it was', async (cmd, text) => {
    host.fail.set(cmd, text);
    await expect(ws().openFolder('/w')).rejects.toBe(text);
    expect(ws().root).toBeNull();
    expect(ws().tree).toBeNull();
  });

  it('keeps expandedPaths and clears the blame cache', async () => {
    ws().toggleExpanded('/w/src', true);
    await m.fetchBlame('/w/src/main.ts', 'main');
    await ws().openFolder('/w');
    expect(ws().expandedPaths.has('/w/src')).toBe(true);
    await m.fetchBlame('/w/src/main.ts', 'main');
    expect(host.count('git_blame')).toBe(2);
  });

  it('an older open that finishes last does not replace the newer folder', async () => {
    host.dirs.add('/v');
    const release = host.hold('set_workspace');
    const first = ws().openFolder('/w');
    release();
    const second = ws().openFolder('/v');
    await Promise.all([first, second]);
    expect(ws().root).toBe('/v');
  });
});

describe('loadChildren', () => {
  it('loads a folder once and copies only the path to it', async () => {
    await ws().openFolder('/w');
    const before = ws().tree!;
    const docs = m.findNode(before, '/w/docs')!;
    await ws().loadChildren(m.findNode(before, '/w/src')!);
    const after = ws().tree!;
    expect(after).not.toBe(before);
    expect(m.findNode(after, '/w/docs')).toBe(docs);
    expect(names('/w/src')).toEqual(['d:components', 'f:main.ts']);
    await ws().loadChildren(m.findNode(after, '/w/src')!);
    await ws().loadChildren(m.findNode(after, '/w/package.json')!);
    expect(host.count('read_dir', '/w/src')).toBe(1);
    expect(host.count('read_dir', '/w/package.json')).toBe(0);
  });

  it('a failed listing rejects and leaves the tree unchanged', async () => {
    await ws().openFolder('/w');
    const before = ws().tree;
    host.fail.set('read_dir', 'Permission denied (os error 13)');
    await expect(ws().loadChildren(m.findNode(before, '/w/src')!)).rejects.toBe('Permission denied (os error 13)');
    expect(ws().tree).toBe(before);
  });
});

describe('refresh', () => {
  it('lists the root and the open folders again without re-opening the folder', async () => {
    await ws().openFolder('/w');
    await ws().expandToReveal('/w/src/components/Button.tsx');
    await flush();
    const opened = {
      set: host.count('set_workspace'),
      watch: host.count('watch_workspace'),
      settings: host.count('read_file'),
    };
    host.files.set('/w/src/components/Card.tsx', 'card');
    host.files.set('/w/src/new.ts', 'x');
    await ws().refresh();
    expect(names('/w/src/components')).toEqual(['d:deep', 'f:Button.tsx', 'f:Card.tsx']);
    expect(names('/w/src')).toEqual(['d:components', 'f:main.ts', 'f:new.ts']);
    // Closed folders are listed again only when shown.
    expect(m.findNode(ws().tree, '/w/docs')?.loaded).toBeUndefined();
    expect(host.count('read_dir', '/w/docs')).toBe(0);
    expect({
      set: host.count('set_workspace'),
      watch: host.count('watch_workspace'),
      settings: host.count('read_file'),
    }).toEqual(opened);
  });

  it('an open folder under a closed one is not listed', async () => {
    await ws().openFolder('/w');
    await ws().expandToReveal('/w/src/components/Button.tsx');
    ws().toggleExpanded('/w/src', false);
    await ws().refresh();
    expect(host.count('read_dir', '/w/src/components')).toBe(1);
    expect(ws().expandedPaths.has('/w/src/components')).toBe(true);
  });

  it('an open folder that has gone is dropped, and one that cannot be listed stays unloaded', async () => {
    await ws().openFolder('/w');
    ws().toggleExpanded('/w/docs', true);
    await ws().loadChildren(m.findNode(ws().tree, '/w/docs')!);
    await ws().expandToReveal('/w/src/components/deep/Icon.tsx');
    host.files.delete('/w/docs/guide.md');
    host.dirs.delete('/w/docs');
    host.failPath.set('/w/src/components/deep', 'Permission denied (os error 13)');
    await ws().refresh();
    expect(names('/w')).toEqual(['d:.velmar', 'd:src', 'f:package.json', 'f:README.md']);
    expect(names('/w/src/components')).toEqual(['d:deep', 'f:Button.tsx']);
    expect(m.findNode(ws().tree, '/w/src/components/deep')?.loaded).toBeUndefined();
  });

  it('a refresh that ends after the folder was closed, or after a newer refresh, writes nothing', async () => {
    await ws().openFolder('/w');
    const release = host.hold('read_dir');
    const stale = ws().refresh();
    ws().close();
    release();
    await stale;
    expect(ws().tree).toBeNull();

    await ws().openFolder('/w');
    const releaseOld = host.hold('read_dir');
    const old = ws().refresh();
    host.files.set('/w/late.txt', '');
    releaseOld();
    await Promise.all([old, ws().refresh()]);
    expect(names('/w')).toContain('f:late.txt');
  });

  it('a folder opened while a refresh is under way keeps what it was given meanwhile', async () => {
    await ws().openFolder('/w');
    await ws().expandToReveal('/w/src/components/Button.tsx');
    // The refresh lists the root, then /w/src, then /w/src/components; docs is listed in one step.
    const release = host.hold('read_dir');
    const refreshed = ws().refresh();
    const docs = ws().loadChildren(m.findNode(ws().tree, '/w/docs')!);
    ws().toggleExpanded('/w/docs', true);
    release();
    await Promise.all([refreshed, docs]);
    expect(m.findNode(ws().tree, '/w/docs')?.loaded).toBe(true);
    expect(names('/w/docs')).toEqual(['f:guide.md']);
    expect(host.count('read_dir', '/w/docs')).toBe(1);
  });

  it('does nothing without a folder', async () => {
    await ws().refresh();
    expect(host.calls).toEqual([]);
  });
});

describe('expandToReveal', () => {
  it('opens and loads every ancestor from the outermost, not the entry itself', async () => {
    await ws().openFolder('/w');
    await ws().expandToReveal('/w/src/components/Button.tsx');
    expect([...ws().expandedPaths].sort()).toEqual(['/w/src', '/w/src/components']);
    expect(names('/w/src/components')).toEqual(['d:deep', 'f:Button.tsx']);
    const order = host.calls.filter((c) => c.cmd === 'read_dir').map((c) => c.args?.path);
    expect(order).toEqual(['/w', '/w/src', '/w/src/components']);
  });

  it.each([['/elsewhere/a.ts'], ['/w/README.md']])('%s opens nothing', async (path) => {
    await ws().openFolder('/w');
    await ws().expandToReveal(path);
    expect(ws().expandedPaths.size).toBe(0);
  });
});

describe('close and closeWorkspace', () => {
  it('close empties the store and the project settings but tells the host nothing', async () => {
    await ws().openFolder('/w');
    await flush();
    ws().toggleExpanded('/w/src', true);
    const sent = host.calls.length;
    ws().close();
    expect(ws()).toMatchObject({ root: null, tree: null });
    expect(ws().expandedPaths.size).toBe(0);
    expect(m.useProjectSettingsStore.getState().root).toBeNull();
    expect(host.calls.length).toBe(sent);
  });

  it('closeWorkspace runs the registered resets even when one fails, then closes tabs, chat and folder', async () => {
    await ws().openFolder('/w');
    await m.useEditorTabsStore.getState().open('/w/README.md');
    const order: string[] = [];
    const stopPreview = vi.fn(async () => {
      order.push('preview');
      throw 'preview_stop failed';
    });
    m.onWorkspaceClose(stopPreview);
    const unregister = m.onWorkspaceClose(() => order.push('inspector'));
    const reset = vi.fn(() => order.push('chat'));
    // The registry pulls in every panel; the chat store is all this needs of it.
    vi.doMock('../workbench/features', () => ({
      featureStores: { chat: { getState: () => ({ messages: [], reset }) } },
    }));
    await m.closeWorkspace();
    expect(order).toEqual(['preview', 'inspector', 'chat']);
    expect(m.useEditorTabsStore.getState().tabs).toEqual([]);
    expect(ws().root).toBeNull();
    unregister();
    await m.closeWorkspace();
    expect(order).toEqual(['preview', 'inspector', 'chat', 'preview', 'chat']);
    vi.doUnmock('../workbench/features');
  });
});
