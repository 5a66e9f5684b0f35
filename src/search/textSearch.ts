// Workspace text search and multi-file replace, shared by the search view and symbol rename.
import {
  hostCommands,
  listenHostEvent,
  type DirEntry,
  type SearchHitsFile,
  type SearchTextDone,
  type WorkspaceFileList,
} from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { backtrackingEngine, inThreadEngine, MatchTimeoutError, type MatchEngine } from './matchEngine';
import { buildMatcher, findMatches, mayBacktrack, type Match, type Matcher, type MatchOptions } from './matcher';

const replaceLog = createLogger('replace');

export interface SearchOptions extends MatchOptions {
  maxResults?: number;
  signal?: AbortSignal;
  /**
   * Called while the scan goes on, each time hits were added: a snapshot of the result so far,
   * so the view can show the first hits long before the last file is read. Its counts are those
   * of the files searched yet; the resolved result is the final word.
   */
  onProgress?: (partial: SearchResult) => void;
}

export interface SearchHit {
  relPath: string;
  absPath: string;
  line: number;
  col: number;
  matchLen: number;
  lineText: string;
}

export interface SearchResult {
  hits: SearchHit[];
  /** Over every file searched, also past the hit limit. */
  totalMatches: number;
  fileCount: number;
  /** More matches than `hits` holds. */
  truncated: boolean;
  /** Every file with a match, in search order, also those past the hit limit: what a replace rewrites. */
  matchedFiles: FileRef[];
  /** Files left unsearched, present only when there are any: over the 64 MiB read bound, unreadable. */
  oversize?: number;
  unreadable?: number;
  regexError?: string;
}

export type ReplaceStatus = 'changed' | 'no-matches' | 'read-failed' | 'write-failed' | 'unsaved' | 'timed-out';

export interface ReplaceResult {
  filesChanged: number;
  filesSkipped: number;
  matchesReplaced: number;
  perFile: { relPath: string; status: ReplaceStatus; matchesReplaced: number }[];
}

export interface FileRef {
  relPath: string;
  absPath: string;
}

export interface WorkspaceFile {
  path: string;
  relPath: string;
  content: string;
}

/** The open editors as replace sees them: a tab with unsaved edits is never written under. */
export interface OpenEditors {
  isDirty(path: string): boolean;
  /** Re-reads a file that has a tab; nothing for one that has none. */
  reload(path: string): Promise<unknown>;
}

/**
 * The walk and a first filter run in the host: it reads the files that `listFiles` names, skips
 * binary ones, and hands over only the lines that hold the needle (folding case as the matcher
 * does), so the contents of every other file never cross the channel.
 */
export interface HostTextSearch {
  /** Calls `onFiles` with each batch, in listing order; resolves once every batch has arrived. */
  run(
    id: string,
    root: string,
    needle: string,
    caseSensitive: boolean,
    onFiles: (files: SearchHitsFile[]) => void,
  ): Promise<SearchTextDone>;
  cancel(id: string): Promise<unknown>;
}

export const hostTextSearch: HostTextSearch = {
  async run(id, root, needle, caseSensitive, onFiles) {
    let received = 0;
    let expected = Infinity;
    let allArrived!: () => void;
    const arrived = new Promise<void>((resolve) => (allArrived = resolve));
    const unlisten = await listenHostEvent('search:hits', (batch) => {
      if (batch.id !== id) return;
      received++;
      onFiles(batch.files);
      if (received >= expected) allArrived();
    });
    try {
      // The answer and the events travel separately: the answer says how many events to wait for.
      const done = await hostCommands.searchText(id, root, needle, caseSensitive);
      expected = done.batches;
      if (received >= expected) allArrived();
      await arrived;
      return done;
    } finally {
      await unlisten().catch(() => undefined);
    }
  },
  cancel: (id) => hostCommands.searchTextCancel(id),
};

export interface SearchDeps {
  /** When given, searches whose matcher cannot backtrack run their walk in the host. */
  textSearch?: HostTextSearch;
  /** The files that search covers: those the ignore rules leave in. */
  listFiles(): Promise<WorkspaceFileList>;
  /** The semantic index's walk only. */
  readDir(path: string): Promise<DirEntry[]>;
  readFile(path: string): Promise<string>;
  writeFileAtomic(path: string, contents: string): Promise<unknown>;
  editors?: OpenEditors;
  /** For patterns that may backtrack; defaults to the time-limited worker. */
  engine?: MatchEngine;
}

