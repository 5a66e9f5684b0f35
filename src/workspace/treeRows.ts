import type { TreeNode } from './useWorkspaceStore';

export interface TreeRow {
  node: TreeNode;
  depth: number;
  open: boolean;
}

/** Every row the tree shows, in order: the root always open, a folder's entries when it is expanded. */
export function treeRows(tree: TreeNode, expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  // Iterative, as a deep enough tree would overflow the stack.
  const stack: { node: TreeNode; depth: number }[] = [{ node: tree, depth: 0 }];
  while (stack.length) {
    const { node, depth } = stack.pop()!;
    const open = node.isDir && (depth === 0 || expanded.has(node.path));
    rows.push({ node, depth, open });
    const children = open ? node.children : undefined;
    if (children) for (let i = children.length - 1; i >= 0; i--) stack.push({ node: children[i], depth: depth + 1 });
  }
  return rows;
}
