import { clsx } from 'clsx';
import { PanelBoundary } from '../ui/PanelBoundary';
import { useEffect, useState, type ReactNode } from 'react';
import type { PatchOp } from '../agents/agentOutput';
import { displayNameFrom } from '../ai/agentNames';
import { DiffViewer } from '../diff/DiffViewer';
import { hostCommands } from '../lib/hostCommands';
import { keepMissingFinalNewline } from '../patch/finalNewline';
import { toAbsolutePath } from '../patch/paths';
import { NOTHING_TO_APPLY, type Refusal, type RefusalPreview } from '../patch/refusals';
import { plural as s } from '../patch/text';
import { useSettingsStore } from '../settings/useSettingsStore';
import { shortcutLabel } from '../ui/keys';
import { propPanels } from '../workbench/features';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { composerDecision, type AcceptanceOutcome, type DecisionTier } from './composerDecision';
import type { ComposerResult } from './useComposerStore';

type Tone = 'ok' | 'warn' | 'danger' | 'accent';

const TINTS: Record<Tone, string> = {
  ok: 'border-ok/40 bg-ok/10 text-ok',
  warn: 'border-warn/40 bg-warn/10 text-warn',
  danger: 'border-danger/40 bg-danger/10 text-danger',
  accent: 'border-accent/40 bg-accent/10 text-accent',
};
const DOTS: Record<Tone, string> = { ok: 'bg-ok', warn: 'bg-warn', danger: 'bg-danger', accent: 'bg-accent' };

