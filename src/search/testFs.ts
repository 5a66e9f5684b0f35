// An in-memory workspace for the search tests: files by absolute path, folders implied.
import type { DirEntry, SearchHits } from '../lib/hostCommands';
import { escapeRegex } from './matcher';
import { searchableFiles, type LeftOut, type SearchDeps } from './textSearch';

export function memoryFs(root: string, files: Record<string, string>) {
  const disk = new Map(Object.entries(files).map(([rel, text]) => [`${root}/${rel}`, text]));
  const writes: { path: string; contents: string }[] = [];
  const reads: string[] = [];
  const failRead = new Set<string>();
  const failWrite = new Set<string>();
  const deps: SearchDeps = {
    // An in-memory folder has no ignore rules: every file is listed, in byte order.
    async listFiles() {
      const files = [...disk.keys()].map((p) => p.slice(root.length + 1));
      return { root, files: files.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)) };
    },
    async readDir(dir) {
      const seen = new Map<string, DirEntry>();
      for (const [path, text] of disk) {
        if (!path.startsWith(dir + '/')) continue;
        const [name, ...rest] = path.slice(dir.length + 1).split('/');
        const full = `${dir}/${name}`;
        if (!seen.has(name)) {
          seen.set(name, {
            name,
            path: full,
            is_dir: rest.length > 0,
            size: rest.length ? 0 : text.length,
            modified_ms: null,
          });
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

/**
 * The host's side of a text search over `deps`, as hostCommands and listenHostEvent offer it: the
 * page's own walk of the listed files and each file's lines that hold the needle. With `lateEvents` the events come
 * a turn of the event loop after they are sent, so that the answer overtakes them, as it can in
 * the real channel.
 */
export function fakeSearchHost(deps: SearchDeps, { lateEvents = false } = {}) {
  const handlers = new Set<(p: SearchHits) => void>();
  const cancelled = new Set<string>();
  const runs: string[] = [];
  const fake = {
    runs,
    cancelled,
    /** While set, a search sends its events and holds its answer until this settles. */
    holdAnswer: null as Promise<void> | null,
    async listenHostEvent(name: string, handler: (p: SearchHits) => void) {
      if (name !== 'search:hits') throw `no such event ${name}`;
      handlers.add(handler);
      return async () => void handlers.delete(handler);
    },
    async searchText(id: string, root: string, needle: string, caseSensitive: boolean) {
      runs.push(id);
      const re = new RegExp(escapeRegex(needle), caseSensitive ? 'u' : 'iu');
      let files = 0;
      let batches = 0;
      const left: LeftOut = { oversize: 0, unreadable: 0 };
      for await (const f of searchableFiles(root, deps, left)) {
        if (cancelled.has(id)) throw 'search cancelled';
        files++;
        const lines = f.content
          .split('\n')
          .map((text, i): [number, string] => [i + 1, text])
          .filter(([, text]) => re.test(text));
        if (!lines.length) continue;
        batches++;
        const batch: SearchHits = {
          id,
          files: [{ path: f.path, numbers: lines.map(([n]) => n), text: lines.map(([, t]) => t).join('\n') }],
        };
        const deliver = () => handlers.forEach((h) => h(batch));
        if (lateEvents) setTimeout(deliver, 0);
        else deliver();
      }
      await fake.holdAnswer;
      if (cancelled.has(id)) throw 'search cancelled';
      return { files, batches, ...left };
    },
    async searchTextCancel(id: string) {
      cancelled.add(id);
      return null;
    },
  };
  return fake;
}
