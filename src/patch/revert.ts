// Reverting the workspace to a checkpoint, the same from the Time Machine and from a chat card:
// one question, the host's revert, the editors and the tree brought along, and one record of it.
import { hostCommands, type CheckpointEntry, type CheckpointRevertResult } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { ask, confirm, message } from '../shell/dialog';
// eslint-disable-next-line import-x/no-restricted-paths -- the explorer's folder flow and error text, shared until they move to src/lib
import { errorText } from '../workspace/explorerActions';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { revertCheckpoint } from './applier';
import { useRevertStore, type RevertRecord } from './useRevertStore';

const log = createLogger('timemachine');

const relativeTo = (root: string | null) => (path: string) => {
  const prefix = root ? `${root.replace(/\/+$/, '')}/` : '';
  return prefix && path.startsWith(prefix) ? path.slice(prefix.length) : path;
};

export function revertQuestion(label: string): string {
  return (
    `Revert workspace to the state at "${label}"?\n\n` +
    'This overwrites your working tree with the contents of that checkpoint. ' +
    'Files the AI created since then are removed, unless they changed after it wrote them. ' +
    "The files it restores or removes are also staged in git's index."
  );
}

export function dirtyQuestion(paths: readonly string[], root: string | null): string {
  const names = paths.map(relativeTo(root));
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
      await Promise.all(
        changed.map((p) =>
          useEditorTabsStore
            .getState()
            .reload(p)
            .catch((e) => log.warn(`reload failed for ${p}`, e)),
        ),
      );
    }
  }
  // Marks kept edits as changed on disk and tabs of files the revert removed as deleted.
  await useEditorTabsStore.getState().syncWithDisk(paths);
}

export interface RevertTarget {
  id: string;
  /** The checkpoint's label when the caller has it; otherwise the timeline's is used. */
  label?: string;
}

export type RevertOutcome =
  { kind: 'cancelled' } | { kind: 'reverted'; record: RevertRecord } | { kind: 'failed'; error: string };

// A tab over a file the revert removed closes, unless it holds unsaved edits: those stay open,
// marked deleted, so the typing is not lost with the file.
function closeRemovedTabs(removed: readonly string[], root: string | null): void {
  const gone = new Set(removed);
  const rel = relativeTo(root);
  const tabs = useEditorTabsStore.getState();
  for (const tab of tabs.tabs) if (gone.has(rel(tab.path)) && !isDirty(tab.path)) tabs.close(tab.path);
}

const readResult = (value: unknown): CheckpointRevertResult => {
  const r = (value ?? {}) as Partial<CheckpointRevertResult>;
  return { removed: Array.isArray(r.removed) ? r.removed : [], kept: Array.isArray(r.kept) ? r.kept : [] };
};

/**
 * The one revert of the workspace, from the Time Machine or a chat card: asks the one question,
 * reverts, brings the editors and the tree along, and records which applies it undid — the
 * checkpoint's own and every later one's by checkpoint time — so both views say the same.
 */
export async function revertWithQuestion(target: RevertTarget): Promise<RevertOutcome> {
  const listTimeline = () => hostCommands.gitCheckpointList().catch(() => [] as CheckpointEntry[]);
  // Cancelling a question whose label the caller knew asks the host nothing.
  let timeline = target.label === undefined ? await listTimeline() : null;
  const label = target.label ?? timeline?.find((e) => e.id === target.id)?.label ?? target.id;
  const ok = await confirm(revertQuestion(label), { title: 'Time Machine — Revert', kind: 'warning' });
  if (!ok) return { kind: 'cancelled' };
  timeline ??= await listTimeline();
  const entry = timeline.find((e) => e.id === target.id);
  const root = useWorkspaceStore.getState().root;
  try {
    const result = readResult(await revertCheckpoint(target.id));
    const covered = entry ? timeline.filter((e) => e.timestamp_ms >= entry.timestamp_ms).map((e) => e.id) : [];
    if (!covered.includes(target.id)) covered.push(target.id);
    const record: RevertRecord = { checkpointId: target.id, label, at: Date.now(), covered, ...result };
    if (root) useRevertStore.getState().add(root, record);
    closeRemovedTabs(result.removed, root);
    await followRevert(root);
    await useWorkspaceStore.getState().refresh();
    return { kind: 'reverted', record };
  } catch (e) {
    return { kind: 'failed', error: errorText(e) };
  }
}

/** The result of a revert in words: which files went and which stayed, and why. */
export function revertResultText(record: Pick<RevertRecord, 'removed' | 'kept'>): string {
  const lines: string[] = [];
  if (record.removed.length) lines.push(`Removed (created by the AI, unchanged since): ${record.removed.join(', ')}`);
  for (const k of record.kept) lines.push(`Kept ${k.path} — ${k.reason}`);
  return lines.join('\n');
}

/** The Time Machine's revert: the shared flow, reported in native dialogs. */
export async function revertToCheckpoint(entry: CheckpointEntry): Promise<boolean> {
  const outcome = await revertWithQuestion({ id: entry.id, label: entry.label });
  if (outcome.kind === 'cancelled') return false;
  if (outcome.kind === 'failed') {
    await message(`Revert failed: ${outcome.error}`, { title: 'Time Machine', kind: 'error' }).catch(() => {});
    return false;
  }
  const detail = revertResultText(outcome.record);
  await message(`Workspace reverted to that checkpoint.${detail ? `\n\n${detail}` : ''}`, {
    title: 'Time Machine',
  }).catch(() => {});
  return true;
}
