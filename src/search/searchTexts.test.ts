// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { confirmToast, leftOutLines, replacedToast, statusLine, unsavedNotice, type StatusInput } from './searchTexts';
import type { ReplaceResult, SearchResult } from './textSearch';

const result = (over: Partial<SearchResult> = {}): SearchResult => ({
  hits: [],
  totalMatches: 0,
  fileCount: 0,
  truncated: false,
  matchedFiles: [],
  ...over,
});
const hit = { relPath: 'a.ts', absPath: '/w/a.ts', line: 1, col: 0, matchLen: 1, lineText: 'x' };
const base: StatusInput = { root: '/w', query: 'x', options: {}, searching: false, result: null };

describe('statusLine', () => {
  it.each<[string, Partial<StatusInput>, string, boolean]>([
    ['no workspace', { root: null }, 'Open a folder to search', false],
    ['regex error', { result: result({ regexError: 'bad' }) }, 'Regex error: bad', true],
    ['blank query, defaults', { query: ' ' }, 'case-insensitive · substring', false],
    [
      'blank query, all on',
      { query: '', options: { caseSensitive: true, wholeWord: true, regex: true } },
      'case-sensitive · whole-word · regex',
      false,
    ],
    ['searching', { searching: true }, 'Searching…', false],
    ['one match', { result: result({ totalMatches: 1, fileCount: 1 }) }, '1 match in 1 file', false],
    [
      'truncated',
      { result: result({ hits: Array(200).fill(hit), totalMatches: 250, fileCount: 3, truncated: true }) },
      '200 results shown of 250 matches in 3 files',
      false,
    ],
    [
      'one shown',
      { result: result({ hits: [hit], totalMatches: 2, fileCount: 1, truncated: true }) },
      '1 result shown of 2 matches in 1 file',
      false,
    ],
    ['nothing yet', {}, ' ', false],
  ])('%s', (_n, over, text, warn) => {
    expect(statusLine({ ...base, ...over })).toEqual({ text, warn });
  });
});

describe('leftOutLines', () => {
  it.each<[string, Partial<SearchResult> | null, string[]]>([
    ['no result', null, []],
    ['everything searched', {}, []],
    ['one over the bound', { oversize: 1 }, ['1 file over 64 MiB skipped']],
    ['both reasons', { oversize: 3, unreadable: 2 }, ['3 files over 64 MiB skipped', '2 files could not be read']],
    ['one unreadable', { unreadable: 1 }, ['1 file could not be read']],
  ])('%s', (_n, over, lines) => {
    expect(leftOutLines(over ? result(over) : null)).toEqual(lines);
  });
});

describe('confirmToast', () => {
  it.each<[string, number, number, string, string]>([
    [
      'empty replacement warns of deletion',
      2,
      1,
      '',
      'Replacement is empty — matches will be DELETED. Click Replace to proceed.',
    ],
    ['short replacement quoted', 1, 1, 'bar', 'Will substitute with "bar". Each file write is atomic.'],
    [
      '60 characters stay whole',
      1,
      1,
      'x'.repeat(60),
      `Will substitute with "${'x'.repeat(60)}". Each file write is atomic.`,
    ],
    [
      '61 characters are cut to 59 and …',
      1,
      1,
      'x'.repeat(61),
      `Will substitute with "${'x'.repeat(59)}…". Each file write is atomic.`,
    ],
  ])('%s', (_n, total, files, rep, body) => {
    expect(confirmToast(result({ totalMatches: total, fileCount: files }), rep).body).toBe(body);
  });
  it('titles with singular and plural', () => {
    expect(confirmToast(result({ totalMatches: 1, fileCount: 1 }), 'a').title).toBe('Replace 1 match in 1 file?');
    expect(confirmToast(result({ totalMatches: 3, fileCount: 2 }), 'a').title).toBe('Replace 3 matches in 2 files?');
  });
});

describe('replacedToast', () => {
  const r = (over: Partial<ReplaceResult>): ReplaceResult => ({
    filesChanged: 0,
    filesSkipped: 0,
    matchesReplaced: 0,
    perFile: [],
    ...over,
  });
  it.each<[string, ReplaceResult, ReturnType<typeof replacedToast>]>([
    [
      'changed',
      r({ filesChanged: 2, matchesReplaced: 5 }),
      { tone: 'ok', title: 'Replaced 5 matches in 2 files', body: undefined },
    ],
    ['nothing', r({}), { tone: 'warn', title: 'No files changed', body: undefined }],
    [
      'failures and unsaved tabs are told apart',
      r({
        filesChanged: 1,
        matchesReplaced: 1,
        filesSkipped: 2,
        perFile: [
          { relPath: 'a.ts', status: 'write-failed', matchesReplaced: 0 },
          { relPath: 'b.ts', status: 'unsaved', matchesReplaced: 0 },
        ],
      }),
      {
        tone: 'ok',
        title: 'Replaced 1 match in 1 file',
        body: '1 file skipped (read or write failed — check the log). 1 file with unsaved edits left unchanged: b.ts. Save or revert them, then run again.',
      },
    ],
  ])('%s', (_n, input, want) => expect(replacedToast(input)).toEqual(want));

  it('names at most three unsaved files', () => {
    expect(unsavedNotice(['a', 'b', 'c', 'd', 'e'])).toBe(
      '5 files with unsaved edits left unchanged: a, b, c and 2 more. Save or revert them, then run again.',
    );
  });
});
