// Small text helpers the guards share.
import { hostCommands } from '../lib/hostCommands';

export function truncateWithEllipsis(text: string, n: number): string {
  return text.length <= n ? text : `${text.slice(0, n - 1)}…`;
}

export const splitLines = (text: string): string[] => text.split('\n');

export const isBlank = (line: string): boolean => line.trim() === '';

export function nonBlankCount(text: string): number {
  let n = 0;
  for (const line of splitLines(text)) if (!isBlank(line)) n++;
  return n;
}

export const plural = (n: number): string => (n === 1 ? '' : 's');

export const ticked = (names: readonly string[]): string => names.map((n) => `\`${n}\``).join(', ');

export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The file's text on disk, or null: a failed read means the file is not there. */
export async function readOnDisk(path: string): Promise<string | null> {
  try {
    return await hostCommands.readFile(path);
  } catch {
    return null;
  }
}

/** A reviewer section: heading, empty line, introduction, empty line, then blocks that each end with an empty line. */
export function renderSection(heading: string, intro: string, blocks: string[][]): string {
  if (blocks.length === 0) return '';
  const lines = [heading, '', intro, ''];
  for (const block of blocks) lines.push(...block, '');
  return lines.join('\n');
}
