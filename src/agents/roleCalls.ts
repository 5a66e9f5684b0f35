// The agent roles, one model call each: resolve the slot, compose the system prompt, lay out one
// user message, stream the answer to the caller and read it into its record. No state is kept.
import { nanoid } from 'nanoid';
import { visionModelFor } from '../ai/modelCatalog';
import { handleStreamError } from '../ai/providerErrors';
import { resolveAgentSlot } from '../ai/routing';
import { RunStopped, isAbortedEvent } from '../ai/stop';
import type { ProviderAttachment, ProviderEvent, ProviderRequest, ProviderUsage } from '../ai/types';
import {
  readDebugAnalysis,
  readPlan,
  readQaReview,
  readReview,
  readSecurityReview,
  parsePatchFences,
  type DebugAnalysis,
  type Patch,
  type Plan,
  type PlanStep,
  type QaReview,
  type Review,
  type SecurityReview,
} from './agentOutput';
import { readOrNull } from './hostReads';
import {
  AUDITOR_SYSTEM,
  AUDIT_VERIFIER_SYSTEM,
  DEBUGGER_SYSTEM,
  EXPLAINER_SYSTEM,
  FIX_MODE_ADDENDUM,
  IMPLEMENTER_SYSTEM,
  PLANNER_SYSTEM,
  QA_SYSTEM,
  REVIEWER_SYSTEM,
  SECURITY_SYSTEM,
  SPEC_EXPANDER_SYSTEM,
  composeSystemPrompt,
} from './prompts';

export type OnText = (chunk: string) => void;

/** What the calls use of a conventions scan. */
export interface ConventionsSummary {
  summary: string;
}

export interface DiskSnapshot {
  actualPaths: string[];
  missingPaths: string[];
}

export interface PriorStep {
  stepTitle: string;
  filesWritten: { path: string; exports: string[]; preview: string }[];
  diskSnapshot?: DiskSnapshot;
}

// ---- Streams ----

export async function collectStream(
  events: AsyncIterable<ProviderEvent>,
  onText: OnText,
): Promise<{ text: string; usage: ProviderUsage | undefined }> {
  let text = '';
  let usage: ProviderUsage | undefined;
  for await (const event of events) {
    if (event.kind === 'text') {
      if (!event.text) continue;
      text += event.text;
      onText(event.text);
    } else if (event.kind === 'done') {
      usage = event.usage;
    } else if (event.kind === 'error') {
      if (isAbortedEvent(event)) throw new RunStopped();
      handleStreamError(event);
      throw new Error(event.error);
    }
  }
  return { text, usage };
}

interface RoleCall {
  slot: string;
  prompt: string;
  styleRole: string;
  maxTokens: number;
  user: string;
  memory: string;
  onText: OnText;
  signal?: AbortSignal;
  images?: ProviderAttachment[];
}

async function callRole(c: RoleCall): Promise<{ text: string; provider: string }> {
  const slot = resolveAgentSlot(c.slot);
  const message: ProviderRequest['messages'][number] = { id: nanoid(), role: 'user', content: c.user };
  let model = slot.model;
  if (c.images?.length) {
    message.attachments = c.images;
    const vision = visionModelFor(slot.model, slot.provider);
    if (vision && vision !== slot.model) model = vision;
  }
  const system = await composeSystemPrompt(c.prompt, textOf(c.memory), c.styleRole);
  const request: ProviderRequest = { system, messages: [message], model, maxTokens: c.maxTokens };
  if (c.signal) request.signal = c.signal;
  const { text } = await collectStream(slot.providerInstance.stream(request), c.onText);
  return { text, provider: slot.provider };
}

// ---- Message pieces ----

/**
 * A member as prompt text. Plans, steps and answers come from models and stored conversations, so
 * a member may be missing or of another type: it reads as nothing, never as "undefined", "null"
 * or "[object Object]".
 */
export function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

const textsOf = (value: unknown): string[] => (Array.isArray(value) ? value.map(textOf).filter((t) => t !== '') : []);

function conventionsBlock(conventions: ConventionsSummary | undefined, heading: string): string {
  const summary = textOf(conventions?.summary);
  return summary ? `\n\n${heading}\n${summary}` : '';
}

/** "Step: " and the title, then " — " and the detail when there is one. */
function stepLine(step: PlanStep): string {
  const detail = textOf(step?.detail);
  return `Step: ${textOf(step?.title)}${detail ? ` — ${detail}` : ''}`;
}

