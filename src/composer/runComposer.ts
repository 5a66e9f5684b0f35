// The Composer's pipeline: plan, implement the plan's first step, run the guards, optionally have
// the review agents read the patch, then apply it behind one checkpoint.
import { nanoid } from 'nanoid';
import type { Plan, PlanStep, QaReview, SecurityReview } from '../agents/agentOutput';
import {
  checkPathNeighborhood,
  conventionsFor,
  renderNeighborhoodSection,
  type ObservedConventions,
} from '../agents/observedConventions';
import { runImplementer, runPlanner, runQaAgent, runReviewer, runSecurityAgent } from '../agents/roleCalls';
import { RunStopped, isStopped } from '../ai/stop';
import { useMemoryStore } from '../knowledge/useMemoryStore';
import { applyPatch } from '../patch/applier';
import { renderDeletionSection } from '../patch/deletionGuard';
import { renderGroundingSection } from '../patch/groundingGuard';
import { toAbsolutePath } from '../patch/paths';
import { renderRegenSection } from '../patch/regenGuard';
import { FOLLOW_UP_GUARDS, runPatchGuards } from '../patch/runGuards';
import { showToast } from '../ui/useToastStore';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { featureActions } from '../workbench/features';
import { buildScopeContext, log } from './scopeContext';
import { useComposerStore, type ComposerResult, type ComposerScope } from './useComposerStore';

export interface RunComposerInput {
  scope: ComposerScope;
  intent: string;
  fullReview: boolean;
  signal: AbortSignal;
}

export const REVIEWER_ATTEMPTS = 3;

export const reviewerUnavailable = (last: string) =>
  `Reviewer unavailable after 3 attempts — patch NOT applied. The Reviewer is a required guard, not advisory; running it is the safety contract for /plan and /fix. Last error: ${last}. Retry, or temporarily disable the Reviewer in the Agents panel if you need to ship the patch without verification.`;

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

const abortError = (): Error => new RunStopped();

/** Between steps: an aborted run stops here, before it touches the store again. */
function checkAborted(signal: AbortSignal): void {
  if (signal.aborted) throw abortError();
}

