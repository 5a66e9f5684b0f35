// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { nameProblems, newNameProblem, oldNameProblem, prefillFrom, type PrefillSource } from './renameRules';

const sel = (text: string) => ({ selection: { path: '/a.ts', text, startLine: 1, endLine: 1 } });

describe('prefillFrom', () => {
  it.each<[string, PrefillSource, string]>([
    ['selected identifier', sel('userId'), 'userId'],
    ['selection with a call', sel('foo(bar)'), 'foo'],
    ['selection trimmed, first line only', sel('  $store \nnext'), '$store'],
    ['selection without identifier', sel('123 +'), ''],
    ['cursor inside $store', { cursor: { line: 2, column: 5 }, activeText: 'x\nlet $store = 1' }, '$store'],
    ['cursor right after a word', { cursor: { line: 1, column: 4 }, activeText: 'abc def' }, 'abc'],
    ['cursor right before a word', { cursor: { line: 1, column: 5 }, activeText: 'abc def' }, 'def'],
    ['cursor between spaces', { cursor: { line: 1, column: 3 }, activeText: 'a   b' }, ''],
    ['column past the line end clamps', { cursor: { line: 1, column: 99 }, activeText: 'tail' }, 'tail'],
    ['line past the end', { cursor: { line: 9, column: 1 }, activeText: 'x' }, ''],
    ['nothing', {}, ''],
  ])('%s', (_n, src, want) => expect(prefillFrom(src)).toBe(want));
});

describe('name rules', () => {
  it.each<[string, string | null]>([
    ['', 'Symbol to rename is empty.'],
    ['a b', 'Symbol to rename cannot contain whitespace.'],
    ['a\tb', 'Symbol to rename cannot contain whitespace.'],
    ['foo(', null],
  ])('old name %j', (name, want) => expect(oldNameProblem(name)).toBe(want));

  it.each<[string, string | null]>([
    ['', 'New name is empty.'],
    ['my name', 'New name cannot contain whitespace.'],
    ...[...'<>(){}[];:,\'"`!@#%^&*+=\\|?/'].map((c): [string, string] => [
      `a${c}b`,
      'New name contains characters that would break most code.',
    ]),
    ['my-name', null],
    ['x.y', null],
    ['$store_2', null],
  ])('new name %j', (name, want) => expect(newNameProblem(name)).toBe(want));

  it('reports equal names', () => {
    expect(nameProblems('id', 'id')).toEqual(['New name is the same as the old name.']);
    expect(nameProblems('', '')).toEqual(['Symbol to rename is empty.', 'New name is empty.']);
    expect(nameProblems('id', 'userId')).toEqual([]);
  });
});
