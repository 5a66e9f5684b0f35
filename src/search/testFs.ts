// An in-memory workspace for the search tests: files by absolute path, folders implied.
import type { DirEntry } from '../lib/hostCommands';
import type { SearchDeps } from './textSearch';

export function memoryFs(root: string, files: Record<string, string>) {
  const disk = new Map(Object.entries(files).map(([rel, text]) => [`${root}/${rel}`, text]));
  const writes: { path: string; contents: string }[] = [];
  const reads: string[] = [];
  const failRead = new Set<string>();
  const failWrite = new Set<string>();
  const deps: SearchDeps = {
    async readDir(dir) {
      const seen = new Map<string, DirEntry>();
      for (const [path, text] of disk) {
        if (!path.startsWith(dir + '/')) continue;
        const [name, ...rest] = path.slice(dir.length + 1).split('/');
        const full = `${dir}/${name}`;
        if (!seen.has(name)) {
          seen.set(name, { name, path: full, is_dir: rest.length > 0, size: rest.length ? 0 : text.length, modified_ms: null });
        }
      }
      return [...seen.values()].sort((a, b) => Number(b.is_dir) - Number(a.is_dir) || a.name.localeCompare(b.name));
    },
    async readFile(path) {
      reads.push(path);
      if (failRead.has(path) || !disk.has(path)) throw `path does not exist: ${path}`;
      return disk.get(path)!;
    },
    async writeFileAtomic(path, contents) {
      if (failWrite.has(path)) throw 'Permission denied';
      writes.push({ path, contents });
      disk.set(path, contents);
      return null;
    },
  };
  return { deps, disk, writes, reads, failRead, failWrite, abs: (rel: string) => `${root}/${rel}` };
}