/** A wait that ends early, with the abort, when the run is cancelled. */
export function abortableDelay(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(abortError());
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

/** Up to three attempts, 500 × n² ms after failed attempt n; a cancelled run neither retries nor waits. */
export async function withReviewerRetries<T>(attempt: () => Promise<T>, signal: AbortSignal): Promise<T> {
  let last: unknown;
  for (let n = 1; n <= REVIEWER_ATTEMPTS; n++) {
    checkAborted(signal);
    try {
      return await attempt();
    } catch (e) {
      checkAborted(signal);
      last = e;
      log.warn(`reviewer attempt ${n}/${REVIEWER_ATTEMPTS} failed`, e);
      if (n < REVIEWER_ATTEMPTS) await abortableDelay(500 * n * n, signal);
    }
  }
  throw new Error(reviewerUnavailable(messageOf(last)));
}

/** A role call's failure as the run reports it, unless the run was cancelled meanwhile. */
async function step<T>(signal: AbortSignal, prefix: string, call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (e) {
    checkAborted(signal);
    throw new Error(`${prefix}${messageOf(e)}`);
  }
}

const conventionsOf = (root: string | null) => conventionsFor(root, (m, e) => log.warn(m, e));

async function neighbourhoodSection(
  root: string | null,
  paths: string[],
  conventions: ObservedConventions | undefined,
) {
  if (!root || !paths.length) return '';
  try {
    return renderNeighborhoodSection(await checkPathNeighborhood(root, paths, conventions?.observedPaths));
  } catch (e) {
    log.warn('path neighbourhood check failed', e);
    return '';
  }
}

async function nonFatal<T>(name: string, call: () => Promise<T>): Promise<T | undefined> {
  try {
    return await call();
  } catch (e) {
    // A stop is no failure of the review; the run ends with it.
    if (isStopped(e)) throw e;
    log.warn(`${name} review failed (non-fatal)`, e);
    return undefined;
  }
}

export async function runComposer({ scope, intent, fullReview, signal }: RunComposerInput): Promise<void> {
  const store = useComposerStore.getState;
  checkAborted(signal);
  const memory = useMemoryStore.getState().text;
  const images = store().attachments.map((a) => ({ mediaType: a.mediaType, base64: a.base64 }));
  const conversationId = `composer_${nanoid(8)}`;
  const context = await buildScopeContext(scope);
  checkAborted(signal);

  store().beginPlanning(fullReview);
  const root = useWorkspaceStore.getState().root;
  const conventions = await conventionsOf(root);
  checkAborted(signal);
  const onText = (chunk: string) => {
    if (!signal.aborted) store().appendStreamingText(chunk);
  };

  const plan: Plan = await step(signal, 'Planner failed: ', () =>
    runPlanner(intent, memory, context, onText, signal, images.length ? images : undefined, conventions),
  );
  checkAborted(signal);
  if (!plan.steps.length) throw new Error('Planner returned no steps — re-phrase the intent and retry.');
  const first: PlanStep = plan.steps[0];

  store().beginWriting();
  const { patch, rawText } = await step(signal, 'Implementer failed: ', () =>
    runImplementer(
      plan,
      first,
      conversationId,
      memory,
      onText,
      undefined,
      signal,
      undefined,
      undefined,
      'plan',
      conventions,
    ),
  );
  checkAborted(signal);
  if (!patch.ops.length) throw new Error('Implementer produced no file changes. Re-phrase or scope down.');

  const { findings } = await runPatchGuards(patch, [intent, first.detail ?? ''].join('\n'), FOLLOW_UP_GUARDS, log);
  checkAborted(signal);
  const regen = findings.regen.length ? renderRegenSection(findings.regen) : undefined;
  const result: ComposerResult = { plan, patch, deletion: findings.deletion, grounding: findings.grounding, regen };

  if (fullReview) {
    store().beginReviewing();
    const created = patch.ops.flatMap((op) => (op.kind === 'create' ? [op.path] : []));
    const neighbourhood = await neighbourhoodSection(root, created, conventions);
    checkAborted(signal);
    const deletionSection = findings.deletion.length ? renderDeletionSection(findings.deletion) : undefined;
    const groundingSection = findings.grounding.length ? renderGroundingSection(findings.grounding) : undefined;
    result.review = await withReviewerRetries(
      () =>
        runReviewer(
          plan,
          first,
          rawText,
          memory,
          onText,
          signal,
          deletionSection,
          groundingSection,
          regen,
          undefined,
          undefined,
          neighbourhood || undefined,
        ),
      signal,
    );
    checkAborted(signal);
    const [security, qa]: [SecurityReview | undefined, QaReview | undefined] = await Promise.all([
      nonFatal('security', () => runSecurityAgent(plan, first, rawText, memory, onText, signal)),
      nonFatal('qa', () => runQaAgent(plan, first, rawText, memory, onText, signal)),
    ]);
    checkAborted(signal);
    result.security = security;
    result.qa = qa;
    result.uatStory = featureActions.buildSmokeStory?.(patch, intent);
  }

  store().setReady(result);
}

/** "Composer: " and the first 60 characters of the request on one line, "…" when there was more. */
export function checkpointLabel(intent: string): string {
  const line = Array.from(intent.trim().replace(/\s+/g, ' '));
  return `Composer: ${line.slice(0, 60).join('')}${line.length > 60 ? '…' : ''}`;
}

export async function applyComposerResult(): Promise<void> {
  const store = useComposerStore.getState;
  const { result, intent } = store();
  if (!result) {
    store().setError('No patch to apply.');
    return;
  }
  store().beginApplying();
  let applied;
  try {
    applied = await applyPatch(result.patch, checkpointLabel(intent));
  } catch (e) {
    store().setError(`Apply failed: ${messageOf(e)}`);
    return;
  }

  const root = useWorkspaceStore.getState().root;
  const tabs = useEditorTabsStore.getState();
  await Promise.all(
    applied.applied.flatMap((op) => {
      if (op.kind !== 'create' && op.kind !== 'update') return [];
      const path = toAbsolutePath(op.path, root);
      // A tab with unsaved edits keeps them and is marked as changed on disk, rather than losing them.
      return [
        tabs
          .syncWithDisk([path])
          .catch(() => undefined)
          .then(() => useEditorTabsStore.getState().open(path))
          .catch(() => undefined),
      ];
    }),
  );
  await useWorkspaceStore
    .getState()
    .refresh()
    .catch(() => undefined);

  const { failed, checkpointId } = applied;
  if (failed.length) {
    const lines = failed.map(({ op, error }) => `${op.kind === 'rename' ? 'rename' : op.path}: ${error}`);
    store().setError(
      `Applied ${applied.applied.length}, failed ${failed.length}:\n${lines.join('\n')}\n\nCheckpoint ${checkpointId.slice(0, 8)} captures the partial state — revert via Time Machine if needed.`,
    );
    return;
  }
  store().setApplied();
  const n = applied.applied.length;
  showToast({
    tone: 'ok',
    title: `Applied ${n} file${n === 1 ? '' : 's'}`,
    body: 'Time Machine checkpoint captured — revert anytime if needed.',
  });
}