export function GuardPanel({
  tone,
  label,
  heading,
  body,
  bullets,
}: {
  tone: Tone;
  label: string;
  heading: string;
  body: string;
  bullets: string[];
}) {
  return (
    <div data-testid="guard-panel" data-tone={tone} className={clsx('rounded border px-3 py-2 text-xs', TINTS[tone])}>
      <div className="flex items-baseline gap-2">
        <span className="rounded bg-black/20 px-1 py-px font-mono text-[10px] tracking-wide">{label}</span>
        <span className="font-semibold">{heading}</span>
      </div>
      <div className="mt-1 text-ink-1">{body}</div>
      {bullets.length > 0 && (
        <ul className="mt-1 list-disc pl-5 text-ink-1">
          {bullets.slice(0, 3).map((b, i) => (
            <li key={i} className="break-words">
              {b}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function GuardPanels({ result }: { result: ComposerResult }) {
  const { deletion, grounding, regen } = result;
  const critical = (list: { severity: string }[]) => list.filter((f) => f.severity === 'critical').length;
  const delCritical = critical(deletion);
  const delWarnings = deletion.length - delCritical;
  return (
    <>
      {deletion.length > 0 && (
        <GuardPanel
          tone={delCritical ? 'danger' : 'warn'}
          label="DEL guard"
          heading={
            delCritical
              ? `${delCritical} critical deletion finding${s(delCritical)}`
              : `${delWarnings} deletion warning${s(delWarnings)}`
          }
          body="The patch removes code that may not be related to the requested change. Review the diffs below carefully before applying."
          bullets={deletion.map((f) => f.summary)}
        />
      )}
      {grounding.length > 0 && (
        <GuardPanel
          tone={critical(grounding) ? 'danger' : 'warn'}
          label="GROUND guard"
          heading={`${grounding.length} grounding finding${s(grounding.length)}`}
          body="The patch may reference symbols or files that don't exist in the codebase. The implementer may be hallucinating."
          bullets={grounding.map((f) => f.summary)}
        />
      )}
      {regen && (
        <GuardPanel
          tone="warn"
          label="REGEN guard"
          heading="Implementer rewrote more than necessary"
          body="This patch may be regenerating code that didn't need changes. Spot-check that intentional content wasn't lost."
          bullets={[regen.slice(0, 300)]}
        />
      )}
    </>
  );
}

function VerdictRow({ tone, name, verdict, body }: { tone: Tone; name: string; verdict: string; body?: string }) {
  return (
    <div data-testid="verdict-row" className="flex min-w-0 items-center gap-2 text-xs">
      <span className={clsx('h-2 w-2 shrink-0 rounded-full', DOTS[tone])} />
      <span className="shrink-0 font-medium text-ink-0">{name}</span>
      <span className="text-ink-2">·</span>
      <span className="shrink-0 text-ink-1">{verdict}</span>
      {body && (
        <>
          <span className="text-ink-2">·</span>
          <span className="min-w-0 truncate text-ink-2" title={body}>
            {body}
          </span>
        </>
      )}
    </div>
  );
}

function VerdictRows({ result }: { result: ComposerResult }) {
  const nicknames = useSettingsStore((st) => st.agentNicknames);
  const name = (slot: string) => displayNameFrom(nicknames, slot);
  const { review, security, qa } = result;
  if (!review && !security && !qa) return null;
  return (
    <div className="flex flex-col gap-1 rounded border border-edge bg-bg-1/60 px-3 py-2">
      {review && (
        <VerdictRow
          tone={review.verdict === 'approved' ? 'ok' : 'warn'}
          name={name('reviewer')}
          verdict={String(review.verdict)}
          body={review.comments || undefined}
        />
      )}
      {security && (
        <VerdictRow
          tone={security.verdict === 'clean' ? 'ok' : security.verdict === 'critical' ? 'danger' : 'warn'}
          name={name('security')}
          verdict={String(security.verdict)}
          body={
            security.findings.length
              ? `${security.findings.length} finding${s(security.findings.length)}`
              : 'No issues found'
          }
        />
      )}
      {qa && (
        <VerdictRow
          tone={qa.verdict === 'good' ? 'ok' : 'warn'}
          name={name('qa')}
          verdict={String(qa.verdict).replace('_', ' ')}
          body={
            qa.proposed_tests.length
              ? `${qa.proposed_tests.length} test${s(qa.proposed_tests.length)} proposed`
              : 'No tests proposed'
          }
        />
      )}
    </div>
  );
}

const KIND_BADGES: Record<PatchOp['kind'], { text: string; className: string }> = {
  create: { text: 'new', className: 'bg-ok/15 text-ok' },
  update: { text: 'edit', className: 'bg-accent/15 text-accent' },
  delete: { text: 'delete', className: 'bg-danger/15 text-danger' },
  rename: { text: 'rename', className: 'bg-warn/15 text-warn' },
};

const lineCount = (text: string) => text.split('\n').length;

type Original = { state: 'loading' } | { state: 'loaded'; text: string } | { state: 'failed'; error: string };

/**
 * The file's text before the patch: read once. A create over a file that already exists diffs
 * against that file, so an overwrite does not look like a new file.
 */
async function readOriginal(op: Exclude<PatchOp, { kind: 'rename' }>): Promise<string> {
  const path = toAbsolutePath(op.path, useWorkspaceStore.getState().root);
  if (op.kind === 'create' && !(await hostCommands.pathExists(path).catch(() => false))) return '';
  return hostCommands.readFile(path);
}

export function ComposerOpRow({
  op,
  initiallyOpen,
  refusal,
}: {
  op: PatchOp;
  initiallyOpen: boolean;
  refusal?: Refusal;
}) {
  const [open, setOpen] = useState(initiallyOpen);
  const [original, setOriginal] = useState<Original | null>(null);

  useEffect(() => {
    if (!open || original || op.kind === 'rename') return;
    setOriginal({ state: 'loading' });
    readOriginal(op).then(
      (text) => setOriginal({ state: 'loaded', text }),
      (e) =>
        setOriginal(
          op.kind === 'delete'
            ? { state: 'loading' }
            : { state: 'failed', error: e instanceof Error ? e.message : String(e) },
        ),
    );
  }, [open, original, op]);

  const badge = KIND_BADGES[op.kind];
  const path = op.kind === 'rename' ? `${op.from} → ${op.to}` : op.path;
  const size =
    op.kind === 'create' ? `+${lineCount(op.content)}` : op.kind === 'update' ? `~${lineCount(op.content)} lines` : '';

  let body: ReactNode = null;
  if (open) {
    if (op.kind === 'rename') body = <div className="px-3 py-2 text-xs text-ink-2">Rename — no content diff.</div>;
    else if (!original || original.state === 'loading')
      body = (
        <div className="flex items-center gap-2 px-3 py-2 text-xs text-ink-2">
          <span className="dot-pulse h-2 w-2 rounded-full bg-accent" /> Loading original…
        </div>
      );
    else if (original.state === 'failed')
      body = <div className="px-3 py-2 text-xs text-danger">Could not read original: {original.error}</div>;
    else
      body = (
        <DiffViewer
          path={op.path}
          oldText={original.text}
          newText={op.kind === 'delete' ? '' : keepMissingFinalNewline(original.text, op.content)}
          height={op.kind === 'delete' ? 240 : 320}
        />
      );
  }

  return (
    <div
      data-testid="composer-op-row"
      data-refused={refusal ? 'true' : undefined}
      className={clsx('rounded border', refusal ? 'border-danger/50' : 'border-edge')}
    >
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-xs hover:bg-bg-2"
      >
        <span className="w-3 text-ink-2">{open ? '▼' : '▶'}</span>
        <span className={clsx('rounded px-1.5 py-px text-[10px] font-medium', badge.className)}>{badge.text}</span>
        <span className="min-w-0 flex-1 truncate font-mono text-ink-0">{path}</span>
        {size && <span className="shrink-0 font-mono text-ink-2">{size}</span>}
      </button>
      {refusal && (
        <div className="break-words border-t border-danger/30 px-3 py-1 text-xs text-danger" data-testid="op-refusal">
          {`Apply will refuse: ${refusal.reason}`}
        </div>
      )}
      {body && <div className="border-t border-edge">{body}</div>}
    </div>
  );
}

const BANNERS: Record<DecisionTier, { tone: Tone; mark: string }> = {
  ready: { tone: 'ok', mark: '✓' },
  caution: { tone: 'warn', mark: '!' },
  block: { tone: 'danger', mark: '✗' },
};

export function DecisionBanner({
  result,
  acceptance,
}: {
  result: ComposerResult;
  acceptance: AcceptanceOutcome | null;
}) {
  // Subscribed so the reasons follow a nickname changed meanwhile.
  useSettingsStore((st) => st.agentNicknames);
  const decision = composerDecision(result, acceptance);
  const { tone, mark } = BANNERS[decision.tier];
  return (
    <div
      data-testid="decision-banner"
      data-tier={decision.tier}
      className={clsx('flex gap-3 rounded border px-3 py-2 text-xs', TINTS[tone])}
    >
      <span className="text-base font-bold leading-none">{mark}</span>
      <div>
        <div className="font-semibold">{decision.headline}</div>
        {decision.reasons.map((r) => (
          <div key={r} className="text-ink-1">
            · {r}
          </div>
        ))}
      </div>
    </div>
  );
}

export function ComposerResultView({
  result,
  refusals = { refusals: [], none: false },
  onApply,
  onReject,
}: {
  result: ComposerResult;
  refusals?: RefusalPreview;
  onApply: () => void;
  onReject: () => void;
}) {
  const refusalAt = new Map(refusals.refusals.map((r) => [r.index, r]));
  const { plan, patch } = result;
  const [acceptance, setAcceptance] = useState<AcceptanceOutcome | null>(null);
  const UatCard = propPanels.UatCard;
  const hasVerdict = !!(result.review || result.security || result.qa);
  const n = patch.ops.length;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div data-testid="composer-result" className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto p-4">
        <div>
          <div className="text-[10px] font-semibold uppercase tracking-wide text-ink-2">Plan</div>
          <div className="text-sm text-ink-0">{plan.goal}</div>
          {plan.steps.length > 1 && (
            <div className="mt-1 text-xs text-warn">
              {`⚠ Planner returned ${plan.steps.length} steps. Only the first is run in Composer; broader changes belong in the chat panel.`}
            </div>
          )}
        </div>
        <GuardPanels result={result} />
        <VerdictRows result={result} />
        {result.uatStory && UatCard && (
          <PanelBoundary name="The acceptance card">
            <UatCard
              data={{ story: result.uatStory, result: null }}
              onResult={(r) => setAcceptance(r as unknown as AcceptanceOutcome)}
            />
          </PanelBoundary>
        )}
        <div className="text-xs text-ink-2">{`${n} file${s(n)} changed`}</div>
        {patch.ops.map((op, i) => (
          <ComposerOpRow key={i} op={op} initiallyOpen={i === 0} refusal={refusalAt.get(i)} />
        ))}
        {(hasVerdict || result.uatStory) && <DecisionBanner result={result} acceptance={acceptance} />}
      </div>
      <div className="flex items-center gap-2 border-t border-edge px-4 py-3">
        <span className="flex-1 text-[11px] text-ink-2">
          Reject discards everything. Apply writes all files at once and captures a Time Machine checkpoint you can
          revert from.
        </span>
        <button
          type="button"
          onClick={onReject}
          className="rounded border border-edge px-3 py-1.5 text-xs text-ink-1 hover:bg-bg-2"
        >
          Reject
        </button>
        {refusals.none ? (
          <span className="text-xs text-danger" data-testid="nothing-to-apply">
            {NOTHING_TO_APPLY}
          </span>
        ) : (
          <button
            type="button"
            onClick={onApply}
            className="rounded bg-accent px-3 py-1.5 text-xs font-medium text-white hover:bg-accent/90"
          >
            Apply {shortcutLabel('↩')}
          </button>
        )}
      </div>
    </div>
  );
}