/**
 * Every path a patch answer touches, in order and once each: what reviewers must see as it is on
 * disk, whatever the plan step names.
 */
export function patchPaths(patchText: string): string[] {
  const { ops } = parsePatchFences({ text: patchText, origin: 'manual', conversationId: '', planStepId: '' });
  return ops
    .flatMap((op) => (op.kind === 'rename' ? [op.from, op.to] : [op.path]))
    .filter((p) => typeof p === 'string' && p !== '');
}

/** The step's files and the patch's, each read once. */
const reviewedFiles = (step: PlanStep, patchText: string) =>
  readFilesForPrompt([...new Set([...stepFiles(step), ...patchPaths(patchText)])]);

const SPEC_CONVENTIONS = '## OBSERVED CONVENTIONS (match these — do not guess from generic patterns)';
const IMPLEMENTER_CONVENTIONS = '## OBSERVED CONVENTIONS (use these EXACT paths when writing velmar:create blocks)';

/** Each file under its own header; one that cannot be read (missing, outside the workspace) as not there yet. */
export async function readFilesForPrompt(paths: readonly string[]): Promise<string> {
  const blocks: string[] = [];
  for (const path of paths) {
    const text = await readOrNull(path);
    blocks.push(`=== ${path} ===\n${typeof text === 'string' ? text : '(does not exist yet)'}`);
  }
  return blocks.join('\n\n');
}

const ticks = (names: readonly string[]) => names.map((n) => `\`${n}\``).join(', ');

export function renderDiskDrift(snapshot: DiskSnapshot): string {
  const actualPaths = textsOf(snapshot?.actualPaths);
  const missingPaths = textsOf(snapshot?.missingPaths);
  if (!missingPaths.length) {
    return actualPaths.length ? `_All ${actualPaths.length} intended file(s) confirmed on disk._` : '';
  }
  const out = ['⚠ **APPLIED-FILE DRIFT** — actual disk state differs from plan:'];
  if (actualPaths.length) out.push(`Files confirmed on disk: ${ticks(actualPaths)}`);
  out.push(`**INTENDED but MISSING from disk** (do not import from these): ${ticks(missingPaths)}`);
  return out.join('\n');
}

export function renderEarlierSteps(priorSteps: readonly PriorStep[] | undefined): string {
  if (!priorSteps?.length) return '';
  const out = [
    '## Earlier steps in this plan (already applied to disk)',
    '',
    'The following files were CREATED by previous steps in this same plan and are NOW ON DISK. You MUST import from these files when you need their functionality. Do NOT recreate the database setup, redefine the same types, duplicate Server Actions, or call fictitious API routes when the real Server Actions are right here. Use the listed exports by name.',
    '',
  ];
  for (const step of priorSteps) {
    out.push(`### Step "${textOf(step?.stepTitle)}" wrote:`, '');
    const drift = step?.diskSnapshot ? renderDiskDrift(step.diskSnapshot) : '';
    if (drift) out.push(drift, '');
    for (const file of Array.isArray(step?.filesWritten) ? step.filesWritten : []) {
      const exports = textsOf(file?.exports);
      out.push(
        `#### \`${textOf(file?.path)}\``,
        `Exports: ${exports.length ? ticks(exports) : '_(no named exports detected)_'}`,
        '',
        '```',
        textOf(file?.preview),
        '```',
        '',
      );
    }
  }
  return out.join('\n');
}

const stepFiles = (step: PlanStep) => textsOf(step?.files);

// ---- The ten calls ----

export async function runSpecExpander(
  request: string,
  memory: string,
  context: string,
  onText: OnText,
  signal?: AbortSignal,
  conventions?: ConventionsSummary,
): Promise<string> {
  const tail = textOf(context)
    ? `\n\n${context}`
    : '\n\n(No workspace context attached — pick reasonable defaults and state them as assumptions.)';
  const user = `User request: ${textOf(request)}${conventionsBlock(conventions, SPEC_CONVENTIONS)}${tail}`;
  const { text } = await callRole({
    slot: 'planner',
    prompt: SPEC_EXPANDER_SYSTEM,
    styleRole: 'planner',
    maxTokens: 4096,
    user,
    memory,
    onText,
    signal,
  });
  return text;
}