export const hostSearchDeps: SearchDeps = {
  textSearch: hostTextSearch,
  listFiles: () => hostCommands.listWorkspaceFiles(),
  readDir: (p) => hostCommands.readDir(p),
  readFile: (p) => hostCommands.readFile(p),
  writeFileAtomic: (p, c) => hostCommands.writeFileAtomic(p, c),
};

export const DEFAULT_MAX_RESULTS = 200;
export const LINE_TEXT_LIMIT = 200;
// The semantic index's walk (workspaceTextFiles) keeps these bounds; search does not.
export const MAX_FILE_BYTES = 204_800;
export const MAX_FILES = 5_000;
/** The host's bound on a search's needle, in UTF-8 bytes. */
export const HOST_NEEDLE_LIMIT = 4_096;

const SKIPPED_DIRS = new Set([
  'node_modules',
  '.git',
  '.velmar',
  'dist',
  'build',
  'target',
  '.next',
  '.svelte-kit',
  '.cache',
  '.turbo',
  'coverage',
  '.vercel',
  '.netlify',
  '.idea',
  '.vscode',
  '.expo',
  '.gradle',
  'vendor',
  'venv',
  '.venv',
  '__pycache__',
]);

const TEXT_EXTENSIONS = new Set(
  (
    'ts tsx js jsx mjs cjs vue svelte astro py rs go rb php java kt swift cs scala c h cpp hpp cc hh ' +
    'css scss sass less html htm json jsonc yml yaml toml xml md mdx rst txt sh bash zsh fish ps1 sql ' +
    'graphql gql proto tf hcl lua r'
  ).split(' '),
);

function extension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot === -1 ? '' : name.slice(dot + 1).toLowerCase();
}

export function abortError(): Error {
  return new DOMException('The search was aborted.', 'AbortError');
}

export function isAbortError(e: unknown): boolean {
  return e instanceof Error && e.name === 'AbortError';
}

function checkAbort(signal?: AbortSignal) {
  if (signal?.aborted) throw abortError();
}

/** Reads started ahead of the one the walk waits for: each read is a round trip to the host. */
export const READ_AHEAD = 8;

/**
 * The indexable text files of the workspace for the semantic index, depth-first in listing
 * order, within its bounds. A few reads of the same folder run ahead of the caller, so a stopped
 * scan reads at most that many more files.
 */
export async function* workspaceTextFiles(
  root: string,
  deps: Pick<SearchDeps, 'readDir' | 'readFile'>,
  signal?: AbortSignal,
): AsyncGenerator<WorkspaceFile> {
  let count = 0;
  const isText = (entry: DirEntry) =>
    !entry.is_dir && TEXT_EXTENSIONS.has(extension(entry.name)) && entry.size <= MAX_FILE_BYTES;
  // Unreadable files are not searchable; the walk goes on.
  const read = (path: string) =>
    deps.readFile(path).then(
      (c) => c,
      () => null,
    );
  async function* visit(dir: string): AsyncGenerator<WorkspaceFile> {
    checkAbort(signal);
    let entries: DirEntry[];
    try {
      entries = await deps.readDir(dir);
    } catch {
      return;
    }
    const reads = new Map<number, Promise<string | null>>();
    let next = 0;
    const readAhead = (from: number) => {
      next = Math.max(next, from);
      while (next < entries.length && reads.size < READ_AHEAD) {
        if (isText(entries[next])) reads.set(next, read(entries[next].path));
        next++;
      }
    };
    for (const [i, entry] of entries.entries()) {
      if (count >= MAX_FILES) return;
      if (entry.is_dir) {
        if (SKIPPED_DIRS.has(entry.name) || entry.name.startsWith('.')) continue;
        yield* visit(entry.path);
      } else if (isText(entry)) {
        checkAbort(signal);
        readAhead(i);
        const content = await reads.get(i)!;
        reads.delete(i);
        readAhead(i + 1);
        checkAbort(signal);
        if (content === null) continue;
        count++;
        yield { path: entry.path, relPath: entry.path.slice(root.length).replace(/^\/+/, ''), content };
      }
    }
  }
  yield* visit(root);
}

