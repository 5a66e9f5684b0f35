import { FileIcon, FolderOpenIcon } from '../ui/Icon';
// eslint-disable-next-line import-x/no-restricted-paths -- the editor area lays out the workspace's tab bar above its editors
import { EditorTabBar } from '../workspace/EditorTabBar';
import { useEditorTabsStore, type EditorTab } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { CodeEditor } from './CodeEditor';

export function diskNotice(name: string, disk: NonNullable<EditorTab['disk']>): string {
  return disk === 'changed'
    ? `${name} changed on disk. Your unsaved edits are kept; saving asks before it overwrites the newer file.`
    : `${name} was deleted on disk. Saving writes it again.`;
}

function DiskNotice({ name, disk }: { name: string; disk: NonNullable<EditorTab['disk']> }) {
  return (
    <div
      role="status"
      data-testid="disk-notice"
      className="shrink-0 border-b border-edge bg-warn/10 px-3 py-1 text-xs text-warn"
    >
      {diskNotice(name, disk)}
    </div>
  );
}

export function EditorArea() {
  const tab = useEditorTabsStore((s) => s.tabs.find((t) => t.path === s.activePath) ?? null);
  const folderOpen = useWorkspaceStore((s) => s.root !== null);
  return (
    <div className="flex h-full min-h-0 flex-col bg-bg-0" data-testid="editor-area">
      <EditorTabBar />
      {tab?.disk && <DiskNotice name={tab.name} disk={tab.disk} />}
      <div className="relative min-h-0 flex-1">
        {tab ? (
          // One editor for every tab: each keeps its model (text, undo) and view state across switches.
          <CodeEditor tab={tab} />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-2 text-ink-2">
            {folderOpen ? <FileIcon size={36} /> : <FolderOpenIcon size={36} />}
            <div className="text-sm">
              {folderOpen ? 'Open a file from the explorer to start editing' : 'Open a folder to begin'}
            </div>
            <div className="text-[11px] text-ink-2/70">Velmar</div>
          </div>
        )}
      </div>
    </div>
  );
}
