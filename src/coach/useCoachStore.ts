import { create } from 'zustand';

export type CoachMode = 'what' | 'suggest';

export interface CoachState {
  open: boolean;
  mode: CoachMode;
  /** Counts openings, so work started for one opening can tell that it is stale. */
  openings: number;
  openCoach(mode?: CoachMode): void;
  closeCoach(): void;
  setMode(mode: CoachMode): void;
}

export const useCoachStore = create<CoachState>()((set) => ({
  open: false,
  mode: 'what',
  openings: 0,
  openCoach: (mode = 'what') => set((s) => ({ open: true, mode, openings: s.openings + 1 })),
  closeCoach: () => set({ open: false }),
  setMode: (mode) => set({ mode }),
}));