export async function walkWorkspaceTextFiles(
  root: string,
  deps: Pick<SearchDeps, 'readDir' | 'readFile'>,
  signal?: AbortSignal,
): Promise<WorkspaceFile[]> {
  const files: WorkspaceFile[] = [];
  for await (const f of workspaceTextFiles(root, deps, signal)) files.push(f);
  return files;
}

/** Files left unsearched by a walk, as the view reports them. */
export interface LeftOut {
  oversize: number;
  unreadable: number;
}

const TOO_LARGE = 'file too large to open: ';

/**
 * The files that search covers, read in the page for matchers the host cannot filter for: every
 * listed file below `root`, binary ones (a zero byte) left out. A file that cannot be read is
 * counted in `leftOut`.
 */
export async function* searchableFiles(
  root: string,
  deps: SearchDeps,
  leftOut: LeftOut,
  signal?: AbortSignal,
): AsyncGenerator<WorkspaceFile> {
  checkAbort(signal);
  const listed = await deps.listFiles();
  const base = listed.root.endsWith('/') ? listed.root : `${listed.root}/`;
  const below = root === listed.root || `${root}/` === base ? '' : `${root.replace(/\/+$/, '')}/`;
  const paths = listed.files.map((rel) => base + rel).filter((p) => !below || p.startsWith(below));
  const reads = new Map<number, Promise<string | Error>>();
  let next = 0;
  const readAhead = () => {
    while (next < paths.length && reads.size < READ_AHEAD) {
      reads.set(
        next,
        deps.readFile(paths[next]).then(
          (c) => c,
          (e) => new Error(String(e)),
        ),
      );
      next++;
    }
  };
  for (let i = 0; i < paths.length; i++) {
    checkAbort(signal);
    readAhead();
    const content = await reads.get(i)!;
    reads.delete(i);
    checkAbort(signal);
    if (content instanceof Error) {
      if (content.message.startsWith(TOO_LARGE)) leftOut.oversize++;
      else if (!content.message.startsWith('path does not exist') && !/No such file/.test(content.message))
        leftOut.unreadable++;
      continue;
    }
    if (content.includes('\0')) continue;
    yield { path: paths[i], relPath: paths[i].slice(root.length).replace(/^\/+/, ''), content };
  }
}

const withLeftOut = (result: SearchResult, left: LeftOut): SearchResult => {
  if (left.oversize > 0) result.oversize = left.oversize;
  if (left.unreadable > 0) result.unreadable = left.unreadable;
  return result;
};

export function cutLine(line: string): string {
  // trimEnd strips exactly the white space and line terminators of "\s", without a regular
  // expression run per line.
  const trimmed = line.trimEnd();
  return trimmed.length > LINE_TEXT_LIMIT ? trimmed.slice(0, LINE_TEXT_LIMIT) + '…' : trimmed;
}

/**
 * Hits for matches in ascending order, reported on the line where each starts. `lineNumbers`
 * numbers the lines of `content` when it holds only some of a file's lines.
 */
export function hitsFor(
  file: FileRef,
  content: string,
  matches: Match[],
  lineNumbers?: readonly number[],
): SearchHit[] {
  const hits: SearchHit[] = [];
  const { relPath, absPath } = file;
  let index = 0;
  let lineStart = 0;
  let lineEnd = content.indexOf('\n');
  // Found once per line: a long minified line with many matches must not be cut again for each.
  let lineText: string | null = null;
  for (const m of matches) {
    while (lineEnd !== -1 && lineEnd < m.index) {
      index++;
      lineStart = lineEnd + 1;
      lineEnd = content.indexOf('\n', lineStart);
      lineText = null;
    }
    lineText ??= cutLine(content.slice(lineStart, lineEnd === -1 ? undefined : lineEnd));
    const line = lineNumbers ? lineNumbers[index] : index + 1;
    hits.push({ relPath, absPath, line, col: m.index - lineStart, matchLen: m.length, lineText });
  }
  return hits;
}

/** Snapshots to `onProgress`: at once for the first hits, then at most every PROGRESS_MS. */
export const PROGRESS_MS = 50;

