// A host for tests whose workspace lives in memory: folders are the prefixes of file paths.
import { vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';

export interface FakeWorkspaceHost {
  files: Map<string, string>;
  dirs: Set<string>;
  calls: { cmd: string; args: Record<string, unknown> | undefined }[];
  /** Commands that throw this text. */
  fail: Map<string, string>;
  /** Any command on this path throws this text. */
  failPath: Map<string, string>;
  /** What the native two-button dialog answers (true is its ok button); each question is kept. */
  dialogAnswer: boolean;
  questions: string[];
  /** Commands held until the returned release is called. */
  hold(cmd: string): () => void;
  deliver(name: string, payload: unknown): void;
  count(cmd: string, path?: string): number;
}

export function installWorkspaceHost(files: Record<string, string> = {}, extraDirs: string[] = []): FakeWorkspaceHost {
  // Every write moves the file's stamp, as on disk; stamps are long past, so none counts as racy.
  const written = new Map<string, number>();
  let writes = 0;
  class StampedFiles extends Map<string, string> {
    override set(path: string, text: string) {
      written.set(path, ++writes);
      return super.set(path, text);
    }
  }
  const map: Map<string, string> = new StampedFiles(Object.entries(files));
  const dirs = new Set<string>(extraDirs);
  const addParents = (path: string) => {
    for (let i = path.lastIndexOf('/'); i > 0; i = path.lastIndexOf('/', i - 1)) dirs.add(path.slice(0, i));
  };
  [...map.keys(), ...extraDirs].forEach(addParents);
  const fail = new Map<string, string>();
  const failPath = new Map<string, string>();
  const held = new Map<string, Promise<void>>();
  let workspaceRoot: string | null = null;
  const snapshots = new Map<string, ReturnType<typeof listing>>();
  let listings = 0;

  const listing = (dir: string) => {
    const names = new Map<string, boolean>();
    for (const p of [...map.keys(), ...dirs]) {
      if (!p.startsWith(`${dir}/`)) continue;
      const rest = p.slice(dir.length + 1);
      const name = rest.split('/')[0];
      const isDir = rest.includes('/') || dirs.has(`${dir}/${name}`);
      names.set(name, (names.get(name) ?? false) || isDir);
    }
    return [...names]
      .map(([name, is_dir]) => {
        const file = `${dir}/${name}`;
        return {
          name,
          path: file,
          is_dir,
          size: map.get(file)?.length ?? 0,
          modified_ms: 1_000_000 + (written.get(file) ?? 0),
        };
      })
      .sort((a, b) => Number(b.is_dir) - Number(a.is_dir) || a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
  };

  const fake = installFakeBridge(async (cmd, args) => {
    const gate = held.get(cmd);
    if (gate) await gate;
    const failure = fail.get(cmd);
    if (failure) throw failure;
    const path = String(args?.path ?? args?.root ?? '');
    const pathFailure = failPath.get(path);
    if (pathFailure) throw pathFailure;
    switch (cmd) {
      case 'set_workspace':
        if (!dirs.has(path)) throw `not a directory: ${path}`;
        workspaceRoot = path;
        return path;
      case 'list_workspace_files': {
        // No ignore rules here: every file below the root, shallower first, then in byte order.
        const root = workspaceRoot ?? [...dirs].sort((a, b) => a.length - b.length)[0];
        if (!root) throw 'no workspace open';
        const rels = [...map.keys()].filter((p) => p.startsWith(`${root}/`)).map((p) => p.slice(root.length + 1));
        const depth = (r: string) => r.split('/').length;
        rels.sort((a, b) => depth(a) - depth(b) || (a < b ? -1 : a > b ? 1 : 0));
        return { root, files: rels };
      }
      case 'read_dir': {
        if (args?.limit === undefined) {
          if (!dirs.has(path)) throw `No such file or directory (os error 2)`;
          return listing(path);
        }
        // As the host pages: the first page lists the folder once, later pages slice that listing.
        let id = args.listing as string | undefined;
        if (id === undefined) {
          if (!dirs.has(path)) throw `No such file or directory (os error 2)`;
          id = `listing-${++listings}`;
          snapshots.set(id, listing(path));
        }
        const all = snapshots.get(id);
        if (!all) throw `the folder's listing is no longer open: list it again`;
        const offset = Math.min(Number(args.offset ?? 0), all.length);
        const entries = all.slice(offset, offset + Number(args.limit));
        if (args.namesOnly) {
          const names = entries.map((e) => e.name);
          return { listing: id, total: all.length, offset, dirs: entries.filter((e) => e.is_dir).length, names };
        }
        return { listing: id, total: all.length, offset, entries };
      }
      case 'read_file':
        if (!map.has(path)) throw `No such file or directory (os error 2)`;
        return map.get(path);
      case 'write_file_atomic':
      case 'create_file':
        map.set(path, String(args?.contents ?? ''));
        addParents(path);
        return null;
      case 'create_dir':
        dirs.add(path);
        addParents(path);
        return null;
      case 'path_exists':
        return map.has(path) || dirs.has(path);
      case 'watch_workspace':
      case 'plugin:process|exit':
      case 'plugin:event|listen':
      case 'plugin:event|unlisten':
        return null;
      case 'git_blame':
        return [];
      case 'plugin:dialog|message':
        host.questions.push(String(args?.message ?? ''));
        return host.dialogAnswer;
      default:
        throw `not implemented yet: ${cmd}`;
    }
  });

  const host: FakeWorkspaceHost = {
    dialogAnswer: false,
    questions: [],
    files: map,
    dirs,
    calls: fake.calls,
    fail,
    failPath,
    deliver: fake.deliver,
    hold(cmd) {
      let release!: () => void;
      held.set(
        cmd,
        new Promise<void>((r) => {
          release = r;
        }),
      );
      return () => {
        held.delete(cmd);
        release();
      };
    },
    count: (cmd, path) =>
      fake.calls.filter((c) => c.cmd === cmd && (path === undefined || (c.args?.path ?? c.args?.root) === path)).length,
  };
  return host;
}

/** `insideHost` is fixed when the command wrapper loads, so the modules load after the bridge. */
export async function loadWorkspaceModules() {
  vi.resetModules();
  const [workspace, tabs, close, watcher, projectSettings, blame, closeGuard] = await Promise.all([
    import('./useWorkspaceStore'),
    import('./useEditorTabsStore'),
    import('./closeWorkspace'),
    import('./useFsWatcher'),
    import('../ai/projectSettings'),
    import('../editor/blameCache'),
    import('./closeGuard'),
  ]);
  return { ...workspace, ...tabs, ...close, ...watcher, ...projectSettings, ...blame, ...closeGuard };
}
