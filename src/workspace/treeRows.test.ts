import { describe, expect, it } from 'vitest';
import { anchoredScrollTop, treeRows, type TreeRow } from './treeRows';
import type { TreeNode } from './useWorkspaceStore';

const file = (path: string): TreeNode => ({ name: path.split('/').pop()!, path, isDir: false });
const dir = (path: string, children?: TreeNode[]): TreeNode => ({
  name: path.split('/').pop()!,
  path,
  isDir: true,
  ...(children ? { loaded: true, children } : {}),
});

/** The rows as the explorer shows them, one by one: the definition the runs must agree with. */
function expectedRows(node: TreeNode, expanded: ReadonlySet<string>, depth = 0, out: TreeRow[] = []): TreeRow[] {
  const open = node.isDir && (depth === 0 || expanded.has(node.path));
  out.push({ node, depth, open });
  if (open) for (const child of node.children ?? []) expectedRows(child, expanded, depth + 1, out);
  return out;
}

const show = (rows: TreeRow[]) => rows.map((r) => `${r.depth}:${r.node.path}${r.open ? '/' : ''}`);

const tree = dir('/w', [
  dir('/w/a', [dir('/w/a/deep', [file('/w/a/deep/x.ts')]), file('/w/a/1.ts'), file('/w/a/2.ts')]),
  dir('/w/b', [file('/w/b/1.ts')]),
  dir('/w/empty', []),
  dir('/w/unlisted'),
  file('/w/c.ts'),
  file('/w/d.ts'),
]);

describe('treeRows', () => {
  it.each([
    ['nothing expanded', []],
    ['one folder', ['/w/a']],
    ['a folder and its open child', ['/w/a', '/w/a/deep']],
    ['a child whose parent is closed', ['/w/a/deep']],
    ['every folder, empty and unlisted ones too', ['/w/a', '/w/a/deep', '/w/b', '/w/empty', '/w/unlisted']],
    ['the last folder only', ['/w/b']],
  ])('%s: the rows one by one, and every slice of them', (_, open) => {
    const expanded = new Set(open);
    const rows = treeRows(tree, expanded);
    const want = expectedRows(tree, expanded);
    expect(rows.length).toBe(want.length);
    expect(show(rows.slice(0, rows.length))).toEqual(show(want));
    for (let start = 0; start <= want.length; start++) {
      for (let end = start; end <= want.length + 2; end++) {
        expect(show(rows.slice(start, end))).toEqual(show(want.slice(start, end)));
      }
    }
    // Every entry of the tree, shown or not: a hidden one has no row.
    const all: string[] = [];
    const walk = (n: TreeNode) => {
      all.push(n.path);
      n.children?.forEach(walk);
    };
    walk(tree);
    for (const path of all) expect(rows.indexOf(path)).toBe(want.findIndex((r) => r.node.path === path));
  });

  it('a folder of 200,000 entries between others: the rows at its end and after it', () => {
    const many = Array.from({ length: 200_000 }, (_, i) => file(`/w/big/f${i}`));
    const big = dir('/w/big', many);
    const root = dir('/w', [dir('/w/a', [file('/w/a/x')]), big, file('/w/z')]);
    const expanded = new Set(['/w/a', '/w/big']);
    const rows = treeRows(root, expanded);
    const want = expectedRows(root, expanded);
    expect(rows.length).toBe(200_005);
    expect(show(rows.slice(0, 5))).toEqual(show(want.slice(0, 5)));
    expect(show(rows.slice(199_990, 200_010))).toEqual(show(want.slice(199_990, 200_010)));
    expect(rows.slice(200_004, 200_005)[0].node.path).toBe('/w/z');
  });

  it('a tree 20,000 folders deep, all open', () => {
    const expanded = new Set<string>();
    let node: TreeNode = file('/w/leaf');
    // Rows are told apart by path alone, so short ones stand in for paths 20,000 folders long.
    for (let i = 20_000 - 1; i >= 0; i--) {
      node = dir(`/w/d${i}`, [node]);
      expanded.add(node.path);
    }
    const rows = treeRows(dir('/w', [node]), expanded);
    expect(rows.length).toBe(20_002);
    const last = rows.slice(20_001, 20_002)[0];
    expect(last.node.path).toBe('/w/leaf');
    expect(last.depth).toBe(20_001);
  });
});

describe('anchoredScrollTop', () => {
  // Rows of 10 px: /w, /w/big, its f000..f099 from row 2, then /w/z; scrolled 4 px into f050's
  // row (row 52), five rows on screen.
  const entries = (skip: (i: number) => boolean = () => false, extra: string[] = []) => [
    ...extra.map((n) => file(`/w/big/${n}`)),
    ...Array.from({ length: 100 }, (_, i) => i)
      .filter((i) => !skip(i))
      .map((i) => file(`/w/big/f${String(i).padStart(3, '0')}`)),
  ];
  const rowsOf = (big: TreeNode[] | null, open = ['/w/big']) =>
    treeRows(dir('/w', [...(big ? [dir('/w/big', big)] : []), file('/w/z')]), new Set(open));
  const before = rowsOf(entries());

  it.each([
    ['nothing changed', rowsOf(entries()), 524],
    ['three files added above', rowsOf(entries(undefined, ['a', 'b', 'c'])), 554],
    ['two files removed above', rowsOf(entries((i) => i < 2)), 504],
    [
      'two hundred files added above',
      rowsOf(
        entries(
          undefined,
          Array.from({ length: 200 }, (_, i) => `a${i}`),
        ),
      ),
      2524,
    ],
    ['files added below', rowsOf([...entries(), file('/w/big/zz')]), 524],
    ['the top entry removed: the next one on screen takes its place', rowsOf(entries((i) => i === 50)), 520],
    ['every entry on screen removed: their folder comes to the top', rowsOf(entries((i) => i >= 50 && i < 55)), 10],
    ['the folder collapsed', rowsOf(entries(), []), 10],
    ['the folder removed: the root comes to the top', rowsOf(null), 0],
  ])('%s', (_, after, want) => {
    expect(anchoredScrollTop(before, after, 524, 10, 5)).toBe(want);
  });

  it('a position past the rows stays as it was', () => {
    expect(anchoredScrollTop(before, rowsOf(entries(undefined, ['a'])), 5000, 10, 5)).toBe(5000);
  });
});
