import { hostCommands, type CheckpointEntry } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { ask, confirm, message } from '../shell/dialog';
import { errorText } from '../workspace/explorerActions';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';

const log = createLogger('timemachine');

export function revertQuestion(label: string): string {
  return (
    `Revert workspace to the state at "${label}"?\n\n` +
    'This overwrites your working tree with the contents of that checkpoint. ' +
    "The files it restores or removes are also staged in git's index."
  );
}

export function dirtyQuestion(paths: readonly string[], root: string | null): string {
  const prefix = root ? `${root.replace(/\/+$/, '')}/` : '';
  const names = paths.map((p) => (prefix && p.startsWith(prefix) ? p.slice(prefix.length) : p));
  return (
    'The revert changed files that have unsaved edits in the editor:\n\n' +
    names.map((n) => `  ${n}`).join('\n') +
    '\n\nLoad the reverted version (your edits are dropped) or keep your edits?'
  );
}

const isDirty = (path: string) => useEditorTabsStore.getState().isDirty(path);

/**
 * Brings every open editor to the reverted files. The checkpoint's own list names what was
 * uncommitted when it was made, not what changed since, so every clean tab is read again; tabs
 * with unsaved edits over a file that changed are only replaced when the user says so.
 */
async function followRevert(root: string | null): Promise<void> {
  const tabs = useEditorTabsStore.getState();
  const paths = tabs.tabs.map((t) => t.path);
  const dirty = paths.filter(isDirty);
  const skipped = await tabs.reloadClean(paths.filter((p) => !isDirty(p)));
  const changed: string[] = [];
  for (const path of [...dirty, ...skipped]) {
    const onDisk = await hostCommands.readFile(path).catch(() => null);
    const tab = useEditorTabsStore.getState().tabs.find((t) => t.path === path);
    if (onDisk !== null && tab && onDisk !== tab.baseline && onDisk !== tab.content) changed.push(path);
  }
  if (changed.length > 0) {
    const drop = await ask(dirtyQuestion(changed, root), {
      title: 'Time Machine',
      kind: 'warning',
      okLabel: 'Load reverted version',
      cancelLabel: 'Keep my edits',
    });
    if (drop) {
      await Promise.all(changed.map((p) => useEditorTabsStore.getState().reload(p).catch((e) => log.warn(`reload failed for ${p}`, e))));
    }
  }
  // Marks kept edits as changed on disk and tabs of files the revert removed as deleted.
  await useEditorTabsStore.getState().syncWithDisk(paths);
}

/** Asks, reverts the workspace to the checkpoint, and brings the editors and the tree along. */
export async function revertToCheckpoint(entry: CheckpointEntry): Promise<boolean> {
  const ok = await confirm(revertQuestion(entry.label), { title: 'Time Machine — Revert', kind: 'warning' });
  if (!ok) return false;
  try {
    await hostCommands.gitCheckpointRevert(entry.id);
    await followRevert(useWorkspaceStore.getState().root);
    await useWorkspaceStore.getState().refresh();
    await message('Workspace reverted to that checkpoint.', { title: 'Time Machine' });
    return true;
  } catch (e) {
    await message(`Revert failed: ${errorText(e)}`, { title: 'Time Machine', kind: 'error' }).catch(() => {});
    return false;
  }
}
