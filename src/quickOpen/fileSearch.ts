import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';

const log = createLogger('fileSearch');

export const RESULT_LIMIT = 30;

/** Files nobody opens as text. */
export const SKIPPED_EXTENSIONS: ReadonlySet<string> = new Set([
  '.png',
  '.jpg',
  '.jpeg',
  '.gif',
  '.webp',
  '.bmp',
  '.ico',
  '.tif',
  '.tiff',
  '.heic',
  '.heif',
  '.avif',
  '.psd',
  '.ai',
  '.sketch',
  '.fig',
  '.woff',
  '.woff2',
  '.ttf',
  '.otf',
  '.eot',
  '.mp3',
  '.wav',
  '.flac',
  '.aac',
  '.ogg',
  '.m4a',
  '.mp4',
  '.mov',
  '.avi',
  '.mkv',
  '.webm',
  '.zip',
  '.tar',
  '.gz',
  '.tgz',
  '.bz2',
  '.xz',
  '.7z',
  '.rar',
  '.dmg',
  '.iso',
  '.deb',
  '.rpm',
  '.pkg',
  '.exe',
  '.dll',
  '.so',
  '.dylib',
  '.bin',
  '.a',
  '.o',
  '.class',
  '.jar',
  '.war',
  '.lock',
  '.map',
  '.pdf',
]);

export function isIndexedFile(name: string): boolean {
  const dot = name.lastIndexOf('.');
  return dot < 0 || !SKIPPED_EXTENSIONS.has(name.slice(dot).toLowerCase());
}

/**
 * Every file of the workspace that the ignore rules leave in and that is not binary by its name,
 * shallower files first. The host lists them, so there is no bound on how many.
 */
export async function walkWorkspace(root: string | null): Promise<string[]> {
  if (!root) return [];
  const listed = await hostCommands.listWorkspaceFiles();
  if (listed.root !== root) log.warn(`walkWorkspace: the host's workspace is ${listed.root}, not ${root}`);
  const base = listed.root.endsWith('/') ? listed.root : `${listed.root}/`;
  const files: string[] = [];
  for (const rel of listed.files) if (isIndexedFile(rel.slice(rel.lastIndexOf('/') + 1))) files.push(base + rel);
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
