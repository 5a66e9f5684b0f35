import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';

const log = createLogger('fileSearch');

export const HARD_CAP = 10_000;
export const RESULT_LIMIT = 30;

/** Generated, dependency, cache and version-control folders; any other folder is entered. */
export const SKIPPED_FOLDERS: ReadonlySet<string> = new Set([
  'node_modules', '.next', '.nuxt', '.svelte-kit', '.vercel', '.turbo', '.parcel-cache', 'dist', 'build', 'out',
  'target', '.cache', 'coverage', '.git', '.hg', '.svn', '.velmar', '.idea', '.vscode', '__pycache__', '.venv',
  'venv', '.tox', '.pytest_cache', '.mypy_cache', 'tmp', 'temp',
]);

/** Files nobody opens as text. */
export const SKIPPED_EXTENSIONS: ReadonlySet<string> = new Set([
  '.png', '.jpg', '.jpeg', '.gif', '.webp', '.bmp', '.ico', '.tif', '.tiff', '.heic', '.heif', '.avif',
  '.psd', '.ai', '.sketch', '.fig',
  '.woff', '.woff2', '.ttf', '.otf', '.eot',
  '.mp3', '.wav', '.flac', '.aac', '.ogg', '.m4a',
  '.mp4', '.mov', '.avi', '.mkv', '.webm',
  '.zip', '.tar', '.gz', '.tgz', '.bz2', '.xz', '.7z', '.rar', '.dmg', '.iso', '.deb', '.rpm', '.pkg',
  '.exe', '.dll', '.so', '.dylib', '.bin', '.a', '.o', '.class', '.jar', '.war',
  '.lock', '.map', '.pdf',
]);

export function isIndexedFile(name: string): boolean {
  const dot = name.lastIndexOf('.');
  return dot < 0 || !SKIPPED_EXTENSIONS.has(name.slice(dot).toLowerCase());
}

/** Breadth-first, so a huge tree is cut deep rather than shallow. */
export async function walkWorkspace(root: string | null): Promise<string[]> {
  if (!root) return [];
  const queue = [root];
  const visited = new Set<string>();
  const files: string[] = [];
  while (queue.length > 0 && files.length < HARD_CAP) {
    const dir = queue.shift()!;
    if (visited.has(dir)) continue;
    visited.add(dir);
    let entries;
    try {
      entries = await hostCommands.readDir(dir);
    } catch {
      continue;
    }
    for (const entry of entries) {
      if (files.length >= HARD_CAP) break;
      if (entry.is_dir) {
        if (!SKIPPED_FOLDERS.has(entry.name)) queue.push(entry.path);
      } else if (isIndexedFile(entry.name)) {
        files.push(entry.path);
      }
    }
  }
  if (files.length >= HARD_CAP) log.warn(`walkWorkspace hit HARD_CAP (${HARD_CAP}) — index truncated`);
  return files;
}

const WORD_BREAKS = new Set(['/', '_', '-', '.']);

/** Greedy left-to-right subsequence match; null when some query character is never found. */
export function scoreText(query: string, text: string): number | null {
  let next = 0;
  let score = 0;
  let run = false;
  for (let i = 0; i < text.length && next < query.length; i++) {
    if (text[i] !== query[next]) {
      run = false;
      continue;
    }
    score += 1;
    if (run) score += 2;
    if (i === 0 || WORD_BREAKS.has(text[i - 1])) score += 3;
    next += 1;
    run = true;
  }
  return next === query.length ? score : null;
}

/** A match in the file name earns 50 more than one that needs the whole path. */
export function scorePath(query: string, path: string): number | null {
  if (query === '') return 0;
  const q = query.toLowerCase();
  const lower = path.toLowerCase();
  const name = lower.slice(lower.lastIndexOf('/') + 1);
  const inName = scoreText(q, name);
  if (inName !== null) return inName + 50;
  return scoreText(q, lower);
}

export interface RankedPath {
  path: string;
  score: number;
}

export function rankPaths(query: string, paths: readonly string[], limit = RESULT_LIMIT): RankedPath[] {
  if (query === '') return paths.slice(0, limit).map((path) => ({ path, score: 0 }));
  const scored: (RankedPath & { order: number })[] = [];
  paths.forEach((path, order) => {
    const score = scorePath(query, path);
    if (score !== null) scored.push({ path, score, order });
  });
  scored.sort((a, b) => b.score - a.score || a.path.length - b.path.length || a.order - b.order);
  return scored.slice(0, limit).map(({ path, score }) => ({ path, score }));
}