function progressReporter(result: SearchResult, onProgress?: (partial: SearchResult) => void) {
  let shownHits = 0;
  let last = -Infinity;
  let pending: ReturnType<typeof setTimeout> | null = null;
  const emit = () => {
    pending = null;
    last = performance.now();
    shownHits = result.hits.length;
    onProgress!({ ...result, hits: result.hits.slice(), matchedFiles: result.matchedFiles.slice() });
  };
  return {
    update() {
      if (!onProgress || pending || result.fileCount === 0) return;
      if (shownHits === 0 && result.hits.length > 0) return emit();
      // Past the hit limit only the counts change; they are shown when the search ends.
      if (result.hits.length === shownHits) return;
      const wait = last + PROGRESS_MS - performance.now();
      if (wait <= 0) emit();
      else pending = setTimeout(emit, wait);
    },
    stop() {
      if (pending) clearTimeout(pending);
      pending = null;
    },
  };
}

const emptyResult = (): SearchResult => ({
  hits: [],
  totalMatches: 0,
  fileCount: 0,
  truncated: false,
  matchedFiles: [],
});

export async function searchWorkspaceText(
  root: string,
  query: string,
  options: SearchOptions = {},
  deps: SearchDeps = hostSearchDeps,
): Promise<SearchResult> {
  const q = query.trim();
  if (!q) return emptyResult();
  const built = buildMatcher(q, options);
  if (!built.ok) return { ...emptyResult(), regexError: built.error };
  const { matcher } = built;
  if (deps.textSearch && fitsHostSearch(q, matcher, options))
    return searchInHost(root, q, matcher, options, deps.textSearch);
  const engine = mayBacktrack(matcher, options) ? (deps.engine ?? backtrackingEngine()) : inThreadEngine;
  const max = options.maxResults ?? DEFAULT_MAX_RESULTS;
  const result = emptyResult();
  const left: LeftOut = { oversize: 0, unreadable: 0 };
  const progress = progressReporter(result, options.onProgress);
  try {
    return withLeftOut(await pageWalk(root, matcher, engine, max, result, left, progress, deps, options.signal), left);
  } finally {
    progress.stop();
  }
}

async function pageWalk(
  root: string,
  matcher: Matcher,
  engine: MatchEngine,
  max: number,
  result: SearchResult,
  left: LeftOut,
  progress: ReturnType<typeof progressReporter>,
  deps: SearchDeps,
  signal?: AbortSignal,
): Promise<SearchResult> {
  for await (const file of searchableFiles(root, deps, left, signal)) {
    checkAbort(signal);
    let matches: Match[];
    try {
      matches = await engine.find(file.content, matcher);
    } catch (e) {
      if (e instanceof MatchTimeoutError) return { ...emptyResult(), regexError: `${e.message} (${file.relPath})` };
      throw e;
    }
    checkAbort(signal);
    if (matches.length === 0) continue;
    const ref = { relPath: file.relPath, absPath: file.path };
    result.fileCount++;
    result.totalMatches += matches.length;
    result.matchedFiles.push(ref);
    // Past the limit the matches are only counted, so that the view can say how many it left out.
    const room = max - result.hits.length;
    if (matches.length > room) result.truncated = true;
    if (room > 0) for (const hit of hitsFor(ref, file.content, matches.slice(0, room))) result.hits.push(hit);
    progress.update();
  }
  return result;
}

/**
 * Whether the host's line filter finds every line the matcher can match: not for a user's own
 * regular expression (it may span lines or match what the filter cannot know), nor for a needle
 * that holds a line feed, lone surrogates or more than the host takes.
 */
function fitsHostSearch(q: string, matcher: Matcher, options: MatchOptions): boolean {
  if (mayBacktrack(matcher, options) || q.includes('\n')) return false;
  if (/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(q)) return false;
  return new TextEncoder().encode(q).length <= HOST_NEEDLE_LIMIT;
}

let hostSearchSeq = 0;

