// The one handler object the message list hands to its cards.
import type { DebugFix } from '../agents/agentOutput';
import { onExplainFailure, onPickDebugFix } from './afterApply';
import { onApplyPatch, onApprovePlan, onRejectPatch, onRejectPlan, onRevertCheckpoint } from './loop';

export interface ChatCardHandlers {
  onApprovePlan(cardId: string): Promise<void>;
  onRejectPlan(cardId: string): void;
  onApplyPatch(cardId: string): Promise<void>;
  onRejectPatch(cardId: string): void;
  onRevertCheckpoint(cardId: string): Promise<void>;
  onExplainFailure(cardId: string): Promise<void>;
  onPickDebugFix(cardId: string, fix: DebugFix): Promise<void>;
}

export const chatCardHandlers: ChatCardHandlers = {
  onApprovePlan,
  onRejectPlan,
  onApplyPatch,
  onRejectPatch,
  onRevertCheckpoint,
  onExplainFailure,
  onPickDebugFix,
};
