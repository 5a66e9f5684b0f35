// @vitest-environment node
// The line diff against diffs we did not write. `diff --minimal` (GNU diffutils) yields exactly
// n + m - 2·LCS. git's `--minimal` does on the project's own revisions, but git 2.39 still sets aside
// lines that recur more than about √n times (the blank lines of the GPL texts), so there its counts
// are only an upper bound: any edit script git prints is at least as long as the shortest one.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import fc from 'fast-check';
import { afterAll, describe, expect, it } from 'vitest';
import { lineDiffCounts } from './lineDiff';

const dir = mkdtempSync(join(tmpdir(), 'velmar-linediff-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** Texts end in a line feed so that git and the split agree on the last line. */
const terminated = (text: string) => (text.endsWith('\n') ? text : `${text}\n`);

function gitCounts(a: string, b: string): { added: number; removed: number } {
  writeFileSync(join(dir, 'a'), a);
  writeFileSync(join(dir, 'b'), b);
  const out = spawnSync('git', ['diff', '--no-index', '--numstat', '--minimal', 'a', 'b'], {
    cwd: dir,
    encoding: 'utf8',
  });
  if (out.status !== 0 && out.status !== 1) throw new Error(out.stderr);
  const [added, removed] = out.stdout.trim() ? out.stdout.split('\t').map(Number) : [0, 0];
  return { added, removed };
}

function gnuCounts(a: string, b: string): { added: number; removed: number } {
  writeFileSync(join(dir, 'a'), a);
  writeFileSync(join(dir, 'b'), b);
  const out = spawnSync('diff', ['--minimal', 'a', 'b'], { cwd: dir, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (out.status !== 0 && out.status !== 1) throw new Error(out.stderr);
  const lines = out.stdout.split('\n');
  return {
    added: lines.filter((l) => l.startsWith('> ')).length,
    removed: lines.filter((l) => l.startsWith('< ')).length,
  };
}

const ours = (a: string, b: string) => lineDiffCounts(terminated(a).split('\n'), terminated(b).split('\n'));

function expectMinimal(a: string, b: string) {
  const mine = ours(a, b);
  expect(mine).toEqual(gnuCounts(terminated(a), terminated(b)));
  const git = gitCounts(terminated(a), terminated(b));
  expect(mine.added + mine.removed).toBeLessThanOrEqual(git.added + git.removed);
}

/** Files modified by the project's recent commits, each as (before, after). */
function historyPairs(limit: number): [string, string, string][] {
  const git = (...args: string[]) => execFileSync('git', args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  const pairs: [string, string, string][] = [];
  for (const commit of git('log', '--format=%H', '--no-merges', '-n', '40').split('\n').filter(Boolean)) {
    const changed = git('diff-tree', '--no-commit-id', '-r', '--diff-filter=M', '--name-only', commit).split('\n');
    for (const path of changed.filter((p) => /\.(ts|tsx|cpp|h|md|sh)$/.test(p))) {
      pairs.push([
        `${commit.slice(0, 8)}:${path}`,
        git('show', `${commit}^:${path}`),
        git('show', `${commit}:${path}`),
      ]);
      if (pairs.length >= limit) return pairs;
    }
  }
  return pairs;
}

const GPL2 = readFileSync('/usr/share/common-licenses/GPL-2', 'utf8');
const GPL3 = readFileSync('/usr/share/common-licenses/GPL-3', 'utf8');

describe('lineDiffCounts', () => {
  it.each([
    [[], [], 0, 0],
    [['a'], [], 0, 1],
    [[], ['a', 'b'], 2, 0],
    [['a', 'b', 'c'], ['a', 'c'], 0, 1],
    [['a', 'b', 'c'], ['c', 'b', 'a'], 2, 2],
    [['x', 'x', 'y'], ['y', 'x', 'x'], 1, 1],
  ])('%j → %j: +%i -%i', (a, b, added, removed) => {
    expect(lineDiffCounts(a, b)).toEqual({ added, removed });
  });

  it.each([
    [['a', 'b', 'c'], ['a', 'x', 'c'], 2, { added: 1, removed: 1 }],
    [['a', 'b', 'c'], ['a', 'x', 'c'], 1, null],
    [['a', 'b', 'c'], [], 3, { added: 0, removed: 3 }],
    [['a', 'b', 'c'], [], 2, null],
    [['a'], ['a'], 0, { added: 0, removed: 0 }],
  ])('%j → %j within %i changes: %j', (a, b, max, want) => {
    expect(lineDiffCounts(a, b, max)).toEqual(want);
  });

  it('gives the same counts with a bound that is not reached', () => {
    fc.assert(
      fc.property(
        fc.array(fc.constantFrom('a', 'b', 'c', ''), { maxLength: 30 }),
        fc.array(fc.constantFrom('a', 'b', 'c', ''), { maxLength: 30 }),
        fc.nat(60),
        (a, b, max) => {
          const exact = lineDiffCounts(a, b);
          const bounded = lineDiffCounts(a, b, max);
          expect(bounded).toEqual(exact.added + exact.removed <= max ? exact : null);
        },
      ),
    );
  });

  const history = historyPairs(15);
  it('has revisions of the project to compare', () => {
    expect(history.length).toBeGreaterThan(5);
  });
  // git's --minimal is exact only while no line recurs too often; a revision full of closing braces
  // and blank lines can make it longer, so there it bounds the count and GNU diff decides.
  it.each(history)('is minimal on %s, and never longer than git', (_name, before, after) => {
    expectMinimal(before, after);
  });

  it('is minimal on the two GPL texts, where git is not', () => {
    expectMinimal(GPL2, GPL3);
    expectMinimal(GPL3, GPL2);
    const git = gitCounts(GPL2, GPL3);
    const mine = ours(GPL2, GPL3);
    expect(mine.added + mine.removed).toBeLessThan(git.added + git.removed);
  });

  it('is minimal on random edits of the GPL texts', () => {
    const lines = GPL3.split('\n');
    const edit = fc.oneof(
      fc.record({ op: fc.constant('delete' as const), at: fc.nat(), len: fc.integer({ min: 1, max: 40 }) }),
      fc.record({
        op: fc.constant('insert' as const),
        at: fc.nat(),
        text: fc.array(fc.constantFrom('', '}', 'new line', ...lines.slice(0, 30)), { maxLength: 8 }),
      }),
      fc.record({ op: fc.constant('move' as const), at: fc.nat(), len: fc.integer({ min: 1, max: 30 }), to: fc.nat() }),
    );
    fc.assert(
      fc.property(fc.array(edit, { minLength: 1, maxLength: 12 }), (edits) => {
        const next = [...lines];
        for (const e of edits) {
          const at = e.at % (next.length + 1);
          if (e.op === 'delete') next.splice(at, e.len);
          else if (e.op === 'insert') next.splice(at, 0, ...e.text);
          else next.splice(e.to % (next.length + 1), 0, ...next.splice(at, e.len));
        }
        expectMinimal(GPL3, next.join('\n'));
        expectMinimal(GPL2, next.join('\n'));
      }),
      { numRuns: 12 },
    );
  });
});