export async function runPlanner(
  goal: string,
  memory: string,
  context: string,
  onText: OnText,
  signal?: AbortSignal,
  images?: ProviderAttachment[],
  conventions?: ConventionsSummary,
): Promise<Plan> {
  const user = `Goal: ${textOf(goal)}${conventionsBlock(conventions, SPEC_CONVENTIONS)}${textOf(context) ? `\n\n${context}` : ''}`;
  const { text } = await callRole({
    slot: 'planner',
    prompt: PLANNER_SYSTEM,
    styleRole: 'planner',
    maxTokens: 4096,
    user,
    memory,
    onText,
    signal,
    images,
  });
  return readPlan(text);
}

export async function runImplementer(
  plan: Plan,
  step: PlanStep,
  conversationId: string,
  memory: string,
  onText: OnText,
  critique?: string,
  signal?: AbortSignal,
  priorSteps?: PriorStep[],
  extraContext?: string,
  mode: string = 'plan',
  conventions?: ConventionsSummary,
): Promise<{ patch: Patch; rawText: string }> {
  const files = await readFilesForPrompt(stepFiles(step));
  const pieces: (string | undefined)[] = [
    `Goal: ${textOf(plan?.goal)}`,
    '',
    `Step: ${textOf(step?.title)}`,
    textOf(step?.detail) || undefined,
    '',
    conventionsBlock(conventions, IMPLEMENTER_CONVENTIONS)
      ? `${conventionsBlock(conventions, IMPLEMENTER_CONVENTIONS)}\n`
      : undefined,
    textOf(extraContext) || undefined,
    renderEarlierSteps(priorSteps) || undefined,
    ...(files ? ['Current contents of relevant files:', '', files] : ['No relevant files exist yet.']),
  ];
  let user = pieces.filter((p): p is string => p !== undefined).join('\n');
  if (textOf(critique)) user += `\n\nReviewer critique to address:\n${critique}`;
  const prompt = mode === 'fix' ? IMPLEMENTER_SYSTEM + FIX_MODE_ADDENDUM : IMPLEMENTER_SYSTEM;
  const { text, provider } = await callRole({
    slot: 'implementer',
    prompt,
    styleRole: 'implementer',
    maxTokens: 8192,
    user,
    memory,
    onText,
    signal,
  });
  const patch = parsePatchFences({
    text,
    origin: provider,
    conversationId: textOf(conversationId),
    planStepId: textOf(step?.id),
  });
  return { patch, rawText: text };
}

export async function runReviewer(
  plan: Plan,
  step: PlanStep,
  patchText: string,
  memory: string,
  onText: OnText,
  signal?: AbortSignal,
  deletionSection?: string,
  groundingSection?: string,
  regenSection?: string,
  stubSection?: string,
  preservationSection?: string,
  neighbourhoodSection?: string,
): Promise<Review> {
  const files = await reviewedFiles(step, textOf(patchText));
  let user = [
    `Plan goal: ${textOf(plan?.goal)}`,
    stepLine(step),
    '',
    CURRENT_FILES,
    '',
    files,
    '',
    'Proposed patch:',
    textOf(patchText),
  ].join('\n');
  for (const section of [
    stubSection,
    preservationSection,
    groundingSection,
    deletionSection,
    regenSection,
    neighbourhoodSection,
  ]) {
    user += `\n${textOf(section)}`;
  }
  const { text } = await callRole({
    slot: 'reviewer',
    prompt: REVIEWER_SYSTEM,
    styleRole: 'reviewer',
    maxTokens: 2048,
    user,
    memory,
    onText,
    signal,
  });
  return readReview(text);
}

const CURRENT_FILES = 'Current file contents (BEFORE patch is applied):';

// Security and QA judge the patch against the files as they are, like the reviewer.
async function patchReviewMessage(plan: Plan, step: PlanStep, patchText: string, heading: string): Promise<string> {
  const patch = textOf(patchText);
  const files = await reviewedFiles(step, patch);
  return [`Plan goal: ${textOf(plan?.goal)}`, stepLine(step), '', CURRENT_FILES, '', files, '', heading, patch].join(
    '\n',
  );
}

