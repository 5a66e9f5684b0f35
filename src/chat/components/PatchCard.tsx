import { clsx } from 'clsx';
import { useState } from 'react';
import { NOTHING_TO_APPLY, type Refusal } from '../../patch/refusals';
import { useRefusalPreview } from '../../patch/useRefusalPreview';
import { BASELINE_CHANGED_NOTE } from '../patchNotes';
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

function OpLine({ op, refusal }: { op: OpView; refusal: Refusal | undefined }) {
  return (
    <li className="flex flex-col gap-0.5" data-testid="patch-op" data-refused={refusal ? 'true' : undefined}>
      <div className="flex min-w-0 items-center gap-1.5">
        <span
          className={clsx(
            'inline-block w-14 shrink-0 rounded px-1 text-center font-mono text-[10px]',
            BADGE[op.kind] ?? 'bg-bg-3 text-ink-1',
          )}
        >
          {op.kind}
        </span>
        <span
          className={clsx('min-w-0 truncate font-mono', refusal && !refusal.stale && 'text-ink-2 line-through')}
          title={op.label}
        >
          {op.label}
        </span>
      </div>
      {refusal?.stale && <CardNote tone="warn">{BASELINE_CHANGED_NOTE}</CardNote>}
      {refusal && !refusal.stale && (
        <div className="break-words text-danger" data-testid="op-refusal">
          {`Apply will refuse: ${refusal.reason}`}
        </div>
      )}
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
  const preview = useRefusalPreview(d.patch, state === 'pending');
  const refusalAt = new Map(preview.refusals.map((r) => [r.index, r]));
  return (
    <CardShell tone="openai" header={`Patch · ${ops.length} op${ops.length === 1 ? '' : 's'}`}>
      {summary && <Prose>{summary}</Prose>}
      <GroundingGuardPanel findings={d.groundingFindings} />
      <DeletionGuardPanel findings={d.deletionFindings} />
      <CardSection label="file operations">
        <ul className="flex flex-col gap-0.5">
          {ops.map((op, i) => (
            <OpLine key={i} op={op} refusal={refusalAt.get(i)} />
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
            {!preview.none && (
              <CardButton primary onClick={onApply}>
                Apply patch
              </CardButton>
            )}
            <CardButton onClick={onReject}>Reject</CardButton>
          </>
        )}
        <CardButton onClick={() => setShowDiff((v) => !v)}>{showDiff ? 'Hide diff' : 'Show diff'}</CardButton>
      </CardActions>
      {state === 'pending' && preview.none && <CardNote tone="danger">{NOTHING_TO_APPLY}</CardNote>}
      {state === 'applying' && <CardNote tone="warn">applying…</CardNote>}
      {state === 'applied' && <CardNote tone="ok">applied</CardNote>}
      {state === 'rejected' && <CardNote tone="danger">rejected</CardNote>}
    </CardShell>
  );
}
