import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType, type RefObject } from 'react';
import { createLogger } from '../lib/logger';
import { FilePlusIcon, FolderOpenIcon, FolderPlusIcon, RefreshIcon, XIcon } from '../ui/Icon';
import { hasCommandKey, shortcutLabel } from '../ui/keys';
import { exposeForAutomation } from './automation';
import { ContextMenu, type ContextMenuItem } from './ContextMenu';
import { confirmCloseWorkspace } from './confirmClose';
import { newFile, newFolder, openFolderFlow } from './explorerActions';
import { openFileForUser } from './openFile';
import { FileTreeRow, TREE_ROW_HEIGHT } from './FileTreeNode';
import { anchoredScrollTop, treeRows, type TreeRows } from './treeRows';
import { useViewport, visibleSlice, type Viewport } from '../ui/virtualRows';
import { useWorkspaceStore } from './useWorkspaceStore';
import { ToolButton } from '../ui/ToolButton';

const log = createLogger('explorer');

exposeForAutomation();

type DialogProps = { open: boolean; onClose: () => void };

/** The dialogs of the empty explorer come from the projects feature, which registers them here. */
export const explorerDialogs: {
  NewProjectDialog?: ComponentType<DialogProps>;
  CloneDialog?: ComponentType<DialogProps>;
} = {};

function useCloseFolderShortcut() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!hasCommandKey(e) || !e.shiftKey || e.key.toLowerCase() !== 'w') return;
      e.preventDefault();
      if (useWorkspaceStore.getState().root) void confirmCloseWorkspace();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

const openFile = (path: string) => void openFileForUser(path);

/**
 * The viewport of the tree, held on its entries: when the rows change under it (a refresh added or
 * removed entries above), the scroll position moves with the entry at the top, in the same commit,
 * so no frame shows the rows shifted. The browser's own scroll anchoring is off on the tree, so that
 * the two never both move it.
 */
function useAnchoredViewport(scroller: RefObject<HTMLDivElement | null>, rows: TreeRows): Viewport {
  const view = useViewport(scroller);
  const shown = useRef<TreeRows | null>(null);
  const before = shown.current;
  const el = scroller.current;
  let scrollTop = view.scrollTop;
  let moved = false;
  if (el && before && before !== rows) {
    // The element's own position, read before this commit changes the rows: the viewport state
    // follows it a frame late, and a list grown shorter is clamped by the browser once laid out.
    const at = el.scrollTop;
    scrollTop = anchoredScrollTop(before, rows, at, TREE_ROW_HEIGHT, Math.ceil(el.clientHeight / TREE_ROW_HEIGHT));
    moved = scrollTop !== at;
  }
  useLayoutEffect(() => {
    shown.current = rows;
    const el = scroller.current;
    if (el && moved) el.scrollTop = scrollTop;
  }, [scroller, rows, scrollTop, moved]);
  return moved || scrollTop !== view.scrollTop ? { scrollTop, height: view.height } : view;
}

/** The tree as a list of rows, of which only those on screen are in the page: a folder of 200,000 entries opens at once. */
function FileTree({ onMenu }: { onMenu: (x: number, y: number, items: ContextMenuItem[]) => void }) {
  const tree = useWorkspaceStore((s) => s.tree)!;
  const expanded = useWorkspaceStore((s) => s.expandedPaths);
  const rows = useMemo(() => treeRows(tree, expanded), [tree, expanded]);
  const scroller = useRef<HTMLDivElement>(null);
  const slice = visibleSlice(rows.length, TREE_ROW_HEIGHT, useAnchoredViewport(scroller, rows));
  return (
    <div
      ref={scroller}
      className="min-h-0 flex-1 overflow-auto pb-4 [overflow-anchor:none]"
      role="tree"
      aria-label="Files"
    >
      <div style={{ height: slice.before }} />
      {rows.slice(slice.start, slice.end).map((r) => (
        <FileTreeRow
          key={r.node.path}
          node={r.node}
          depth={r.depth}
          open={r.open}
          onOpenFile={openFile}
          onMenu={onMenu}
        />
      ))}
      <div style={{ height: slice.after }} />
    </div>
  );
}

export function ExplorerPanel() {
  const root = useWorkspaceStore((s) => s.root);
  const tree = useWorkspaceStore((s) => s.tree);
  const [menu, setMenu] = useState<{ x: number; y: number; items: ContextMenuItem[] } | null>(null);
  const [newProjectOpen, setNewProjectOpen] = useState(false);
  const [cloneOpen, setCloneOpen] = useState(false);
  const [dismiss] = useState(() => () => setMenu(null));
  const [onMenu] = useState(() => (x: number, y: number, items: ContextMenuItem[]) => setMenu({ x, y, items }));
  useCloseFolderShortcut();

  const { NewProjectDialog, CloneDialog } = explorerDialogs;

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="explorer">
      <div className="flex h-9 shrink-0 items-center justify-end gap-0.5 px-2">
        {root && (
          <>
            <ToolButton title="New file at workspace root" onClick={() => void newFile(root)}>
              <FilePlusIcon size={15} />
            </ToolButton>
            <ToolButton title="New folder at workspace root" onClick={() => void newFolder(root)}>
              <FolderPlusIcon size={15} />
            </ToolButton>
            <ToolButton
              title="Refresh"
              onClick={() =>
                void useWorkspaceStore
                  .getState()
                  .refresh()
                  .catch((e) => log.warn('refresh failed', e))
              }
            >
              <RefreshIcon size={15} />
            </ToolButton>
            <ToolButton
              title={`Close folder (${shortcutLabel('Shift+W')})`}
              onClick={() => void confirmCloseWorkspace()}
            >
              <XIcon size={15} />
            </ToolButton>
          </>
        )}
        <ToolButton title="Open folder" onClick={() => void openFolderFlow()}>
          <FolderOpenIcon size={15} />
        </ToolButton>
      </div>
      {tree ? (
        <FileTree onMenu={onMenu} />
      ) : (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 px-6">
          {[
            ['Create New Project', () => setNewProjectOpen(true), !NewProjectDialog],
            ['Open Folder…', () => void openFolderFlow(), false],
            ['Clone Repository…', () => setCloneOpen(true), !CloneDialog],
          ].map(([label, onClick, disabled]) => (
            <button
              key={label as string}
              type="button"
              disabled={disabled as boolean}
              onClick={onClick as () => void}
              className="w-full max-w-[220px] rounded-md border border-edge bg-bg-2 px-3 py-1.5 text-sm text-ink-0 transition-colors hover:bg-bg-3 disabled:opacity-50"
            >
              {label as string}
            </button>
          ))}
        </div>
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onDismiss={dismiss} />}
      {NewProjectDialog && <NewProjectDialog open={newProjectOpen} onClose={() => setNewProjectOpen(false)} />}
      {CloneDialog && <CloneDialog open={cloneOpen} onClose={() => setCloneOpen(false)} />}
    </div>
  );
}
