// Symbol rename's pure rules: the prefill from the editor and the checks on both names.
// eslint-disable-next-line import-x/no-restricted-paths -- the seam to the open editors that the search and rename flows share
import type { EditorSelection } from '../search/editorAccess';

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;
const IDENTIFIER_INSIDE = /[A-Za-z_$][\w$]*/;
const IDENT_CHAR = /[\w$]/;

export interface PrefillSource {
  selection?: EditorSelection | null;
  cursor?: { line: number; column: number } | null;
  activeText?: string | null;
}

export function prefillFrom({ selection, cursor, activeText }: PrefillSource): string {
  if (selection?.text) {
    const first = selection.text.split('\n')[0].trim();
    if (IDENTIFIER.test(first)) return first;
    return first.match(IDENTIFIER_INSIDE)?.[0] ?? '';
  }
  if (cursor && activeText != null) {
    const line = activeText.split('\n')[cursor.line - 1] ?? '';
    const gap = Math.max(0, Math.min(cursor.column - 1, line.length));
    let start = gap;
    let end = gap;
    while (start > 0 && IDENT_CHAR.test(line[start - 1])) start--;
    while (end < line.length && IDENT_CHAR.test(line[end])) end++;
    return line.slice(start, end);
  }
  return '';
}

const BREAKING = /[<>(){}[\];:,'"`!@#%^&*+=\\|?/]/;

export function oldNameProblem(name: string): string | null {
  if (name === '') return 'Symbol to rename is empty.';
  if (/\s/.test(name)) return 'Symbol to rename cannot contain whitespace.';
  return null;
}

export function newNameProblem(name: string): string | null {
  if (name === '') return 'New name is empty.';
  if (/\s/.test(name)) return 'New name cannot contain whitespace.';
  if (BREAKING.test(name)) return 'New name contains characters that would break most code.';
  return null;
}

export function nameProblems(oldName: string, newName: string): string[] {
  const out = [oldNameProblem(oldName), newNameProblem(newName)].filter((m): m is string => m !== null);
  if (oldName !== '' && newName !== '' && oldName === newName) out.push('New name is the same as the old name.');
  return out;
}
