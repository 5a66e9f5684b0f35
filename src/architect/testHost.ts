// An in-memory host for the Architect's tests that confines every write to the open folder, as the
// real host does, so a save aimed at the wrong workspace fails instead of passing unnoticed.
import { vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';

export interface ArchitectTestHost {
  files: Map<string, string>;
  writes: { path: string; contents: string }[];
  /** Commands that throw this text. */
  fail: Map<string, string>;
  root: string | null;
}

const inside = (root: string | null, path: string) => root !== null && (path === root || path.startsWith(`${root}/`));

export function installArchitectHost(files: Record<string, string> = {}, folders: string[] = []): ArchitectTestHost {
  const host: ArchitectTestHost = { files: new Map(Object.entries(files)), writes: [], fail: new Map(), root: null };
  const dirs = new Set(folders);
  installFakeBridge(async (cmd, args) => {
    const failure = host.fail.get(cmd);
    if (failure) throw failure;
    const path = String(args?.path ?? args?.root ?? args?.from ?? '');
    const confine = (p: string) => {
      if (!inside(host.root, p)) throw `path ${p} escapes workspace ${host.root}`;
    };
    switch (cmd) {
      case 'set_workspace':
        if (!dirs.has(path)) throw `not a directory: ${path}`;
        host.root = path;
        return path;
      case 'read_dir':
        return [];
      case 'watch_workspace':
      case 'plugin:event|listen':
      case 'plugin:event|unlisten':
        return null;
      case 'path_exists':
        confine(path);
        return host.files.has(path) || dirs.has(path);
      case 'read_file':
        confine(path);
        if (!host.files.has(path)) throw 'No such file or directory (os error 2)';
        return host.files.get(path);
      case 'create_dir':
        confine(path);
        dirs.add(path);
        return null;
      case 'write_file_atomic':
        confine(path);
        host.files.set(path, String(args?.contents));
        host.writes.push({ path, contents: String(args?.contents) });
        return null;
      case 'rename_path': {
        const to = String(args?.to);
        confine(path);
        confine(to);
        if (!host.files.has(path)) throw `source does not exist: ${path}`;
        if (host.files.has(to)) throw `destination already exists: ${to}`;
        host.files.set(to, host.files.get(path)!);
        host.files.delete(path);
        return null;
      }
      default:
        throw `not implemented yet: ${cmd}`;
    }
  });
  return host;
}

/** `insideHost` is fixed when the command wrapper loads, so the modules load after the bridge. */
export async function loadArchitectModules() {
  vi.resetModules();
  const [store, panel, file, workspace, close] = await Promise.all([
    import('./useArchitectStore'),
    import('./useArchitectPanelStore'),
    import('./architectFile'),
    import('../workspace/useWorkspaceStore'),
    import('../workspace/closeWorkspace'),
  ]);
  return { ...store, ...panel, ...file, ...workspace, ...close };
}
