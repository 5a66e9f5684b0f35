// The chat's orchestrator: a request becomes a plan; each step is written by the implementer,
// checked by the patch guards, reviewed (with retries on the reviewer's critique), looked at by the
// security and QA agents, and then applied behind a checkpoint or offered as a patch card.
import type { Patch, PatchOp, Plan, PlanStep, Review } from '../agents/agentOutput';
import { checkPathNeighborhood, conventionsFor, renderNeighborhoodSection } from '../agents/observedConventions';
import {
  runImplementer,
  runPlanner,
  runQaAgent,
  runReviewer,
  runSecurityAgent,
  runSpecExpander,
  type DiskSnapshot as RoleDiskSnapshot,
  type PriorStep as RolePriorStep,
} from '../agents/roleCalls';
import { buildWorkspaceContext } from '../agents/workspaceContext';
import { providerRegistry } from '../ai/providerRegistry';
import { defaultModels } from '../ai/routing';
import { useRuntimeOverridesStore } from '../ai/runtimeOverrides';
import { passStop, throwIfStopped } from '../ai/stop';
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { applyPatch, type ApplyResult } from '../patch/applier';
import { renderDeletionSection } from '../patch/deletionGuard';
import { renderGroundingSection } from '../patch/groundingGuard';
import { toAbsolutePath } from '../patch/paths';
import { exportedSymbols, renderPreservationSection } from '../patch/preservationGuard';
import { buildQaGenOp } from '../patch/qaGen';
import { renderRegenSection } from '../patch/regenGuard';
import { revertWithQuestion } from '../patch/revert';
import { ALL_GUARDS, runPatchGuards, type GuardFindings } from '../patch/runGuards';
import { renderStubSection } from '../patch/stubGuard';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { runTestsAfterApply, runUatAfterApply } from './afterApply';
import { isRepeatedCritique, critiqueFingerprint, type CritiqueFingerprint } from './critique';
import {
  appendPatchCard,
  errorMessage,
  patchByCard,
  planByCard,
  setPatchCardState,
  statusCard,
  streamText,
  withRun,
  type PatchEntry,
} from './runState';
import { useAgentRunStore } from './useAgentRunStore';
import { agents, chat, memoryText, setStage, workspaceRoot } from './flows/common';

const log = createLogger('chat');

export const REVIEW_ROUNDS = 3;
const PREVIEW_LINES = 50;
const CHAIN_IMPLEMENTER = { provider: 'openai', model: 'gpt-4.1' } as const;

export interface DiskSnapshot extends RoleDiskSnapshot {
  intendedPaths: string[];
  unexpectedPaths: string[];
}

export interface PriorStep extends RolePriorStep {
  stepId: string;
  diskSnapshot?: DiskSnapshot;
}

export interface StepOptions {
  autoApply?: boolean;
  priorSteps?: PriorStep[];
  mode?: 'plan' | 'fix';
  extraContext?: string;
}

export interface StepOutcome {
  approved: boolean;
  aborted: boolean;
  /** The user stopped the step; it has said so already. */
  stopped?: boolean;
  finalPatch: Patch | null;
  applyError?: string;
}

const writesFile = (op: PatchOp): op is Extract<PatchOp, { kind: 'create' | 'update' }> =>
  op.kind === 'create' || op.kind === 'update';

const conventionsOf = (root: string | null) => conventionsFor(root, (m, e) => log.warn(m, e));

async function contextFor(goal: string, failure: string): Promise<string> {
  try {
    return await buildWorkspaceContext(goal);
  } catch (e) {
    log.warn(failure, e);
    return '';
  }
}

// ---- The plan flow ----

