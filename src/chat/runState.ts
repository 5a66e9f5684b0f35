// What the chat remembers about its runs while the page lives: which plan and patch each card
// stands for, the fix-round budget of a patch lineage, which patch a failure card checked, and the
// one abort slot that Stop reaches. Never saved: a restored conversation gets only its cards back.
import type { Patch, Plan, PlanStep } from '../agents/agentOutput';
import type { DeletionFinding } from '../patch/deletionGuard';
import type { GroundingFinding } from '../patch/groundingGuard';
import type { RegenFinding } from '../patch/regenGuard';
import { useAgentsStore } from '../agents/useAgentsStore';
import { isStopped } from '../ai/stop';
import type { CardTone, PatchCardData, PatchCardState } from './chatTypes';
import { useAgentRunStore } from './useAgentRunStore';
import { useChatStore } from './useChatStore';

export interface PatchEntry {
  patch: Patch;
  plan?: Plan;
  step?: PlanStep;
  rawText?: string;
  deletionFindings?: DeletionFinding[];
  groundingFindings?: GroundingFinding[];
  regenFindings?: RegenFinding[];
}

export const planByCard = new Map<string, Plan>();
export const patchByCard = new Map<string, PatchEntry>();
export const fixRoundsByCard = new Map<string, number>();
export const patchCardOfFailure = new Map<string, string>();
export const patchCardOfDebug = new Map<string, string>();

export function clearRunMaps(): void {
  for (const map of [planByCard, patchByCard, fixRoundsByCard, patchCardOfFailure, patchCardOfDebug]) map.clear();
}

let currentRun: AbortController | null = null;

/** A fresh controller in the slot; an earlier run keeps its own, which Stop no longer reaches. */
export function beginRun(): AbortController {
  currentRun = new AbortController();
  return currentRun;
}

/** Empties the slot, unless a later run has taken it meanwhile. */
export function endRun(controller: AbortController): void {
  if (currentRun === controller) currentRun = null;
}

export function currentAbortController(): AbortController | null {
  return currentRun;
}

/** The chat's Stop. */
export function stopCurrentRun(): void {
  currentRun?.abort();
}

export const STOPPED_NOTICE = 'Stopped.';

/** What a stop leaves: the answer that was open is closed, no agent is still streaming, the chat is idle. */
function reportStopped(): void {
  const chat = useChatStore.getState();
  if (chat.streaming) chat.endAssistant();
  const agents = useAgentsStore.getState();
  for (const [role, status] of Object.entries(agents.status)) {
    if (status === 'streaming') agents.setStatus(role as keyof typeof agents.status, 'idle');
  }
  useAgentRunStore.getState().setStage('idle');
  statusCard(STOPPED_NOTICE);
}

/**
 * One run of a chat flow with its own controller in the Stop slot. A stop anywhere in it (every
 * failure handler lets `RunStopped` pass) ends the run here with the one "stopped" notice and the
 * given outcome, instead of the failure texts of the calls it cut short.
 */
export async function withRun<T>(body: (run: AbortController) => Promise<T>, whenStopped: T): Promise<T> {
  const run = beginRun();
  try {
    return await body(run);
  } catch (e) {
    if (!isStopped(e) && !run.signal.aborted) throw e;
    reportStopped();
    return whenStopped;
  } finally {
    endRun(run);
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const list = <T>(v: unknown): T[] | undefined => (Array.isArray(v) ? (v as T[]) : undefined);

/**
 * Puts plan and patch cards that no run of this page made (a restored conversation, another
 * feature's cards) into the run maps, so that they can be approved, applied, rejected and reverted.
 */
export function registerRestoredCards(messages: readonly { id: string; card?: unknown }[]): void {
  for (const m of messages) {
    if (!isObject(m) || typeof m.id !== 'string') continue;
    const card = m.card as { kind?: unknown; data?: unknown } | null | undefined;
    if (!card || !isObject(card.data)) continue;
    const data = card.data;
    if (card.kind === 'plan' && isObject(data.plan) && !planByCard.has(m.id)) {
      planByCard.set(m.id, data.plan as Plan);
    } else if (card.kind === 'patch' && isObject(data.patch) && !patchByCard.has(m.id)) {
      const patch = data.patch as unknown as Patch;
      // A stored patch was never read back through the agent core's readers; one without a list
      // of operations applies as an empty patch instead of failing midway.
      const entry: PatchEntry = { patch: Array.isArray(patch.ops) ? patch : { ...patch, ops: [] } };
      const deletion = list<DeletionFinding>(data.deletionFindings);
      const grounding = list<GroundingFinding>(data.groundingFindings);
      const regen = list<RegenFinding>(data.regenFindings);
      if (deletion) entry.deletionFindings = deletion;
      if (grounding) entry.groundingFindings = grounding;
      if (regen) entry.regenFindings = regen;
      patchByCard.set(m.id, entry);
    }
  }
}

/** Registers cards as they arrive for as long as the chat is mounted; returns the unsubscribe. */
export function watchChatCards(): () => void {
  registerRestoredCards(useChatStore.getState().messages);
  return useChatStore.subscribe((s, prev) => {
    if (s.messages !== prev.messages) registerRestoredCards(s.messages);
  });
}

// ---- Small writers every flow shares ----

export function statusCard(text: string, tone: CardTone = 'info'): string {
  return useChatStore.getState().appendCard({ kind: 'status', data: { text, tone } });
}

export function patchCardData(entry: PatchEntry, state: PatchCardState): PatchCardData {
  const data: PatchCardData = { patch: entry.patch, state };
  if (entry.deletionFindings) data.deletionFindings = entry.deletionFindings;
  if (entry.groundingFindings) data.groundingFindings = entry.groundingFindings;
  if (entry.regenFindings) data.regenFindings = entry.regenFindings;
  return data;
}

/** Appends a patch card and registers it with what the run knows of it. */
export function appendPatchCard(entry: PatchEntry, state: PatchCardState): string {
  const id = useChatStore.getState().appendCard({ kind: 'patch', data: patchCardData(entry, state) });
  patchByCard.set(id, entry);
  return id;
}

export function setPatchCardState(cardId: string, state: PatchCardState): void {
  const entry = patchByCard.get(cardId);
  if (entry) useChatStore.getState().updateCardData(cardId, patchCardData(entry, state));
}

export const errorMessage = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export const streamText = (text: string): void => useChatStore.getState().appendAssistantChunk(text);
