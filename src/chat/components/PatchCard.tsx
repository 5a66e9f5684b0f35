import { clsx } from 'clsx';
import { useState } from 'react';
import { CardActions, CardButton, CardNote, CardSection, CardShell, Prose } from './CardShell';
import { asList, asRecord, asText, readOp, type OpView } from './cardData';
import { DeletionGuardPanel } from './DeletionGuardPanel';
import { GroundingGuardPanel } from './GroundingGuardPanel';
import { OpDiff } from './OpDiff';
import { RegenNotes } from './RegenNotes';
import { useFileText } from './useFileText';

export const BASELINE_CHANGED = 'file changed since this patch was built — Apply will skip it';

const BADGE: Record<string, string> = {
  create: 'bg-ok/15 text-ok',
  update: 'bg-warn/15 text-warn',
  delete: 'bg-danger/15 text-danger',
  rename: 'bg-accent/15 text-accent',
};

function OpLine({ op, pending }: { op: OpView; pending: boolean }) {
  // Only an update built against a known text can go stale, and only a pending one still matters.
  const watch = pending && op.kind === 'update' && op.expectedBaseline !== undefined;
  const current = useFileText(op.path, watch);
  const stale = watch && current !== null && current !== op.expectedBaseline;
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
      {stale && <CardNote tone="warn">{BASELINE_CHANGED}</CardNote>}
    </li>
  );
}

export function PatchCard({ data, onApply, onReject }: { data: unknown; onApply(): void; onReject(): void }) {
  const [showDiff, setShowDiff] = useState(false);
  const d = asRecord(data);
  const patch = asRecord(d.patch);
  const state = asText(d.state);
  const ops = asList(patch.ops).map(readOp);
  const summary = asText(patch.summary);
  return (
    <CardShell tone="openai" header={`Patch · ${ops.length} op${ops.length === 1 ? '' : 's'}`}>
      {summary && <Prose>{summary}</Prose>}
      <GroundingGuardPanel findings={d.groundingFindings} />
      <DeletionGuardPanel findings={d.deletionFindings} />
      <CardSection label="file operations">
        <ul className="flex flex-col gap-0.5">
          {ops.map((op, i) => (
            <OpLine key={i} op={op} pending={state === 'pending'} />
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