export async function planRequest(request: string): Promise<void> {
  const root = workspaceRoot();
  if (!root) {
    statusCard('⚠ Open a folder first — the orchestrator needs a workspace.', 'danger');
    return;
  }
  agents().resetStatus();
  setStage('planning');
  agents().setStatus('planner', 'streaming');
  chat().beginAssistant('anthropic', defaultModels.anthropic, 'planner');
  await withRun(async (run) => {
    const context = await contextFor(request, 'context build failed; planner runs without it');
    const conventions = await conventionsOf(root);

    streamText('## Translating your request into a technical spec\n\n');
    let spec = '';
    try {
      spec = await runSpecExpander(request, memoryText(), context, streamText, run.signal, conventions);
    } catch (e) {
      passStop(e, run.signal);
      log.warn('spec expansion failed; planner runs on raw goal', e);
      streamText('\n\n_(spec expansion unavailable — proceeding with original request)_');
    }
    const goal = spec.trim() || request;

    streamText('\n\n---\n\n## Decomposing into a plan\n\n');
    let plan: Plan;
    try {
      plan = await runPlanner(goal, memoryText(), context, streamText, run.signal, undefined, conventions);
    } catch (e) {
      passStop(e, run.signal);
      streamText(`\n\n⚠ planner failed: ${errorMessage(e)}`);
      chat().endAssistant();
      agents().setStatus('planner', 'error');
      setStage('error');
      return;
    }
    plan = { ...plan, goal: request };
    agents().setStatus('planner', 'done');
    chat().endAssistant();
    useAgentRunStore.getState().setPlan(plan);
    setStage('awaiting_plan_approval');
    const cardId = chat().appendCard({ kind: 'plan', data: { plan, state: 'pending' } });
    planByCard.set(cardId, plan);
  }, undefined);
}

// ---- One step ----

interface Round {
  patch: Patch;
  rawText: string;
  findings: GuardFindings;
}

const entryOf = (round: Round, plan: Plan, step: PlanStep): PatchEntry => ({
  patch: round.patch,
  plan,
  step,
  rawText: round.rawText,
  deletionFindings: round.findings.deletion,
  groundingFindings: round.findings.grounding,
  regenFindings: round.findings.regen,
});

export const stepGoalText = (plan: Plan, step: PlanStep): string => [plan.goal, step.title, step.detail].join('\n');

function nextCritique(review: Review): string {
  const parts: string[] = [];
  if (review.comments) parts.push(review.comments);
  if (review.suggestedChanges) parts.push(`Suggested changes:\n${review.suggestedChanges}`);
  return parts.join('\n\n');
}