export async function runSecurityAgent(
  plan: Plan,
  step: PlanStep,
  patchText: string,
  memory: string,
  onText: OnText,
  signal?: AbortSignal,
): Promise<SecurityReview> {
  const user = await patchReviewMessage(
    plan,
    step,
    patchText,
    'Proposed patch (review for SECURITY only — correctness has already been reviewed):',
  );
  const { text } = await callRole({
    slot: 'security',
    prompt: SECURITY_SYSTEM,
    styleRole: 'security',
    maxTokens: 2048,
    user,
    memory,
    onText,
    signal,
  });
  return readSecurityReview(text);
}

export async function runQaAgent(
  plan: Plan,
  step: PlanStep,
  patchText: string,
  memory: string,
  onText: OnText,
  signal?: AbortSignal,
): Promise<QaReview> {
  const user = await patchReviewMessage(
    plan,
    step,
    patchText,
    'Proposed patch (review for TESTABILITY only — correctness and security have already been reviewed):',
  );
  const { text } = await callRole({
    slot: 'qa',
    prompt: QA_SYSTEM,
    styleRole: 'qa',
    maxTokens: 2048,
    user,
    memory,
    onText,
    signal,
  });
  return readQaReview(text);
}

export async function runAuditor(
  goal: string,
  memory: string,
  context: string,
  onText: OnText,
  signal?: AbortSignal,
): Promise<string> {
  const user = `Audit goal: ${textOf(goal)}\n\n${textOf(context) || '(No workspace context attached — say so plainly and stop.)'}`;
  const { text } = await callRole({
    slot: 'planner',
    prompt: AUDITOR_SYSTEM,
    styleRole: 'auditor',
    maxTokens: 4096,
    user,
    memory,
    onText,
    signal,
  });
  return text;
}

export async function runAuditVerifier(
  goal: string,
  findings: string,
  memory: string,
  context: string,
  onText: OnText,
  signal?: AbortSignal,
): Promise<string> {
  const user = [
    `Original audit goal: ${textOf(goal)}`,
    '',
    '---',
    '',
    "Auditor's findings (the claims you're verifying):",
    '',
    textOf(findings),
    '',
    '---',
    '',
    'Workspace context (the same files the auditor read — re-read them yourself, do not trust the auditor):',
    '',
    textOf(context) ||
      '(No workspace context attached. If the auditor still produced findings, REFUTE them all — they were hallucinated.)',
  ].join('\n');
  const { text } = await callRole({
    slot: 'reviewer',
    prompt: AUDIT_VERIFIER_SYSTEM,
    styleRole: 'verifier',
    maxTokens: 4096,
    user,
    memory,
    onText,
    signal,
  });
  return text;
}

export async function runExplainer(
  question: string,
  memory: string,
  context: string,
  onText: OnText,
  signal?: AbortSignal,
): Promise<string> {
  const q = textOf(question).trim();
  const user = [
    'Workspace context:',
    '',
    textOf(context) || '(no workspace context attached)',
    '',
    ...(q
      ? [`Question: ${q}`, '', "Answer directly. If the answer isn't in the context above, say so plainly."]
      : [
          'The user typed `/explain` with no follow-up question. Give them the 5-section guided tour described in your system prompt.',
        ]),
  ].join('\n');
  const { text } = await callRole({
    slot: 'planner',
    prompt: EXPLAINER_SYSTEM,
    styleRole: 'explainer',
    maxTokens: 4096,
    user,
    memory,
    onText,
    signal,
  });
  return text;
}

export interface DebuggerInput {
  planGoal: string;
  stepTitle: string;
  patchSummary: string;
  failureOutput: string;
  memory: string;
  onText: OnText;
  signal?: AbortSignal;
}

export async function runDebugger(input: DebuggerInput): Promise<DebugAnalysis> {
  const user = [
    `Plan goal: ${textOf(input.planGoal)}`,
    `Step: ${textOf(input.stepTitle)}`,
    '',
    'Patch that was applied (file ops):',
    textOf(input.patchSummary) || '(no patch summary attached)',
    '',
    'Failure output:',
    textOf(input.failureOutput) || '(no failure output captured)',
    '',
    'Produce the JSON analysis described in your system prompt.',
  ].join('\n');
  const { text } = await callRole({
    slot: 'reviewer',
    prompt: DEBUGGER_SYSTEM,
    styleRole: 'debugger',
    maxTokens: 3072,
    user,
    memory: input.memory,
    onText: input.onText,
    signal: input.signal,
  });
  return readDebugAnalysis(text);
}
