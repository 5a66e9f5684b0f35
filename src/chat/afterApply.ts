// What follows a user's apply: the project's tests and, with a dev server in the preview, a smoke
// acceptance run. A failure becomes a card with its evidence and, within a budget per patch
// lineage, a corrected patch offered for the user to apply; the debugger explains any failure.
import type { DebugFix, Plan, PlanStep } from '../agents/agentOutput';
import { detectTestCommand, runTests } from '../agents/projectCheckers';
import { runDebugger, runImplementer } from '../agents/roleCalls';
import { useAgentsStore } from '../agents/useAgentsStore';
import { defaultModels } from '../ai/routing';
import { passStop } from '../ai/stop';
import { createLogger, type Logger } from '../lib/logger';
import { FOLLOW_UP_GUARDS, runPatchGuards, type GuardFindings } from '../patch/runGuards';
import { featureActions, featureStores } from '../workbench/features';
import type { ChatMessage, UatRunResult, UatStory } from './chatTypes';
import {
  appendPatchCard,
  errorMessage,
  fixRoundsByCard,
  patchByCard,
  patchCardOfDebug,
  patchCardOfFailure,
  statusCard,
  streamText,
  withRun,
} from './runState';
import { chat, memoryText, setStage } from './flows/common';

const log = createLogger('chat');

export const AUTO_FIX_CAP = 2;

interface FixTexts {
  noContext: string;
  cap: string;
  start: (n: number) => string;
  implementerFailed: string;
  noOps: string;
  guardLog: Logger;
  groupFailure: string;
}

const suffixed = (suffix: string): Logger => ({
  ...log,
  warn: (message, extra) => log.warn(`${message} ${suffix}`, extra),
});
const silent: Logger = { ...log, warn: () => {} };

const TESTS_ROUND: FixTexts = {
  noContext: 'cannot auto-fix — plan/step context not in memory (restored session?). Fix manually or re-run /plan.',
  cap: `auto-fix cap (${AUTO_FIX_CAP}) reached — surfaces here for manual handling`,
  start: (n) => `tests failed — generating fix (round ${n} / ${AUTO_FIX_CAP})`,
  implementerFailed: '⚠ auto-fix implementer failed: ',
  noOps: 'auto-fix produced no file ops — see implementer message above',
  guardLog: suffixed('(auto-fix)'),
  groupFailure: 'guard pre-check pipeline failed (auto-fix)',
};

const UAT_ROUND: FixTexts = {
  noContext: 'UAT failed but no plan/step in memory — fix manually or re-run /plan.',
  cap: `auto-fix cap (${AUTO_FIX_CAP}) reached after UAT failure — surfaces here for manual handling`,
  start: (n) => `UAT failed — generating fix (round ${n} / ${AUTO_FIX_CAP})`,
  implementerFailed: '⚠ UAT auto-fix implementer failed: ',
  noOps: 'UAT auto-fix produced no file ops — see implementer message above',
  guardLog: suffixed('(UAT auto-fix)'),
  groupFailure: 'guard pre-check pipeline failed (UAT auto-fix)',
};

const DEBUG_FIX: Omit<FixTexts, 'noContext' | 'cap' | 'start'> = {
  implementerFailed: '⚠ debug-fix implementer failed: ',
  noOps: 'debug-fix implementer produced no file ops',
  guardLog: silent,
  groupFailure: 'guard pre-check failed (debug fix)',
};

const EMPTY_FINDINGS: GuardFindings = { deletion: [], grounding: [], regen: [], stub: [], preservation: [] };

/** One implementer call on a critique, ending as a pending patch card; returns that card's id. */
async function implementFix(
  plan: Plan,
  step: PlanStep,
  critique: string,
  texts: typeof DEBUG_FIX,
): Promise<string | null> {
  return withRun<string | null>(async (run) => {
    setStage('implementing');
    chat().beginAssistant('openai', defaultModels.openai, 'implementer');
    let written;
    try {
      written = await runImplementer(plan, step, chat().conversationId, memoryText(), streamText, critique, run.signal);
    } catch (e) {
      passStop(e, run.signal);
      streamText(`\n\n${texts.implementerFailed}${errorMessage(e)}`);
      chat().endAssistant();
      setStage('error');
      return null;
    }
    chat().endAssistant();
    if (!written.patch.ops.length) {
      statusCard(texts.noOps, 'warn');
      setStage('error');
      return null;
    }
    const goalText = [plan.goal, step.title, step.detail].join('\n');
    let findings = EMPTY_FINDINGS;
    try {
      ({ findings } = await runPatchGuards(written.patch, goalText, FOLLOW_UP_GUARDS, texts.guardLog));
    } catch (e) {
      log.warn(texts.groupFailure, e);
    }
    setStage('awaiting_apply_approval');
    return appendPatchCard(
      {
        patch: written.patch,
        plan,
        step,
        rawText: written.rawText,
        deletionFindings: findings.deletion,
        groundingFindings: findings.grounding,
        regenFindings: findings.regen,
      },
      'pending',
    );
  }, null);
}