export async function runStep(plan: Plan, step: PlanStep, options: StepOptions = {}): Promise<StepOutcome> {
  const { autoApply = false, priorSteps, mode = 'plan', extraContext } = options;
  return withRun<StepOutcome>(
    async (run) => {
      const root = workspaceRoot();
      const conventions = await conventionsOf(root);
      let critique: string | undefined;
      let final: Round | null = null;
      let approved = false;
      let previous: CritiqueFingerprint | null = null;

      for (let round = 1; round <= REVIEW_ROUNDS; round++) {
        setStage('implementing');
        agents().setStatus('implementer', 'streaming');
        chat().beginAssistant('openai', defaultModels.openai, 'implementer');
        let written: { patch: Patch; rawText: string };
        try {
          written = await runImplementer(
            plan,
            step,
            chat().conversationId,
            memoryText(),
            streamText,
            critique,
            run.signal,
            priorSteps,
            extraContext,
            mode,
            conventions,
          );
        } catch (e) {
          passStop(e, run.signal);
          streamText(`\n\n⚠ implementer failed: ${errorMessage(e)}`);
          chat().endAssistant();
          agents().setStatus('implementer', 'error');
          setStage('error');
          return { approved: false, aborted: true, finalPatch: null };
        }
        chat().endAssistant();
        agents().setStatus('implementer', 'done');
        if (!written.patch.ops.length) {
          statusCard('implementer produced no file operations — see message above', 'warn');
          setStage('error');
          return { approved: false, aborted: false, finalPatch: null };
        }

        const goalText = stepGoalText(plan, step);
        const { findings } = await runPatchGuards(written.patch, goalText, ALL_GUARDS, log);
        const current: Round = { ...written, findings };

        if (agents().enabled.reviewer === false) {
          agents().setStatus('reviewer', 'skipped');
          final = current;
          approved = true;
          break;
        }

        setStage('reviewing');
        agents().setStatus('reviewer', 'streaming');
        chat().beginAssistant('anthropic', defaultModels.anthropic, 'reviewer');
        let neighbourhood: string | undefined;
        const created = written.patch.ops.filter((op) => op.kind === 'create').map((op) => op.path);
        if (root && created.length) {
          try {
            neighbourhood =
              renderNeighborhoodSection(await checkPathNeighborhood(root, created, conventions?.observedPaths)) ||
              undefined;
          } catch (e) {
            log.warn('neighbourhood check failed', e);
          }
        }
        const section = (text: string) => text || undefined;
        let review: Review;
        try {
          review = await runReviewer(
            plan,
            step,
            written.rawText,
            memoryText(),
            streamText,
            run.signal,
            section(renderDeletionSection(findings.deletion)),
            section(renderGroundingSection(findings.grounding)),
            section(renderRegenSection(findings.regen)),
            section(renderStubSection(findings.stub)),
            section(renderPreservationSection(findings.preservation)),
            neighbourhood,
          );
        } catch (e) {
          passStop(e, run.signal);
          streamText(`\n\n⚠ reviewer failed: ${errorMessage(e)}`);
          chat().endAssistant();
          agents().setStatus('reviewer', 'error');
          setStage('error');
          return { approved: false, aborted: true, finalPatch: null };
        }
        review = { ...review, patchId: written.patch.id };
        chat().endAssistant();
        agents().setStatus('reviewer', 'done');
        chat().appendCard({ kind: 'review', data: { review } });

        if (review.verdict === 'approved') {
          final = current;
          approved = true;
          break;
        }
        if (round === REVIEW_ROUNDS) {
          statusCard(`reached the ${REVIEW_ROUNDS}-round cap — surfacing the last attempt for manual review`, 'warn');
          final = current;
          break;
        }
        const fingerprint = critiqueFingerprint(review.verdict, review.comments, review.suggestedChanges);
        if (previous && isRepeatedCritique(previous, fingerprint)) {
          statusCard(
            `structural conflict detected — Reviewer's round ${round} rejection is materially similar to round ${round - 1}. ` +
              'Bailing out of the retry loop instead of grinding through the remaining rounds. ' +
              'Surface for manual review — the patch needs human judgement, not another LLM iteration.',
            'warn',
          );
          final = current;
          break;
        }
        previous = fingerprint;
        critique = nextCritique(review);
        statusCard(`reviewer wants changes — retrying (round ${round + 1} / ${REVIEW_ROUNDS})`, 'warn');
      }

      // The loop always leaves with a round in hand: every exit without one returned above.
      let finalRound = final as Round;

      if (mode !== 'fix' && agents().enabled.security) {
        setStage('reviewing');
        agents().setStatus('security', 'streaming');
        chat().beginAssistant('anthropic', defaultModels.anthropic, 'security');
        try {
          const review = await runSecurityAgent(plan, step, finalRound.rawText, memoryText(), streamText, run.signal);
          chat().endAssistant();
          chat().appendCard({ kind: 'security_review', data: { review: { ...review, patchId: finalRound.patch.id } } });
          agents().setStatus('security', 'done');
        } catch (e) {
          passStop(e, run.signal);
          streamText(`\n\n⚠ security agent failed: ${errorMessage(e)} — skipping`);
          chat().endAssistant();
          agents().setStatus('security', 'error');
        }
      } else {
        agents().setStatus('security', 'skipped');
      }

      if (mode !== 'fix' && agents().enabled.qa) {
        agents().setStatus('qa', 'streaming');
        chat().beginAssistant('anthropic', defaultModels.anthropic, 'qa');
        try {
          let review = await runQaAgent(plan, step, finalRound.rawText, memoryText(), streamText, run.signal);
          review = { ...review, patchId: finalRound.patch.id };
          chat().endAssistant();
          chat().appendCard({ kind: 'qa_review', data: { review } });
          const gen = buildQaGenOp(finalRound.patch, review);
          if (gen) {
            finalRound = { ...finalRound, patch: gen.patch };
            statusCard(
              `QA-Gen: added ${gen.testCount} test${gen.testCount === 1 ? '' : 's'} to ${gen.testPath} (part of this patch)`,
              'ok',
            );
          }
          agents().setStatus('qa', 'done');
        } catch (e) {
          passStop(e, run.signal);
          streamText(`\n\n⚠ qa agent failed: ${errorMessage(e)} — skipping`);
          chat().endAssistant();
          agents().setStatus('qa', 'error');
        }
      } else {
        agents().setStatus('qa', 'skipped');
      }

      const entry = entryOf(finalRound, plan, step);
      throwIfStopped(run.signal);
      if (autoApply && approved) {
        setStage('applying');
        const cardId = appendPatchCard(entry, 'applying');
        try {
          const result = await applyAndRefresh(finalRound.patch, plan, step);
          setPatchCardState(cardId, 'applied');
          appendApplyResult(result);
          const outcome: StepOutcome = { approved: true, aborted: false, finalPatch: finalRound.patch };
          const failed = result.failed.length;
          if (failed > 0) outcome.applyError = `${failed} file op${failed === 1 ? '' : 's'} failed during apply`;
          return outcome;
        } catch (e) {
          log.error('inline apply failed', e);
          setPatchCardState(cardId, 'pending');
          return { approved: true, aborted: false, finalPatch: finalRound.patch, applyError: errorMessage(e) };
        }
      }

      setStage('awaiting_apply_approval');
      appendPatchCard(entry, 'pending');
      return { approved, aborted: false, finalPatch: finalRound.patch };
    },
    { approved: false, aborted: true, stopped: true, finalPatch: null },
  );
}

