// The one place where an agent's patch reaches the user's files: one checkpoint of the whole
// working tree, then each operation in turn, none of which stops the others.
import type { Patch, PatchOp } from '../agents/agentOutput';
import { hostCommands, type CheckpointRevertResult } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { keepMissingFinalNewline } from './finalNewline';

const log = createLogger('patch.applier');

export interface ApplyResult {
  checkpointId: string;
  applied: PatchOp[];
  failed: { op: PatchOp; error: string }[];
}

export const NO_WORKSPACE = 'No workspace is open. Open a folder via File → Open Folder before applying a patch.';

export function vanishedRootMessage(root: string): string {
  return [
    'Workspace folder no longer exists on disk:',
    `  ${root}`,
    '',
    'It may have been moved, renamed, or deleted. Reopen the right folder via File → Open Folder and try again.',
  ].join('\n');
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export const DELETE_UNSUPPORTED = 'delete not yet implemented';
export const RENAME_UNSUPPORTED = 'rename not yet implemented';
export const staleBaselineError = (path: string) => `file changed since this patch was built: ${path}`;

/** An update built on a text the file no longer holds (or that can no longer be read); applying it would drop newer work. */
export async function baselineChanged(op: PatchOp): Promise<boolean> {
  if (op.kind !== 'update' && op.kind !== 'create') return false;
  const expected: unknown = (op as { expectedBaseline?: unknown }).expectedBaseline;
  if (typeof expected !== 'string') return false;
  const current = await hostCommands.readFile(op.path).catch(() => null);
  return current !== expected;
}

// `checkpoint` tells the host the write is an agent's: the host, where the path is resolved, refuses
// any target inside a git directory however the path reaches it (links, "..", case), and records
// the files this apply creates for the revert.
async function applyOp(op: PatchOp, checkpoint: string): Promise<void> {
  switch (op.kind) {
    case 'create':
    case 'update': {
      if (await baselineChanged(op)) throw staleBaselineError(op.path);
      const current = await hostCommands.readFile(op.path).catch(() => null);
      await hostCommands.writeFileAtomic(op.path, keepMissingFinalNewline(current, op.content), checkpoint);
      return;
    }
    case 'delete':
      throw DELETE_UNSUPPORTED;
    case 'rename':
      throw RENAME_UNSUPPORTED;
  }
}

export async function applyPatch(patch: Patch, label?: string): Promise<ApplyResult> {
  const root = useWorkspaceStore.getState().root;
  if (!root) throw new Error(NO_WORKSPACE);
  const exists = await hostCommands.pathExistsUnscoped(root).catch(() => false);
  if (!exists) throw new Error(vanishedRootMessage(root));

  let checkpoint;
  try {
    checkpoint = await hostCommands.gitCheckpointCreate(label ?? `patch ${patch.id}`);
  } catch (e) {
    throw new Error(errorText(e));
  }
  log.info('checkpoint created', checkpoint);

  const result: ApplyResult = { checkpointId: checkpoint.id, applied: [], failed: [] };
  for (const op of patch.ops) {
    try {
      await applyOp(op, checkpoint.id);
      result.applied.push(op);
    } catch (e) {
      result.failed.push({ op, error: errorText(e) });
    }
  }
  return result;
}

/** Forces the checkpoint's files back and removes the files the reverted applies created, unless changed since. */
export async function revertCheckpoint(id: string): Promise<CheckpointRevertResult> {
  return hostCommands.gitCheckpointRevert(id);
}
