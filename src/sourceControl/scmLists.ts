import type { StatusEntry } from '../lib/hostCommands';

export type ListKind = 'staged' | 'unstaged';

export interface ScmLists {
  staged: StatusEntry[];
  unstaged: StatusEntry[];
}

/** An entry with both letters is in both lists; one with neither ("?") is in neither. */
export function splitLists(entries: readonly StatusEntry[]): ScmLists {
  return {
    staged: entries.filter((e) => e.index_status !== ''),
    unstaged: entries.filter((e) => e.wt_status !== ''),
  };
}

export function letterOf(entry: StatusEntry, list: ListKind): string {
  return list === 'staged' ? entry.index_status : entry.wt_status;
}

/** The palette class of a status letter in its list. */
export function letterClass(letter: string, list: ListKind): string {
  if (list === 'staged') return letter === 'D' ? 'text-ok/70' : 'text-ok';
  if (letter === 'M') return 'text-warn';
  if (letter === 'D') return 'text-danger';
  if (letter === '??') return 'text-accent';
  return 'text-ink-2';
}

/**
 * The paths "Stage all" sends: an untracked nested repository is reported as a folder ending in
 * "/", which the host cannot add, and one such entry would make the whole call stage nothing.
 */
export function stageAllPaths(unstaged: readonly StatusEntry[]): string[] {
  return unstaged.map((e) => e.path).filter((p) => !p.endsWith('/'));
}

export function splitPath(path: string): { folder: string; name: string } {
  const cut = path.lastIndexOf('/');
  return cut < 0 ? { folder: '', name: path } : { folder: path.slice(0, cut + 1), name: path.slice(cut + 1) };
}

export function commitPlaceholder(stagedCount: number, shortcut: string): string {
  if (stagedCount === 0) return 'Stage changes first, then write a commit message';
  return `Message (${shortcut} to commit ${stagedCount} file${stagedCount === 1 ? '' : 's'})`;
}

/** The commit toast's body: a long message is cut to 57 characters and an ellipsis. */
export function commitToastBody(message: string): string {
  return message.length > 60 ? `${message.slice(0, 57)}…` : message;
}