async function autoFixRound(patchCardId: string, critique: string, texts: FixTexts): Promise<void> {
  const entry = patchByCard.get(patchCardId);
  if (!entry?.plan || !entry.step) {
    statusCard(texts.noContext, 'warn');
    return;
  }
  const n = (fixRoundsByCard.get(patchCardId) ?? 0) + 1;
  if (n > AUTO_FIX_CAP) {
    statusCard(texts.cap, 'warn');
    return;
  }
  fixRoundsByCard.set(patchCardId, n);
  statusCard(texts.start(n), 'warn');
  const fixCard = await implementFix(entry.plan, entry.step, critique, texts);
  if (fixCard) fixRoundsByCard.set(fixCard, n);
}

// ---- Tests ----

export async function runTestsAfterApply(patchCardId: string): Promise<void> {
  const command = await detectTestCommand().catch(() => null);
  if (!command) return;
  statusCard(`running tests · ${command.command}`);
  let run;
  try {
    run = await runTests(command.command);
  } catch (e) {
    statusCard(`test runner failed: ${errorMessage(e)}`, 'danger');
    return;
  }
  const cardId = chat().appendCard({
    kind: 'test_result',
    data: {
      command: run.command,
      passed: run.passed,
      exit_code: run.exit_code,
      tail: run.tail,
      stdout: run.stdout,
      stderr: run.stderr,
    },
  });
  patchCardOfFailure.set(cardId, patchCardId);
  if (run.passed) {
    setStage('done');
    return;
  }
  const critique = [
    'The previous patch was applied but its tests failed:',
    '',
    run.tail,
    '',
    'Produce a corrected patch that makes the tests pass. Use the same velmar:create / velmar:update fence syntax.',
  ].join('\n');
  await autoFixRound(patchCardId, critique, TESTS_ROUND);
}

// ---- The acceptance run ----

interface StepResultLike {
  step?: { kind?: unknown };
  success?: unknown;
  error?: unknown;
}
interface ConsoleLike {
  level?: unknown;
  message?: unknown;
}

const listOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

const stepLines = (result: UatRunResult): string[] =>
  listOf<StepResultLike>(result.step_results).map(
    // eslint-disable-next-line @typescript-eslint/no-base-to-string -- runUatStory writes each step error as a string
    (r) => `${String(r?.step?.kind)}: ${r?.success ? 'ok' : 'fail'}${r?.error ? ` — ${String(r.error)}` : ''}`,
  );

const consoleLines = (result: UatRunResult, n: number): string[] =>
  listOf<ConsoleLike>(result.console)
    .slice(-n)
    .map((c) => `[${String(c?.level)}] ${String(c?.message)}`);

function previewUrl(): string | null {
  const preview = featureStores.preview?.getState();
  return preview?.url || null;
}

export async function runUatAfterApply(patchCardId: string): Promise<void> {
  const url = previewUrl();
  const entry = patchByCard.get(patchCardId);
  if (!url || !entry) return;
  const { buildSmokeStory, runUatStory } = featureActions;
  if (!buildSmokeStory || !runUatStory) {
    statusCard('UAT runner failed: the acceptance runner is not installed in this build', 'danger');
    return;
  }
  const goal = entry.plan?.goal || entry.step?.title || 'verify patch renders';
  const story = buildSmokeStory(entry.patch, goal) as UatStory;
  const cardId = chat().appendCard({ kind: 'uat', data: { story, result: null } });
  patchCardOfFailure.set(cardId, patchCardId);
  statusCard(`running UAT smoke · ${String(story.title)}`);
  let result: UatRunResult;
  try {
    result = (await runUatStory({ story, devUrl: url })) as UatRunResult;
  } catch (e) {
    statusCard(`UAT runner failed: ${errorMessage(e)}`, 'danger');
    return;
  }
  chat().updateCardData(cardId, { story, result });
  if (result.verdict === 'pass') {
    setStage('done');
    return;
  }
  const parts = [
    `The previous patch was applied but failed the UAT smoke check (verdict: ${String(result.verdict)}).`,
    '',
    'Step results:',
    ...stepLines(result),
    '',
  ];
  const lines = consoleLines(result, 10);
  if (lines.length) parts.push('Browser console (last 10 lines):', ...lines, '');
  parts.push(
    'Produce a corrected patch that makes the page render without console errors. Use the same velmar:create / velmar:update fence syntax.',
  );
  await autoFixRound(patchCardId, parts.join('\n'), UAT_ROUND);
}

