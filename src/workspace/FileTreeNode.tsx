import { clsx } from 'clsx';
import { useEffect } from 'react';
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

export function FileTreeNode({ node, depth, onOpenFile, onMenu }: FileTreeNodeProps) {
  const expanded = useWorkspaceStore((s) => s.expandedPaths.has(node.path));
  const open = node.isDir && (depth === 0 || expanded);

  // An open folder whose entries are not loaded (after a refresh, for example) loads them.
  useEffect(() => {
    if (open && !node.loaded) {
      useWorkspaceStore.getState().loadChildren(node).catch((e) => log.warn(`could not list ${node.path}`, e));
    }
  }, [open, node]);

  const onClick = async () => {
    if (!node.isDir) {
      onOpenFile(node.path);
      return;
    }
    if (depth === 0) return;
    const ws = useWorkspaceStore.getState();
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
    <>
      <button
        type="button"
        data-path={node.path}
        aria-expanded={node.isDir ? open : undefined}
        title={node.path}
        className="flex w-full items-center gap-1 whitespace-nowrap py-[3px] pr-2 text-left text-[13px] text-ink-0 hover:bg-bg-2"
        style={{ paddingLeft: 8 + 12 * depth }}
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
      {open &&
        node.children?.map((child) => (
          <FileTreeNode key={child.path} node={child} depth={depth + 1} onOpenFile={onOpenFile} onMenu={onMenu} />
        ))}
    </>
  );
}
