import { clsx } from 'clsx';
import { useEffect, useState } from 'react';
import type { Patch } from '../../agents/agentOutput';
import { BASELINE_CHANGED_NOTE, changedBaselineOps } from '../patchNotes';
import { CardActions, CardButton, CardNote, CardSection, CardShell, Prose } from './CardShell';
import { asList, asRecord, asText, readOp, type OpView } from './cardData';
import { DeletionGuardPanel } from './DeletionGuardPanel';
import { GroundingGuardPanel } from './GroundingGuardPanel';
import { OpDiff } from './OpDiff';
import { RegenNotes } from './RegenNotes';

const BADGE: Record<string, string> = {
  create: 'bg-ok/15 text-ok',
  update: 'bg-warn/15 text-warn',
  delete: 'bg-danger/15 text-danger',
  rename: 'bg-accent/15 text-accent',
};

function OpLine({ op, stale }: { op: OpView; stale: boolean }) {
  return (
    <li className="flex flex-col gap-0.5">
      <div className="flex min-w-0 items-center gap-1.5">
        <span className={clsx('inline-block w-14 shrink-0 rounded px-1 text-center font-mono text-[10px]', BADGE[op.kind] ?? 'bg-bg-3 text-ink-1')}>
          {op.kind}
        </span>
        <span className="min-w-0 truncate font-mono" title={op.label}>
          {op.label}
        </span>
      </div>
      {stale && <CardNote tone="warn">{BASELINE_CHANGED_NOTE}</CardNote>}
    </li>
  );
}

/** The operations the applier would refuse because their file changed; only a pending card asks. */
function useStaleOps(patch: unknown, pending: boolean): ReadonlySet<number> {
  const [stale, setStale] = useState<ReadonlySet<number>>(new Set());
  useEffect(() => {
    setStale(new Set());
    if (!pending) return;
    let live = true;
    changedBaselineOps(patch as Patch).then(
      (at) => live && setStale(new Set(at)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [patch, pending]);
  return stale;
}

export function PatchCard({ data, onApply, onReject }: { data: unknown; onApply(): void; onReject(): void }) {
  const [showDiff, setShowDiff] = useState(false);
  const d = asRecord(data);
  const patch = asRecord(d.patch);
  const state = asText(d.state);
  const ops = asList(patch.ops).map(readOp);
  const summary = asText(patch.summary);
  const stale = useStaleOps(d.patch, state === 'pending');
  return (
    <CardShell tone="openai" header={`Patch · ${ops.length} op${ops.length === 1 ? '' : 's'}`}>
      {summary && <Prose>{summary}</Prose>}
      <GroundingGuardPanel findings={d.groundingFindings} />
      <DeletionGuardPanel findings={d.deletionFindings} />
      <CardSection label="file operations">
        <ul className="flex flex-col gap-0.5">
          {ops.map((op, i) => (
            <OpLine key={i} op={op} stale={stale.has(i)} />
          ))}
        </ul>
      </CardSection>
      <RegenNotes findings={d.regenFindings} />
      {showDiff && (
        <CardSection label="diff (current → proposed)">
          {ops.map((op, i) => (
            <OpDiff key={i} op={op} />
          ))}
        </CardSection>
      )}
      <CardActions>
        {state === 'pending' && (
          <>
            <CardButton primary onClick={onApply}>
              Apply patch
            </CardButton>
            <CardButton onClick={onReject}>Reject</CardButton>
          </>
        )}
        <CardButton onClick={() => setShowDiff((v) => !v)}>{showDiff ? 'Hide diff' : 'Show diff'}</CardButton>
      </CardActions>
      {state === 'applying' && <CardNote tone="warn">applying…</CardNote>}
      {state === 'applied' && <CardNote tone="ok">applied</CardNote>}
      {state === 'rejected' && <CardNote tone="danger">rejected</CardNote>}
    </CardShell>
  );
}
