// The semantic code index: the workspace's source files embedded once per content, kept in
// `.velmar/embeddings.json`, and searched by cosine similarity.
import { hostCommands, type DirEntry } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
// eslint-disable-next-line import-x/no-restricted-paths -- the workspace text walk is the search feature's engine, which other features drive
import { workspaceTextFiles } from '../search/textSearch';
import {
  EMBEDDING_DIMENSIONS,
  NOT_CONFIGURED,
  embeddingCostUsd,
  embeddingsConfigured,
  embedTexts,
  isZeroVector,
} from './embeddings';
import { ignoringReadDir } from './ignoreRules';

export const CODE_INDEX_PATH = '.velmar/embeddings.json';
export const PREVIEW_CHARS = 600;

const log = createLogger('code-index');

export interface IndexedFile {
  path: string;
  relPath: string;
  content: string;
  hash: string;
}

export interface CodeIndexEntry {
  path: string;
  relPath: string;
  hash: string;
  vector: number[];
  preview: string;
}

export interface CodeIndexStats {
  totalFiles: number;
  added: number;
  updated: number;
  unchanged: number;
  removed: number;
  tokensBilled: number;
  costUsd: number;
}

export interface SemanticHit {
  path: string;
  relPath: string;
  score: number;
  preview: string;
}

export interface CodeIndexDeps {
  readDir(path: string): Promise<DirEntry[]>;
  readFile(path: string): Promise<string>;
  writeFileAtomic(path: string, contents: string): Promise<unknown>;
  createDir(path: string): Promise<unknown>;
  pathExists(path: string): Promise<boolean>;
}

export const hostIndexDeps: CodeIndexDeps = {
  readDir: (p) => hostCommands.readDir(p),
  readFile: (p) => hostCommands.readFile(p),
  writeFileAtomic: (p, c) => hostCommands.writeFileAtomic(p, c),
  createDir: (p) => hostCommands.createDir(p),
  pathExists: (p) => hostCommands.pathExists(p),
};

const under = (root: string, rel: string) => `${root.replace(/\/+$/, '')}/${rel}`;

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The files the index takes: the workspace walk without what git ignores and without `.env` files. */
export async function collectIndexFiles(root: string, deps: CodeIndexDeps = hostIndexDeps): Promise<IndexedFile[]> {
  const walkDeps = {
    readDir: ignoringReadDir(root, deps),
    readFile: deps.readFile,
    writeFileAtomic: deps.writeFileAtomic,
  };
  const out: IndexedFile[] = [];
  for await (const f of workspaceTextFiles(root, walkDeps)) out.push({ ...f, hash: await sha256Hex(f.content) });
  return out;
}

/** One root's entries; a build holds its own so that it never saves into another root's file. */
export class CodeIndex {
  entries = new Map<string, CodeIndexEntry>();
  gitignoreChecked = false;
  constructor(readonly root: string) {}
}

let loaded: CodeIndex | null = null;

export function currentCodeIndex(): CodeIndex | null {
  return loaded;
}

function parseIndex(text: string): Map<string, CodeIndexEntry> | null {
  const data: unknown = JSON.parse(text);
  if (!data || typeof data !== 'object') return null;
  const { version, entries } = data as { version?: unknown; entries?: unknown };
  if (version !== 1 || !entries || typeof entries !== 'object' || Array.isArray(entries)) return null;
  const kept = Object.entries(entries).filter((pair): pair is [string, CodeIndexEntry] => isEntry(pair[1]));
  const dropped = Object.keys(entries).length - kept.length;
  // A damaged entry would fail every build and every query; without it the file is embedded again.
  if (dropped > 0) log.warn(`ignored ${dropped} unreadable entries of the stored index`);
  return new Map(kept);
}

function isEntry(v: unknown): v is CodeIndexEntry {
  if (!v || typeof v !== 'object') return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.path === 'string' &&
    typeof e.relPath === 'string' &&
    typeof e.hash === 'string' &&
    typeof e.preview === 'string' &&
    Array.isArray(e.vector) &&
    e.vector.every((x) => typeof x === 'number' && Number.isFinite(x))
  );
}

export async function loadCodeIndex(root: string, deps: CodeIndexDeps = hostIndexDeps): Promise<CodeIndex> {
  if (loaded?.root === root) return loaded;
  const index = new CodeIndex(root);
  loaded = index;
  try {
    const entries = parseIndex(await deps.readFile(under(root, CODE_INDEX_PATH)));
    if (entries) index.entries = entries;
  } catch {
    // A missing or unreadable index is built anew.
  }
  return index;
}

// The index is a per-checkout cache of absolute paths: committed, it would enter every checkpoint and
// push. It is kept out of git by an ignore file of the folder it lives in, which names itself too, so
// the user's own tracked .gitignore is never written.
export const INDEX_GITIGNORE_PATH = '.velmar/.gitignore';
const INDEX_GITIGNORE_COVERING = ['embeddings.json', '/embeddings.json', '*.json', '/*.json', '*', '/*'];
const INDEX_GITIGNORE_BLOCK = [
  '# Velmar — per-clone semantic index cache.',
  '/embeddings.json',
  '/.gitignore',
  '',
].join('\n');

