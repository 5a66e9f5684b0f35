// What a patch card warns about before the user applies it.
import type { Patch } from '../agents/agentOutput';
import { baselineChanged } from '../patch/applier';

export const BASELINE_CHANGED_NOTE = 'file changed since this patch was built — Apply will skip it';

/** The positions in `patch.ops` of the operations that the applier will refuse because their file changed. */
export async function changedBaselineOps(patch: Patch): Promise<number[]> {
  const ops = Array.isArray(patch?.ops) ? patch.ops : [];
  const changed = await Promise.all(
    ops.map((op) => (op && typeof op === 'object' ? baselineChanged(op) : Promise.resolve(false))),
  );
  return changed.flatMap((c, i) => (c ? [i] : []));
}
