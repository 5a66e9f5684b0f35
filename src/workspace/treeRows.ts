import type { TreeNode } from './useWorkspaceStore';

export interface TreeRow {
  node: TreeNode;
  depth: number;
  open: boolean;
}

/** Consecutive rows that are siblings and none of them an open folder: `nodes[from..to)` at `depth`. */
interface Run {
  /** The index of the run's first row among all rows. */
  at: number;
  nodes: readonly TreeNode[];
  from: number;
  to: number;
  depth: number;
  /** Only for a run of one row: whether it is an open folder (the root, or an expanded one). */
  open: boolean;
}

/**
 * Every row the tree shows, in order: the root always open, a folder's entries when it is expanded.
 * Held as runs of siblings rather than a row per entry, so that a folder of 200,000 entries costs
 * one run each time the tree changes, and rows are made only for the part on screen.
 */
export interface TreeRows {
  readonly length: number;
  /** The rows from `start` up to `end`. */
  slice(start: number, end: number): TreeRow[];
  /** The index of the row of the entry at `path`, or -1 when no row shows it. */
  indexOf(path: string): number;
}

const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/'));

const isOpen = (node: TreeNode, depth: number, expanded: ReadonlySet<string>) =>
  node.isDir && (depth === 0 || expanded.has(node.path));

export function treeRows(tree: TreeNode, expanded: ReadonlySet<string>): TreeRows {
  const runs: Run[] = [];
  let count = 0;
  const single = (node: TreeNode, depth: number, open: boolean) => {
    runs.push({ at: count, nodes: [node], from: 0, to: 1, depth, open });
    count++;
  };
  const rootOpen = isOpen(tree, 0, expanded);
  single(tree, 0, rootOpen);
  // Iterative, as a deep enough tree would overflow the stack: each level is a folder's children
  // and the next of them to show.
  const stack: { nodes: readonly TreeNode[]; next: number; depth: number }[] = [];
  if (rootOpen && tree.children) stack.push({ nodes: tree.children, next: 0, depth: 1 });
  while (stack.length) {
    const level = stack[stack.length - 1];
    const { nodes, depth } = level;
    let i = level.next;
    const from = i;
    while (i < nodes.length && !isOpen(nodes[i], depth, expanded)) i++;
    if (i > from) {
      runs.push({ at: count, nodes, from, to: i, depth, open: false });
      count += i - from;
    }
    if (i === nodes.length) {
      stack.pop();
      continue;
    }
    const folder = nodes[i];
    single(folder, depth, true);
    level.next = i + 1;
    if (folder.children?.length) stack.push({ nodes: folder.children, next: 0, depth: depth + 1 });
  }
  return {
    length: count,
    slice(start, end) {
      const out: TreeRow[] = [];
      const stop = Math.min(end, count);
      if (start >= stop) return out;
      // The last run that begins at or before `start`.
      let lo = 0;
      let hi = runs.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (runs[mid].at <= start) lo = mid;
        else hi = mid - 1;
      }
      for (let r = lo, row = start; r < runs.length && row < stop; r++) {
        const run = runs[r];
        for (let k = run.from + (row - run.at); k < run.to && row < stop; k++, row++) {
          out.push({ node: run.nodes[k], depth: run.depth, open: run.open });
        }
      }
      return out;
    },
    indexOf(path) {
      const parent = parentOf(path);
      const name = path.slice(parent.length + 1);
      for (const run of runs) {
        // A run holds siblings: only the runs of the entry's own folder can hold it, and there the
        // names, short and apart early, tell the entries apart faster than their paths.
        const first = run.nodes[run.from].path;
        if (first === path) return run.at;
        if (parentOf(first) !== parent) continue;
        for (let k = run.from; k < run.to; k++) {
          const node = run.nodes[k];
          if (node.name === name && node.path === path) return run.at + k - run.from;
        }
      }
      return -1;
    },
  };
}

const NEAR = 64;

/**
 * Where the tree is to be scrolled once `before` became `after`, so that the entry at the top stays
 * at the top: rows added or removed above it move it, and the scroll position follows it. When it
 * has gone, the first entry still there of those that were on screen below it takes its place,
 * then its nearest folder still shown; when none is, the position stays.
 */
export function anchoredScrollTop(
  before: TreeRows,
  after: TreeRows,
  scrollTop: number,
  rowHeight: number,
  screenRows: number,
): number {
  const top = Math.max(0, Math.floor(scrollTop / rowHeight));
  if (top >= before.length) return scrollTop;
  const within = scrollTop - top * rowHeight;
  const shown = before.slice(top, top + Math.max(1, screenRows)).map((r) => r.node.path);
  for (let p = parentOf(shown[0]); p.includes('/'); p = parentOf(p)) shown.push(p);
  // Most changes move the entry by a few rows, or not at all (a later page of its folder arrived):
  // the rows around it are looked at before all of them.
  const near = Math.max(0, top - NEAR);
  const around = after.slice(near, top + NEAR).findIndex((r) => r.node.path === shown[0]);
  if (around >= 0) return (near + around) * rowHeight + within;
  for (const path of shown) {
    const at = after.indexOf(path);
    if (at >= 0) return at * rowHeight + (path === shown[0] ? within : 0);
  }
  return scrollTop;
}
