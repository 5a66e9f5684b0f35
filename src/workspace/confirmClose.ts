// The questions asked before unsaved edits would be dropped.
import { confirm } from '../shell/dialog';
import { insideHost } from '../lib/hostCommands';
import { closeWorkspace } from './closeWorkspace';
import { useEditorTabsStore, type EditorTab } from './useEditorTabsStore';

const CLOSE_FOLDER_TEXT =
  'Close this folder?\n\nThis stops the dev server, closes all editor tabs, and clears the current chat conversation. Files on disk are left as they are; edits not yet saved are discarded.';

export function unsavedList(tabs: readonly EditorTab[]): string {
  return tabs.map((t) => `• ${t.name}`).join('\n');
}

export function closeFolderMessage(unsaved: readonly EditorTab[]): string {
  if (unsaved.length === 0) return CLOSE_FOLDER_TEXT;
  const noun = unsaved.length === 1 ? 'file has' : 'files have';
  return `${CLOSE_FOLDER_TEXT}\n\n${unsaved.length} ${noun} unsaved changes, which will be lost:\n${unsavedList(unsaved)}`;
}

/** Asks (listing unsaved files), then closes the folder. Resolves to whether it closed. */
export async function confirmCloseWorkspace(): Promise<boolean> {
  if (insideHost) {
    const unsaved = useEditorTabsStore.getState().dirtyTabs();
    const ok = await confirm(closeFolderMessage(unsaved), { title: 'Close Folder', kind: 'warning' });
    if (!ok) return false;
  }
  await closeWorkspace();
  return true;
}

/** Asks before opening another folder would close tabs that hold unsaved edits. */
export async function confirmDiscardUnsaved(title: string): Promise<boolean> {
  const unsaved = useEditorTabsStore.getState().dirtyTabs();
  if (unsaved.length === 0 || !insideHost) return true;
  return confirm(`These files have unsaved changes, which will be lost:\n${unsavedList(unsaved)}\n\nContinue?`, {
    title,
    kind: 'warning',
  });
}

/** Closes a tab; one with unsaved edits only after the user agrees to drop them. */
export async function confirmCloseTab(path: string): Promise<boolean> {
  const tabs = useEditorTabsStore.getState();
  const tab = tabs.tabs.find((t) => t.path === path);
  if (!tab) return false;
  if (insideHost && tabs.isDirty(path)) {
    const ok = await confirm(`"${tab.name}" has unsaved changes.\n\nClose it and discard them?`, {
      title: 'Unsaved Changes',
      kind: 'warning',
    });
    if (!ok) return false;
  }
  useEditorTabsStore.getState().close(path);
  return true;
}
