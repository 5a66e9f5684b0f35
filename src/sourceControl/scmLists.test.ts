// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { StatusEntry } from '../lib/hostCommands';
import { commitPlaceholder, commitToastBody, letterClass, splitLists, splitPath, stageAllPaths } from './scmLists';

const entry = (path: string, index_status: string, wt_status: string): StatusEntry => ({
  path,
  index_status,
  wt_status,
  status: wt_status || index_status || '?',
});

describe('splitLists', () => {
  it.each([
    ['a clean repository', [], [], []],
    ['a staged addition', [entry('a', 'A', '')], ['a'], []],
    ['an edit not staged', [entry('a', '', 'M')], [], ['a']],
    ['staged and then edited', [entry('a', 'A', 'M')], ['a'], ['a']],
    ['untracked', [entry('n', '', '??')], [], ['n']],
    ['a conflict or type change (neither letter)', [entry('c', '', '')], [], []],
    ['host order kept', [entry('z', 'M', ''), entry('b', '', 'D'), entry('a', 'D', '')], ['z', 'a'], ['b']],
  ])('%s', (_name, entries, staged, unstaged) => {
    const lists = splitLists(entries);
    expect(lists.staged.map((e) => e.path)).toEqual(staged);
    expect(lists.unstaged.map((e) => e.path)).toEqual(unstaged);
  });
});

describe('letterClass', () => {
  it.each([
    ['unstaged', 'M', 'text-warn'],
    ['unstaged', 'D', 'text-danger'],
    ['unstaged', '??', 'text-accent'],
    ['unstaged', 'A', 'text-ink-2'],
    ['staged', 'M', 'text-ok'],
    ['staged', 'A', 'text-ok'],
    ['staged', 'D', 'text-ok/70'],
    ['staged', 'X', 'text-ok'],
  ] as const)('%s %s is %s', (list, letter, cls) => {
    expect(letterClass(letter, list)).toBe(cls);
  });
});

describe('texts', () => {
  it.each([
    [0, 'Stage changes first, then write a commit message'],
    [1, 'Message (Ctrl+Enter to commit 1 file)'],
    [3, 'Message (Ctrl+Enter to commit 3 files)'],
  ])('placeholder with %i staged', (n, text) => {
    expect(commitPlaceholder(n, 'Ctrl+Enter')).toBe(text);
  });

  it.each([
    ['x'.repeat(60), 'x'.repeat(60)],
    ['y'.repeat(61), `${'y'.repeat(57)}…`],
    ['z'.repeat(70), `${'z'.repeat(57)}…`],
  ])('toast body of a %#th message', (message, body) => {
    expect(commitToastBody(message)).toBe(body);
  });

  it.each([
    ['README.md', '', 'README.md'],
    ['src/app/[id].tsx', 'src/app/', '[id].tsx'],
  ])('splitPath(%s)', (path, folder, name) => {
    expect(splitPath(path)).toEqual({ folder, name });
  });
});

describe('stageAllPaths', () => {
  it('leaves out untracked nested repositories, reported as folders ending in "/"', () => {
    const unstaged = [entry('a.ts', '', 'M'), entry('vendor/lib/', '', '??'), entry('new.ts', '', '??')];
    expect(stageAllPaths(unstaged)).toEqual(['a.ts', 'new.ts']);
  });
});