function appendApplyResult(result: ApplyResult): string {
  return chat().appendCard({
    kind: 'apply_result',
    data: { checkpointId: result.checkpointId, applied: result.applied, failed: result.failed, state: 'applied' },
  });
}

// ---- Applying ----

// The editor follows what the patch wrote the way it follows any change on disk: a clean tab takes
// the new text, a tab with unsaved edits keeps them and is marked changed, a removed file's tab
// is marked deleted. A plain reload would drop the user's typing, or fail on a removed file.
async function reloadTabs(ops: readonly PatchOp[], root: string | null, open: boolean): Promise<void> {
  const tabs = useEditorTabsStore.getState();
  const paths = ops.filter(writesFile).map((op) => toAbsolutePath(op.path, root));
  await tabs.syncWithDisk(paths).catch((e: unknown) => log.warn('editor sync after a patch failed', e));
  if (!open) return;
  await Promise.all(
    paths.map((path) => tabs.open(path).catch((e: unknown) => log.warn(`open after apply failed for ${path}`, e))),
  );
}

async function refreshTree(): Promise<void> {
  await useWorkspaceStore
    .getState()
    .refresh()
    .catch((e: unknown) => log.warn('tree refresh failed', e));
}

export async function applyAndRefresh(patch: Patch, plan?: Plan, step?: PlanStep): Promise<ApplyResult> {
  const label = plan?.goal || step?.title || `patch ${patch.id}`;
  const result = await applyPatch(patch, label);
  const root = workspaceRoot();
  await reloadTabs(result.applied, root, true);
  await refreshTree();
  const workspace = useWorkspaceStore.getState();
  await Promise.all(
    result.applied
      .filter((op) => op.kind === 'create')
      .map((op) =>
        workspace.expandToReveal(toAbsolutePath(op.path, root)).catch((e: unknown) => log.warn('reveal failed', e)),
      ),
  );
  return result;
}

export async function diskSnapshot(root: string, paths: readonly string[]): Promise<DiskSnapshot> {
  const snapshot: DiskSnapshot = { intendedPaths: [...paths], actualPaths: [], missingPaths: [], unexpectedPaths: [] };
  for (const path of paths) {
    const exists = await hostCommands.pathExists(toAbsolutePath(path, root)).catch(() => false);
    (exists ? snapshot.actualPaths : snapshot.missingPaths).push(path);
  }
  return snapshot;
}

// ---- The card handlers ----

const stepsOf = (plan: Plan): PlanStep[] => (Array.isArray(plan.steps) ? plan.steps : []);

async function priorStepOf(step: PlanStep, patch: Patch): Promise<PriorStep | null> {
  const files = patch.ops.filter(writesFile);
  if (!files.length) return null;
  const prior: PriorStep = {
    stepId: step.id,
    stepTitle: step.title,
    filesWritten: files.map((op) => ({
      path: op.path,
      exports: [...exportedSymbols(op.content)],
      preview: op.content.split('\n').slice(0, PREVIEW_LINES).join('\n'),
    })),
  };
  const root = workspaceRoot();
  if (root) {
    try {
      prior.diskSnapshot = await diskSnapshot(
        root,
        files.map((op) => op.path),
      );
    } catch (e) {
      log.warn('disk snapshot failed', e);
    }
  }
  return prior;
}

const openaiHasKey = () => providerRegistry.has('openai') && providerRegistry.get('openai').isConfigured();

