import { hostCommands, type BlameLine, type FsChange } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
// eslint-disable-next-line import-x/no-restricted-paths -- the file-name helpers and language table every viewer of workspace files shares
import { baseName, isSameOrInside } from '../workspace/language';

const log = createLogger('blame');

export const BLAME_CACHE_LIMIT = 64;

// Insertion order is eviction order; a hit does not refresh an entry.
const cache = new Map<string, BlameLine[]>();

/** Length and tail stand in for the text, so returning to a text already seen costs no host call. */
export function blameKey(path: string, text: string): string {
  return `${path}::${text.length}::${text.slice(-32)}`;
}

export async function fetchBlame(path: string, text: string): Promise<BlameLine[]> {
  const key = blameKey(path, text);
  const hit = cache.get(key);
  if (hit) return hit;
  const started = performance.now();
  const lines = await hostCommands.gitBlame(path);
  log.info(`blame for ${baseName(path)} → ${lines.length} lines in ${Math.round(performance.now() - started)}ms`);
  cache.set(key, lines);
  if (cache.size > BLAME_CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  return lines;
}

export function clearBlameCache(): void {
  cache.clear();
}

/** A commit leaves the text as it was, so the entries of that file must go for it to be seen. */
export function forgetBlame(path: string): void {
  const prefix = `${path}::`;
  for (const key of [...cache.keys()]) if (key.startsWith(prefix)) cache.delete(key);
}

/**
 * Whether a file event may change the blame of `path`: one of the file itself, of a folder around
 * it, or inside the repository's own folder. The watcher's events name the root however deep the
 * change was, so a commit made in a terminal arrives as a change of a folder around the file.
 */
export function blameTouchedBy(change: FsChange, path: string, root: string | null): boolean {
  return (
    isSameOrInside(path, change.path) || (!!root && isSameOrInside(change.path, `${root.replace(/\/+$/, '')}/.git`))
  );
}

export function formatAge(seconds: number, now: number = Math.floor(Date.now() / 1000)): string {
  if (seconds <= 0) return '';
  const d = Math.max(0, now - seconds);
  if (d < 60) return 'just now';
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86_400) return `${Math.floor(d / 3600)}h ago`;
  if (d < 30 * 86_400) return `${Math.floor(d / 86_400)}d ago`;
  if (d < 365 * 86_400) return `${Math.floor(d / (30 * 86_400))}mo ago`;
  return `${Math.floor(d / (365 * 86_400))}y ago`;
}

export function blameLabel(line: BlameLine, now: number): string {
  if (line.local_marker) return '· uncommitted';
  const author = line.author.trim();
  const short = author.length > 10 ? `${author.slice(0, 9)}…` : author;
  return [short, formatAge(line.commit_time, now)].filter(Boolean).join(' · ');
}

/** The label as the body of a CSS string. */
export const cssString = (text: string) => text.replace(/[\\"]/g, (c) => `\\${c}`);

export const escapeMarkdown = (text: string) => text.replace(/[\\`*_{}[\]()#+\-.!]/g, (c) => `\\${c}`);

const isoDate = (seconds: number) => (seconds > 0 ? new Date(seconds * 1000).toISOString().slice(0, 10) : '');

/** What the hover of a blamed line says, as plain text: a heading, then its lines. */
export function blameHoverParts(line: BlameLine, now: number): { heading: string; lines: string[] } {
  if (line.local_marker)
    return { heading: 'Uncommitted change', lines: ["This line has local edits that aren't in any commit yet."] };
  const email = line.author_email ? ` <${line.author_email}>` : '';
  const age = formatAge(line.commit_time, now);
  const date = isoDate(line.commit_time) + (age ? ` · ${age}` : '');
  return { heading: line.summary || '(no summary)', lines: [`${line.sha} · ${line.author}${email}`, date] };
}

export function blameHover(line: BlameLine, now: number): string {
  if (line.local_marker) return "**Uncommitted change**\n\nThis line has local edits that aren't in any commit yet.";
  const summary = line.summary ? escapeMarkdown(line.summary) : '(no summary)';
  const email = line.author_email ? ` <${escapeMarkdown(line.author_email)}>` : '';
  const age = formatAge(line.commit_time, now);
  const date = isoDate(line.commit_time) + (age ? ` · ${age}` : '');
  return `**${summary}**\n\n\`${line.sha}\` · ${escapeMarkdown(line.author)}${email}\n${date}`;
}

/** Each editor's gutter rules apply inside its own scope only. */
export const blameScopeClass = (path: string) => `velmar-blame-scope-${path.replace(/[^A-Za-z0-9]/g, '_')}`;
