import './monacoWorkers';
import { FileIcon, FolderOpenIcon } from '../ui/Icon';
import { EditorTabBar } from '../workspace/EditorTabBar';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { CodeEditor } from './CodeEditor';

export function EditorArea() {
  const tab = useEditorTabsStore((s) => s.tabs.find((t) => t.path === s.activePath) ?? null);
  const folderOpen = useWorkspaceStore((s) => s.root !== null);
  return (
    <div className="flex h-full min-h-0 flex-col bg-bg-0" data-testid="editor-area">
      <EditorTabBar />
      <div className="relative min-h-0 flex-1">
        {tab ? (
          // A new editor for every tab: the key ends the old one.
          <CodeEditor key={tab.path} tab={tab} />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-2 text-ink-2">
            {folderOpen ? <FileIcon size={36} /> : <FolderOpenIcon size={36} />}
            <div className="text-sm">{folderOpen ? 'Open a file from the explorer to start editing' : 'Open a folder to begin'}</div>
            <div className="text-[11px] text-ink-2/70">Velmar</div>
          </div>
        )}
      </div>
    </div>
  );
}