/** The folder's ignore file's new text, or null when a line already keeps the index out of git. */
export function withIndexIgnored(old: string | null): string | null {
  // Git drops a pattern's trailing white space but keeps the leading.
  if (old !== null && old.split(/\r?\n/).some((l) => INDEX_GITIGNORE_COVERING.includes(l.replace(/\s+$/, ''))))
    return null;
  if (old === null || old === '') return INDEX_GITIGNORE_BLOCK;
  return /\n$/.test(old) ? `${old}\n${INDEX_GITIGNORE_BLOCK}` : `${old}\n\n${INDEX_GITIGNORE_BLOCK}`;
}

async function ensureIndexIgnored(root: string, deps: CodeIndexDeps): Promise<void> {
  const path = under(root, INDEX_GITIGNORE_PATH);
  let old: string | null = null;
  try {
    if (await deps.pathExists(path)) old = await deps.readFile(path);
  } catch (e) {
    log.warn(`${INDEX_GITIGNORE_PATH} could not be read, left as it is: ${String(e)}`);
    return;
  }
  const next = withIndexIgnored(old);
  if (next === null) return;
  try {
    await deps.writeFileAtomic(path, next);
  } catch (e) {
    log.warn(`${INDEX_GITIGNORE_PATH} could not be written: ${String(e)}`);
  }
}

export async function saveCodeIndex(index: CodeIndex, deps: CodeIndexDeps = hostIndexDeps): Promise<void> {
  await deps.createDir(under(index.root, '.velmar')).catch(() => {});
  if (!index.gitignoreChecked) {
    index.gitignoreChecked = true;
    await ensureIndexIgnored(index.root, deps);
  }
  await deps.writeFileAtomic(
    under(index.root, CODE_INDEX_PATH),
    JSON.stringify({ version: 1, entries: Object.fromEntries(index.entries) }),
  );
}

export async function buildCodeIndex(root: string, deps: CodeIndexDeps = hostIndexDeps): Promise<CodeIndexStats> {
  return (await buildCodeIndexCounted(root, deps)).stats;
}

/** The build's stats and the number of entries its own index holds afterwards. */
export async function buildCodeIndexCounted(
  root: string,
  deps: CodeIndexDeps = hostIndexDeps,
): Promise<{ stats: CodeIndexStats; entryCount: number }> {
  // Without a key nothing can be embedded: the walk would read up to every indexable file of the
  // workspace at each open only to fail at the end.
  if (!embeddingsConfigured()) throw new Error(NOT_CONFIGURED);
  const index = await loadCodeIndex(root, deps);
  const files = await collectIndexFiles(root, deps);
  const stats: CodeIndexStats = {
    totalFiles: files.length,
    added: 0,
    updated: 0,
    unchanged: 0,
    removed: 0,
    tokensBilled: 0,
    costUsd: 0,
  };
  const toEmbed: IndexedFile[] = [];
  for (const f of files) {
    const entry = index.entries.get(f.path);
    if (entry && entry.hash === f.hash) stats.unchanged++;
    else toEmbed.push(f);
  }
  const collected = new Set(files.map((f) => f.path));
  for (const path of [...index.entries.keys()]) {
    if (collected.has(path)) continue;
    index.entries.delete(path);
    stats.removed++;
  }
  if (toEmbed.length) {
    const { vectors, totalTokens } = await embedTexts(toEmbed.map((f) => `${f.relPath}\n\n${f.content}`));
    stats.tokensBilled = totalTokens;
    stats.costUsd = embeddingCostUsd(totalTokens);
    toEmbed.forEach((f, i) => {
      const vector = vectors[i];
      // A failed embedding stores nothing, so the next build tries the file again.
      if (!vector || isZeroVector(vector)) return;
      if (index.entries.has(f.path)) stats.updated++;
      else stats.added++;
      index.entries.set(f.path, {
        path: f.path,
        relPath: f.relPath,
        hash: f.hash,
        vector: Array.from(vector),
        preview: f.content.slice(0, PREVIEW_CHARS),
      });
    });
  }
  if (stats.added || stats.updated || stats.removed) await saveCodeIndex(index, deps);
  return { stats, entryCount: index.entries.size };
}

export function cosineSimilarity(a: ArrayLike<number>, b: ArrayLike<number>): number {
  if (a.length !== b.length || a.length !== EMBEDDING_DIMENSIONS) return -1;
  let dot = 0;
  let na = 0;
  let nb = 0;
  for (let i = 0; i < a.length; i++) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na === 0 || nb === 0) return 0;
  return dot / (Math.sqrt(na) * Math.sqrt(nb));
}

/** Never fails: without an index, a key or an answer there are simply no hits. */
export async function querySemanticIndex(
  query: string,
  k: number,
  root?: string,
  deps: CodeIndexDeps = hostIndexDeps,
): Promise<SemanticHit[]> {
  // Without a key every agent request would log the same warning.
  if (!embeddingsConfigured()) return [];
  try {
    const index = root ? await loadCodeIndex(root, deps) : loaded;
    if (!index || index.entries.size === 0) return [];
    const { vectors } = await embedTexts([query]);
    const q = vectors[0];
    if (!q || isZeroVector(q)) return [];
    const scored = [...index.entries.values()].map((e) => ({
      path: e.path,
      relPath: e.relPath,
      score: cosineSimilarity(q, e.vector),
      preview: e.preview,
    }));
    // Array sort is stable, so equal scores keep the index's order.
    scored.sort((x, y) => y.score - x.score);
    return scored.slice(0, Math.max(0, k));
  } catch (e) {
    log.warn(`semantic query failed: ${String(e)}`);
    return [];
  }
}
