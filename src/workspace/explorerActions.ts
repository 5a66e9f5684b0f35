// The explorer's file operations: each asks, calls the host, then refreshes the tree.
import { hostCommands, insideHost } from '../lib/hostCommands';
import { message, open } from '../shell/dialog';
import { promptForText } from '../ui/usePromptStore';
import { confirm } from '../shell/dialog';
import { confirmDiscardUnsaved } from './confirmClose';
import { baseName, isSameOrInside, parentDir } from './language';
import { useEditorTabsStore } from './useEditorTabsStore';
import { useWorkspaceStore, type TreeNode } from './useWorkspaceStore';

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

const showError = (text: string, title = 'Error') => message(text, { title, kind: 'error' }).catch(() => {});

/** The folder a new entry goes into: the row itself for a folder, else the folder holding it. */
export function targetFolder(row: Pick<TreeNode, 'path' | 'isDir'>): string {
  return row.isDir ? row.path : parentDir(row.path);
}

export function joinPath(folder: string, name: string): string {
  return `${folder.replace(/\/+$/, '')}/${name.replace(/^\/+/, '')}`;
}

export async function newFile(folder: string): Promise<void> {
  const name = await promptForText('New file name', '', 'example.ts');
  if (!name) return;
  const path = joinPath(folder, name);
  try {
    await hostCommands.createFile(path, '');
    await useWorkspaceStore.getState().refresh();
    await useEditorTabsStore.getState().open(path);
  } catch (e) {
    await showError(`Could not create file: ${errorText(e)}`);
  }
}

export async function newFolder(folder: string): Promise<void> {
  const name = await promptForText('New folder name', '', 'lib');
  if (!name) return;
  try {
    await hostCommands.createDir(joinPath(folder, name));
    await useWorkspaceStore.getState().refresh();
  } catch (e) {
    await showError(`Could not create folder: ${errorText(e)}`);
  }
}

export async function renameEntry(row: TreeNode, isRoot: boolean): Promise<void> {
  if (isRoot) {
    await message("Can't rename the workspace root from here.", { title: 'Rename' }).catch(() => {});
    return;
  }
  const answer = await promptForText(`Rename "${row.name}" to`, row.name);
  if (!answer || answer === row.name) return;
  const to = joinPath(parentDir(row.path), answer);
  const tabs = useEditorTabsStore.getState();
  try {
    if (tabs.isDirty(row.path)) await tabs.save(row.path);
  } catch (e) {
    await showError(`Rename failed: ${errorText(e)}`);
    return;
  }
  try {
    await hostCommands.renamePath(row.path, to);
    useEditorTabsStore.getState().close(row.path);
    await useWorkspaceStore.getState().refresh();
  } catch (e) {
    await showError(`Rename failed: ${errorText(e)}`);
  }
}

export async function deleteEntry(row: TreeNode, isRoot: boolean): Promise<void> {
  if (isRoot) {
    await message("Can't delete the workspace root.", { title: 'Delete' }).catch(() => {});
    return;
  }
  const ok = await confirm(`Delete "${row.name}"? This cannot be undone.`, { title: 'Delete', kind: 'warning' });
  if (!ok) return;
  try {
    await hostCommands.deletePath(row.path);
    const tabs = useEditorTabsStore.getState();
    for (const t of tabs.tabs) if (isSameOrInside(t.path, row.path)) useEditorTabsStore.getState().close(t.path);
    await useWorkspaceStore.getState().refresh();
  } catch (e) {
    await showError(`Delete failed: ${errorText(e)}`);
  }
}

/** Picks a folder and opens it; tabs with unsaved edits are closed by the switch, so it asks first. */
export async function openFolderFlow(): Promise<void> {
  const ws = useWorkspaceStore.getState();
  if (!insideHost) {
    await ws.openFolder('/');
    return;
  }
  const picked = await open({ directory: true, multiple: false });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return;
  if (ws.root !== null && path !== ws.root && !(await confirmDiscardUnsaved('Open Folder'))) return;
  try {
    await ws.openFolder(path);
  } catch (e) {
    await showError(`Could not open ${baseName(path) || path}: ${errorText(e)}`);
  }
}
