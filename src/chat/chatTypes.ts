// The records of the chat. `ChatMessage` and every card's `data` are written to the conversation
// file as they are, so their field names are a stored format: rename nothing here.
import type {
  DebugAnalysis,
  JsonObject,
  Patch,
  PatchOp,
  Plan,
  QaReview,
  Review,
  SecurityReview,
} from '../agents/agentOutput';
import type { ProviderId } from '../ai/types';
import type { DeletionFinding } from '../patch/deletionGuard';
import type { GroundingFinding } from '../patch/groundingGuard';
import type { RegenFinding } from '../patch/regenGuard';

export type ChatMode = 'auto' | ProviderId;

export type AgentRole =
  'planner' | 'implementer' | 'reviewer' | 'security' | 'qa' | 'auditor' | 'explainer' | 'debugger';

export type CardTone = 'info' | 'ok' | 'warn' | 'danger';

export type PlanCardState = 'pending' | 'approved' | 'rejected';
export type PatchCardState = 'pending' | 'applying' | 'applied' | 'rejected';
export type ApplyResultState = 'applied' | 'reverted';

export interface BootstrapStep {
  id: string;
  title: string;
  detail: string;
  command: string;
  confidence: 'required' | 'suggested';
}

export interface ScanSummary {
  tool: string;
  error_count: number;
  warning_count: number;
  status: 'ok' | 'tool-missing' | 'timed-out' | 'errored';
}

export interface Welcome {
  summary: string;
  first_action: string;
  suggestions: { title: string; detail: string; command?: string }[];
  bootstrap_steps?: BootstrapStep[];
  problem_summary: ScanSummary | null;
}

/** The acceptance runner's records; kept open until that runner lands. */
export type UatStory = JsonObject & { title?: string; goal?: string };
export type UatRunResult = JsonObject & { verdict?: string };

export interface PlanCardData {
  plan: Plan;
  state: PlanCardState;
}

export interface PatchCardData {
  patch: Patch;
  state: PatchCardState;
  deletionFindings?: DeletionFinding[];
  groundingFindings?: GroundingFinding[];
  regenFindings?: RegenFinding[];
}

/** What a revert removed of the files the AI created, and what it kept and why (workspace-relative paths). */
export interface RevertResultData {
  removed: string[];
  kept: { path: string; reason: string }[];
}

export interface ApplyResultCardData {
  checkpointId: string;
  applied: PatchOp[];
  failed: { op: PatchOp; error: string }[];
  state: ApplyResultState;
  /** Present once reverted. */
  revert?: RevertResultData;
}

export interface StatusCardData {
  text: string;
  tone?: CardTone;
}

export interface TestResultCardData {
  command: string;
  passed: boolean;
  exit_code: number | null;
  tail: string;
  stdout: string;
  stderr: string;
}

export interface UatCardData {
  story: UatStory;
  result: UatRunResult | null;
}

export interface DebugAnalysisCardData {
  analysis: DebugAnalysis;
  pickedFixName: string | null;
}

export type ChatCard =
  | { kind: 'plan'; data: PlanCardData }
  | { kind: 'patch'; data: PatchCardData }
  | { kind: 'review'; data: { review: Review } }
  | { kind: 'security_review'; data: { review: SecurityReview } }
  | { kind: 'qa_review'; data: { review: QaReview } }
  | { kind: 'apply_result'; data: ApplyResultCardData }
  | { kind: 'status'; data: StatusCardData }
  | { kind: 'test_result'; data: TestResultCardData }
  | { kind: 'first_steps'; data: Welcome }
  | { kind: 'uat'; data: UatCardData }
  | { kind: 'debug_analysis'; data: DebugAnalysisCardData };

export type CardKind = ChatCard['kind'];

export type CardData<K extends CardKind> = Extract<ChatCard, { kind: K }>['data'];

export const CARD_KINDS: readonly CardKind[] = [
  'plan',
  'patch',
  'review',
  'security_review',
  'qa_review',
  'apply_result',
  'status',
  'test_result',
  'first_steps',
  'uat',
  'debug_analysis',
];

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  provider?: ProviderId;
  model?: string;
  phase?: 'thinking' | 'done';
  streamingAgent?: AgentRole | string;
  card?: ChatCard;
}

export type RunStage =
  | 'idle'
  | 'planning'
  | 'awaiting_plan_approval'
  | 'implementing'
  | 'reviewing'
  | 'applying'
  | 'awaiting_apply_approval'
  | 'done'
  | 'error';