async function runChain(plan: Plan, steps: PlanStep[]): Promise<void> {
  const n = steps.length;
  statusCard(`Executing ${n}-step plan — each step auto-applies on Reviewer approval.`);
  const overrides = useRuntimeOverridesStore.getState();
  // Without an OpenAI key the pin would fail every step; the slot's own routing serves instead.
  const pinned = openaiHasKey();
  const remembered = overrides.runtimeOverrides.implementer ?? null;
  if (pinned) {
    overrides.setRuntimeOverride('implementer', { ...CHAIN_IMPLEMENTER });
    statusCard('Auto-selected GPT-4.1 for the implementer (greenfield / multi-file scope).');
  }
  try {
    const priorSteps: PriorStep[] = [];
    for (let i = 1; i <= n; i++) {
      const step = steps[i - 1];
      statusCard(`Step ${i}/${n}: ${step.title}`);
      const outcome = await runStep(plan, step, { autoApply: true, priorSteps: [...priorSteps] });
      if (outcome.stopped) return;
      if (outcome.aborted) {
        statusCard(`Step ${i} aborted — chain halted.`, 'warn');
        return;
      }
      if (!outcome.approved) {
        statusCard(
          `Step ${i} did not converge after ${REVIEW_ROUNDS} rounds — chain halted. Earlier steps already applied. ` +
            'Edit the patch above manually, or re-prompt /plan.',
          'danger',
        );
        return;
      }
      if (outcome.applyError !== undefined) {
        statusCard(`Step ${i} apply failed: ${outcome.applyError} — chain halted.`, 'danger');
        // The halted chain is no longer applying; a busy status bar would say otherwise.
        setStage('error');
        return;
      }
      const prior = outcome.finalPatch ? await priorStepOf(step, outcome.finalPatch) : null;
      if (prior) priorSteps.push(prior);
    }
    statusCard(`✓ All ${n} steps applied successfully.`, 'ok');
    setStage('done');
  } finally {
    if (pinned) useRuntimeOverridesStore.getState().setRuntimeOverride('implementer', remembered);
  }
}

export async function onApprovePlan(cardId: string): Promise<void> {
  const plan = planByCard.get(cardId);
  if (!plan) return;
  chat().updateCardData(cardId, { plan, state: 'approved' });
  const steps = stepsOf(plan);
  if (steps.length === 0) {
    statusCard('plan has no steps to implement', 'warn');
    setStage('done');
    return;
  }
  if (steps.length === 1) {
    await runStep(plan, steps[0]);
    return;
  }
  await runChain(plan, steps);
}

export function onRejectPlan(cardId: string): void {
  const plan = planByCard.get(cardId);
  if (!plan) return;
  chat().updateCardData(cardId, { plan, state: 'rejected' });
  setStage('idle');
}

export async function onApplyPatch(cardId: string): Promise<void> {
  const entry = patchByCard.get(cardId);
  if (!entry) return;
  setPatchCardState(cardId, 'applying');
  setStage('applying');
  let result: ApplyResult;
  try {
    result = await applyAndRefresh(entry.patch, entry.plan, entry.step);
  } catch (e) {
    log.error('apply failed', e);
    setPatchCardState(cardId, 'pending');
    statusCard(`apply failed: ${errorMessage(e)}`, 'danger');
    setStage('error');
    return;
  }
  setPatchCardState(cardId, 'applied');
  appendApplyResult(result);
  if (result.failed.length) {
    setStage('error');
    return;
  }
  setStage('done');
  await runTestsAfterApply(cardId);
  await runUatAfterApply(cardId);
}

export function onRejectPatch(cardId: string): void {
  if (!patchByCard.has(cardId)) return;
  setPatchCardState(cardId, 'rejected');
  setStage('idle');
}

export async function onRevertCheckpoint(cardId: string): Promise<void> {
  const card = chat().messages.find((m) => m.id === cardId)?.card;
  if (card?.kind !== 'apply_result' || !card.data) return;
  // The shared revert asks, reloads the editors and records the revert, which marks this card and
  // every later one it undid.
  const outcome = await revertWithQuestion({ id: card.data.checkpointId });
  if (outcome.kind === 'failed') statusCard(`revert failed: ${outcome.error}`, 'danger');
}
