import type { DebugFix } from '../../agents/agentOutput';

/** What the cards' buttons call; each takes the card's message id. */
export interface CardHandlers {
  onApprovePlan(id: string): unknown;
  onRejectPlan(id: string): unknown;
  onApplyPatch(id: string): unknown;
  onRejectPatch(id: string): unknown;
  onRevertCheckpoint(id: string): unknown;
  onExplainFailure(id: string): unknown;
  onPickDebugFix(id: string, fix: DebugFix): unknown;
}
