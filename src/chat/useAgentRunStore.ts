// The stage of the running agent pipeline, which the status bar reads to show the workbench busy.
import { create } from 'zustand';
import type { Patch, Plan, Review } from '../agents/agentOutput';
import type { RunStage } from './chatTypes';

export interface AgentRunState {
  stage: RunStage;
  plan: Plan | null;
  patches: Patch[];
  reviews: Review[];

  setStage(stage: RunStage): void;
  setPlan(plan: Plan | null): void;
  pushPatch(patch: Patch): void;
  pushReview(review: Review): void;
  reset(): void;
}

const DEFAULTS = { stage: 'idle' as RunStage, plan: null, patches: [] as Patch[], reviews: [] as Review[] };

export const useAgentRunStore = create<AgentRunState>((set) => ({
  ...DEFAULTS,
  setStage: (stage) => set({ stage }),
  setPlan: (plan) => set({ plan }),
  pushPatch: (patch) => set((s) => ({ patches: [...s.patches, patch] })),
  pushReview: (review) => set((s) => ({ reviews: [...s.reviews, review] })),
  reset: () => set({ ...DEFAULTS, patches: [], reviews: [] }),
}));
