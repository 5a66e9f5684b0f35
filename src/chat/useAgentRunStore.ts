// The stage of the running agent pipeline, which the status bar reads to show the workbench busy.
import { create } from 'zustand';
import type { Plan } from '../agents/agentOutput';
import type { RunStage } from './chatTypes';

export interface AgentRunState {
  stage: RunStage;
  plan: Plan | null;

  setStage(stage: RunStage): void;
  setPlan(plan: Plan | null): void;
  reset(): void;
}

const DEFAULTS = { stage: 'idle' as RunStage, plan: null };

export const useAgentRunStore = create<AgentRunState>((set) => ({
  ...DEFAULTS,
  setStage: (stage) => set({ stage }),
  setPlan: (plan) => set({ plan }),
  reset: () => set({ ...DEFAULTS }),
}));
