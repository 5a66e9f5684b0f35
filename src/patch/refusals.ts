// What the applier will refuse of a patch, learnt before Apply: a preview for the patch card and the
// Composer. The applier and the host check everything again when the patch is applied.
import type { Patch, PatchOp } from '../agents/agentOutput';
import { hostCommands, insideHost } from '../lib/hostCommands';
import { baselineChanged, DELETE_UNSUPPORTED, RENAME_UNSUPPORTED, staleBaselineError } from './applier';

export const NOTHING_TO_APPLY = 'Apply would refuse every operation of this patch — nothing to apply.';

export interface Refusal {
  /** The operation's position in `patch.ops`. */
  index: number;
  /** The text the applier will fail the operation with. */
  reason: string;
  /** Refused because the file changed since the patch was built (the card words this one itself). */
  stale: boolean;
}

export interface RefusalPreview {
  refusals: Refusal[];
  /** Every operation will be refused: there is nothing for Apply to do. */
  none: boolean;
}

const isOp = (op: unknown): op is PatchOp =>
  typeof op === 'object' && op !== null && typeof (op as { kind?: unknown }).kind === 'string';

/**
 * The refusals in the order the applier meets them: deletes and renames outright, then for a write
 * a changed baseline, then what the host would refuse (outside the workspace, inside a git
 * directory, a folder). A host that cannot answer marks nothing: the preview is never the guard.
 */
export async function previewRefusals(patch: Patch | null | undefined): Promise<RefusalPreview> {
  const ops: unknown[] = Array.isArray(patch?.ops) ? patch.ops : [];
  const refusals: Refusal[] = [];
  const writes: { index: number; path: string }[] = [];
  await Promise.all(
    ops.map(async (op, index) => {
      if (!isOp(op)) return;
      if (op.kind === 'delete') refusals.push({ index, reason: DELETE_UNSUPPORTED, stale: false });
      else if (op.kind === 'rename') refusals.push({ index, reason: RENAME_UNSUPPORTED, stale: false });
      else if (op.kind === 'create' || op.kind === 'update') {
        if (typeof op.path !== 'string') return;
        if (await baselineChanged(op)) refusals.push({ index, reason: staleBaselineError(op.path), stale: true });
        else writes.push({ index, path: op.path });
      }
    }),
  );
  if (writes.length > 0 && insideHost) {
    const answers = await hostCommands.agentWriteCheck(writes.map((w) => w.path)).catch(() => null);
    if (Array.isArray(answers)) {
      writes.forEach((w, i) => {
        const error = answers[i]?.error;
        if (typeof error === 'string') refusals.push({ index: w.index, reason: error, stale: false });
      });
    }
  }
  refusals.sort((a, b) => a.index - b.index);
  return { refusals, none: ops.length > 0 && refusals.length === ops.length };
}
