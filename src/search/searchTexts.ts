// The search view's fixed wording, kept apart from the view so each rule can be tested alone.
import type { ReplaceResult, SearchResult } from './textSearch';
import type { MatchOptions } from './matcher';

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export interface StatusInput {
  root: string | null;
  query: string;
  options: MatchOptions;
  searching: boolean;
  result: SearchResult | null;
}

export function statusLine({ root, query, options, searching, result }: StatusInput): { text: string; warn: boolean } {
  if (!root) return { text: 'Open a folder to search', warn: false };
  if (result?.regexError && query.trim()) return { text: `Regex error: ${result.regexError}`, warn: true };
  if (!query.trim()) {
    const parts = [options.caseSensitive ? 'case-sensitive' : 'case-insensitive'];
    if (options.wholeWord) parts.push('whole-word');
    parts.push(options.regex ? 'regex' : 'substring');
    return { text: parts.join(' · '), warn: false };
  }
  if (searching) return { text: 'Searching…', warn: false };
  if (result) {
    const text = `${plural(result.totalMatches, 'match', 'matches')} in ${plural(result.fileCount, 'file', 'files')}`;
    return {
      text: result.truncated ? `${plural(result.hits.length, 'result', 'results')} shown of ${text}` : text,
      warn: false,
    };
  }
  return { text: ' ', warn: false };
}

/** What a search left unsearched, one line per reason; none when it searched every file. */
export function leftOutLines(result: SearchResult | null): string[] {
  if (!result) return [];
  const lines: string[] = [];
  if (result.oversize) lines.push(`${plural(result.oversize, 'file', 'files')} over 64 MiB skipped`);
  if (result.unreadable) lines.push(`${plural(result.unreadable, 'file', 'files')} could not be read`);
  return lines;
}

export function confirmToast(result: SearchResult, replacement: string): { title: string; body: string } {
  const title = `Replace ${plural(result.totalMatches, 'match', 'matches')} in ${plural(result.fileCount, 'file', 'files')}?`;
  if (replacement === '')
    return { title, body: 'Replacement is empty — matches will be DELETED. Click Replace to proceed.' };
  const shown = replacement.length > 60 ? replacement.slice(0, 59) + '…' : replacement;
  // A replace takes no checkpoint, so the body promises only what the writes do.
  return { title, body: `Will substitute with "${shown}". Each file write is atomic.` };
}

export function unsavedNotice(files: string[]): string {
  if (files.length === 0) return '';
  const names = files.length > 3 ? `${files.slice(0, 3).join(', ')} and ${files.length - 3} more` : files.join(', ');
  return `${plural(files.length, 'file', 'files')} with unsaved edits left unchanged: ${names}. Save or revert them, then run again.`;
}

export function replacedToast(r: ReplaceResult): { tone: 'ok' | 'warn'; title: string; body?: string } {
  const title =
    r.filesChanged > 0
      ? `Replaced ${plural(r.matchesReplaced, 'match', 'matches')} in ${plural(r.filesChanged, 'file', 'files')}`
      : 'No files changed';
  const unsaved = r.perFile.filter((f) => f.status === 'unsaved').map((f) => f.relPath);
  const failed = r.filesSkipped - unsaved.length;
  const lines = [
    failed > 0 ? `${plural(failed, 'file', 'files')} skipped (read or write failed — check the log).` : '',
    unsavedNotice(unsaved),
  ].filter(Boolean);
  return { tone: r.filesChanged > 0 ? 'ok' : 'warn', title, body: lines.length ? lines.join(' ') : undefined };
}
