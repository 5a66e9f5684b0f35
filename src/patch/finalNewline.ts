// A model writes every line of a file with its line break, so a file that ended without one
// would gain one on each update, and `git diff` would flag a last line nobody changed.

const FINAL_BREAK = /\r?\n$/;

/**
 * The text to write over `current` (null: no file, or none that could be read): `next` as the model
 * wrote it, except that a file that had no final line break keeps having none while its last line
 * stays the same.
 */
export function keepMissingFinalNewline(current: string | null, next: string): string {
  if (current === null || current === '' || current.endsWith('\n')) return next;
  const trailing = FINAL_BREAK.exec(next);
  if (!trailing) return next;
  const kept = next.slice(0, trailing.index);
  const lastLine = (text: string) => text.slice(text.lastIndexOf('\n') + 1);
  return lastLine(kept) === lastLine(current) ? kept : next;
}