/** The same result as the walk in the page: the host's lines are matched here. */
function searchInHost(
  root: string,
  q: string,
  matcher: Matcher,
  options: SearchOptions,
  host: HostTextSearch,
): Promise<SearchResult> {
  const max = options.maxResults ?? DEFAULT_MAX_RESULTS;
  const result = emptyResult();
  const id = `search-${++hostSearchSeq}`;
  const signal = options.signal;
  const progress = progressReporter(result, options.onProgress);
  return new Promise<SearchResult>((resolve, reject) => {
    if (signal?.aborted) return reject(abortError());
    let finished = false;
    const stopHost = () => void host.cancel(id).catch(() => undefined);
    const finish = (settle: () => void) => {
      if (finished) return;
      finished = true;
      progress.stop();
      signal?.removeEventListener('abort', onAbort);
      settle();
    };
    const onAbort = () => {
      stopHost();
      finish(() => reject(abortError()));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    // A needle has no line feed, so every match lies within one line and starts where the same
    // matcher finds it in the whole text: the host joins the file's lines by line feeds and they
    // are matched as one text.
    const take = (file: SearchHitsFile) => {
      const ref = { relPath: file.path.slice(root.length).replace(/^\/+/, ''), absPath: file.path };
      const matches = findMatches(file.text, matcher);
      if (matches.length === 0) return;
      result.fileCount++;
      result.totalMatches += matches.length;
      result.matchedFiles.push(ref);
      // Past the limit the matches are only counted, so that the view can say how many it left out.
      const room = max - result.hits.length;
      if (matches.length > room) result.truncated = true;
      if (room > 0)
        for (const hit of hitsFor(ref, file.text, matches.slice(0, room), file.numbers)) result.hits.push(hit);
    };
    const onFiles = (files: SearchHitsFile[]) => {
      if (finished) return;
      for (const file of files) take(file);
      progress.update();
    };
    host.run(id, root, q, !!options.caseSensitive, onFiles).then(
      (done) =>
        finish(() => resolve(withLeftOut(result, { oversize: done.oversize ?? 0, unreadable: done.unreadable ?? 0 }))),
      (e) => finish(() => reject(e)),
    );
  });
}

export interface ReplaceOptions extends MatchOptions {
  /** Insert the replacement as typed, with no "$" sequences (symbol rename). */
  literalReplacement?: boolean;
}

export async function replaceInFiles(
  query: string,
  replacement: string,
  files: FileRef[],
  options: ReplaceOptions = {},
  deps: SearchDeps = hostSearchDeps,
): Promise<ReplaceResult> {
  const result: ReplaceResult = { filesChanged: 0, filesSkipped: 0, matchesReplaced: 0, perFile: [] };
  const built = buildMatcher(query, options);
  if (!built.ok) {
    replaceLog.warn(`replaceInFiles called with invalid regex: ${built.error}`);
    for (const f of files) result.perFile.push({ relPath: f.relPath, status: 'read-failed', matchesReplaced: 0 });
    result.filesSkipped = files.length;
    return result;
  }
  const { matcher } = built;
  const engine = mayBacktrack(matcher, options) ? (deps.engine ?? backtrackingEngine()) : inThreadEngine;
  const skip = (f: FileRef, status: ReplaceStatus) => {
    result.filesSkipped++;
    result.perFile.push({ relPath: f.relPath, status, matchesReplaced: 0 });
  };
  const dirty = (f: FileRef) => deps.editors?.isDirty(f.absPath) ?? false;

  for (const f of files) {
    if (dirty(f)) {
      skip(f, 'unsaved');
      continue;
    }
    let text: string;
    try {
      text = await deps.readFile(f.absPath);
    } catch (e) {
      replaceLog.warn(`read failed for ${f.relPath}`, e);
      skip(f, 'read-failed');
      continue;
    }
    let rewrite;
    try {
      rewrite = await engine.replace(text, matcher, replacement, !!options.literalReplacement);
    } catch (e) {
      if (!(e instanceof MatchTimeoutError)) throw e;
      replaceLog.warn(`match timed out for ${f.relPath}`);
      skip(f, 'timed-out');
      continue;
    }
    if (rewrite.count === 0) {
      result.perFile.push({ relPath: f.relPath, status: 'no-matches', matchesReplaced: 0 });
      continue;
    }
    // Checked again: the user may have typed into the tab while the file was read.
    if (dirty(f)) {
      skip(f, 'unsaved');
      continue;
    }
    try {
      await deps.writeFileAtomic(f.absPath, rewrite.text);
    } catch (e) {
      replaceLog.warn(`write failed for ${f.relPath}`, e);
      skip(f, 'write-failed');
      continue;
    }
    result.filesChanged++;
    result.matchesReplaced += rewrite.count;
    result.perFile.push({ relPath: f.relPath, status: 'changed', matchesReplaced: rewrite.count });
    // A clean tab left on the old text would write it back over the replace on its next save.
    await deps.editors?.reload(f.absPath).catch((e) => replaceLog.warn(`reload failed for ${f.relPath}`, e));
  }
  replaceLog.info(
    `replace complete: files=${result.filesChanged} matches=${result.matchesReplaced} skipped=${result.filesSkipped}`,
  );
  return result;
}
