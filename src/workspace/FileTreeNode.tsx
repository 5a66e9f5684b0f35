import { clsx } from 'clsx';
import { memo, useEffect } from 'react';
import { createLogger } from '../lib/logger';
import type { ContextMenuItem } from './ContextMenu';
import { deleteEntry, newFile, newFolder, renameEntry, targetFolder } from './explorerActions';
import { useWorkspaceStore, type TreeNode } from './useWorkspaceStore';

const log = createLogger('explorer');

export interface FileTreeNodeProps {
  node: TreeNode;
  depth: number;
  onOpenFile: (path: string) => void;
  onMenu: (x: number, y: number, items: ContextMenuItem[]) => void;
}

export function rowMenu(node: TreeNode, isRoot: boolean): ContextMenuItem[] {
  const folder = targetFolder(node);
  const items: ContextMenuItem[] = [
    { label: 'New File…', onSelect: () => void newFile(folder) },
    { label: 'New Folder…', onSelect: () => void newFolder(folder) },
  ];
  if (isRoot) return items;
  return [
    ...items,
    { label: 'Rename…', divider: true, onSelect: () => void renameEntry(node, false) },
    { label: 'Delete', danger: true, onSelect: () => void deleteEntry(node, false) },
  ];
}

/** One row's height in pixels; the tree renders only the rows on screen, so every row has this height. */
export const TREE_ROW_HEIGHT = 22;

export interface FileTreeRowProps {
  node: TreeNode;
  depth: number;
  open: boolean;
  onOpenFile: (path: string) => void;
  onMenu: (x: number, y: number, items: ContextMenuItem[]) => void;
}

export const FileTreeRow = memo(function FileTreeRow({ node, depth, open, onOpenFile, onMenu }: FileTreeRowProps) {
  // An open folder whose entries are not loaded (after a refresh, for example) loads them.
  useEffect(() => {
    if (open && !node.loaded) {
      useWorkspaceStore
        .getState()
        .loadChildren(node)
        .catch((e) => log.warn(`could not list ${node.path}`, e));
    }
  }, [open, node]);

  const onClick = async () => {
    if (!node.isDir) {
      onOpenFile(node.path);
      return;
    }
    if (depth === 0) return;
    const ws = useWorkspaceStore.getState();
    const expanded = ws.expandedPaths.has(node.path);
    if (!expanded && !node.loaded) {
      try {
        await ws.loadChildren(node);
      } catch (e) {
        log.warn(`could not list ${node.path}`, e);
        return;
      }
    }
    useWorkspaceStore.getState().toggleExpanded(node.path, !expanded);
  };

  return (
    <button
      type="button"
      data-path={node.path}
      aria-expanded={node.isDir ? open : undefined}
      title={node.path}
      className="flex w-full items-center gap-1 whitespace-nowrap pr-2 text-left text-[13px] text-ink-0 hover:bg-bg-2"
      style={{ paddingLeft: 8 + 12 * depth, height: TREE_ROW_HEIGHT }}
      onClick={() => void onClick()}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e.clientX, e.clientY, rowMenu(node, depth === 0));
      }}
    >
      <span className={clsx('inline-block w-3 shrink-0 text-center text-ink-2')} aria-hidden="true">
        {node.isDir ? (open ? '▾' : '▸') : ' '}
      </span>
      <span className="truncate font-mono">{node.name || '/'}</span>
    </button>
  );
});