// ---- The debugger ----

const textOr = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback);
const tailOf = (v: unknown, n: number) => (typeof v === 'string' && v !== '' ? v.slice(-n) : '(empty)');

export function describeFailure(message: ChatMessage | undefined): string {
  const card = message?.card;
  if (!card) return '(no failure data)';
  if (card.kind === 'test_result') {
    const d = (card.data ?? {}) as unknown as Record<string, unknown>;
    return [
      `Command: ${String(d.command)}`,
      // eslint-disable-next-line @typescript-eslint/no-base-to-string, @typescript-eslint/restrict-template-expressions -- the host sends the exit code as a number or null
      `Exit code: ${d.exit_code ?? '?'}`,
      '',
      'Last lines:',
      textOr(d.tail, '(empty)'),
      '',
      'stderr:',
      tailOf(d.stderr, 2000),
      '',
      'stdout (tail):',
      tailOf(d.stdout, 2000),
    ].join('\n');
  }
  if (card.kind === 'uat') {
    const result = card.data?.result;
    if (!result || typeof result !== 'object') return '(UAT run not finished — cannot debug)';
    const steps = stepLines(result);
    const logs = consoleLines(result, 20);
    return [
      `Story: ${String((card.data.story as UatStory | undefined)?.title)}`,
      `Verdict: ${String(result.verdict)}`,
      '',
      'Step results:',
      ...(steps.length ? steps : ['(no step results)']),
      '',
      'Browser console (last 20 lines):',
      ...(logs.length ? logs : ['(no console output)']),
    ].join('\n');
  }
  return '(unrecognized failure card kind)';
}

const patchSummaryOf = (ops: readonly unknown[]): string =>
  ops
    .map((raw) => {
      const op = raw as { kind?: string; path?: string; from?: string; to?: string };
      return op.kind === 'rename' ? `rename ${op.from} → ${op.to}` : `${op.kind} ${op.path}`;
    })
    .join('\n');

export async function onExplainFailure(failureCardId: string): Promise<void> {
  const patchCardId = patchCardOfFailure.get(failureCardId);
  if (!patchCardId) {
    statusCard(
      'cannot debug — failure card lost its source-patch link (restored session?). Run /fix manually.',
      'warn',
    );
    return;
  }
  const entry = patchByCard.get(patchCardId);
  if (!entry) {
    statusCard('cannot debug — patch context not in memory.', 'warn');
    return;
  }
  const failureOutput = describeFailure(chat().messages.find((m) => m.id === failureCardId));
  const patchSummary = patchSummaryOf(Array.isArray(entry.patch.ops) ? entry.patch.ops : []);
  const agents = useAgentsStore.getState();
  await withRun(async (run) => {
    setStage('reviewing');
    agents.setStatus('reviewer', 'streaming');
    chat().beginAssistant('anthropic', defaultModels.anthropic, 'debugger');
    streamText('## Debug analysis (streaming)\n\n');
    let analysis;
    try {
      analysis = await runDebugger({
        failureOutput,
        patchSummary,
        planGoal: entry.plan?.goal || '(no plan goal)',
        stepTitle: entry.step?.title || '(no step title)',
        memory: memoryText(),
        onText: streamText,
        signal: run.signal,
      });
      agents.setStatus('reviewer', 'done');
    } catch (e) {
      passStop(e, run.signal);
      streamText(`\n\n⚠ debugger failed: ${errorMessage(e)}`);
      agents.setStatus('reviewer', 'error');
      chat().endAssistant();
      setStage('error');
      return;
    }
    chat().endAssistant();
    const cardId = chat().appendCard({ kind: 'debug_analysis', data: { analysis, pickedFixName: null } });
    patchCardOfDebug.set(cardId, patchCardId);
    setStage('idle');
  }, undefined);
}

export async function onPickDebugFix(debugCardId: string, fix: DebugFix): Promise<void> {
  const patchCardId = patchCardOfDebug.get(debugCardId);
  if (!patchCardId) {
    statusCard('cannot apply fix — debug card lost its source-patch link.', 'warn');
    return;
  }
  const entry = patchByCard.get(patchCardId);
  if (!entry?.plan || !entry.step) {
    statusCard('cannot apply fix — plan/step context not in memory (restored session?).', 'warn');
    return;
  }
  const card = chat().messages.find((m) => m.id === debugCardId)?.card;
  if (card?.kind === 'debug_analysis') {
    chat().updateCardData(debugCardId, { analysis: card.data.analysis, pickedFixName: fix.name });
  }
  statusCard(`applying fix: ${fix.name}`);
  await implementFix(
    entry.plan,
    entry.step,
    typeof fix.critique === 'string' ? fix.critique : String(fix.critique),
    DEBUG_FIX,
  );
}
