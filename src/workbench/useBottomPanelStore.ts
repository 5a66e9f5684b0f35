import { create } from 'zustand';

export type BottomTab = 'terminal' | 'canvas' | 'problems';

export const BOTTOM_TABS: readonly BottomTab[] = ['terminal', 'canvas', 'problems'];

interface BottomPanelState {
  bottomTab: BottomTab;
  setBottomTab: (tab: BottomTab) => void;
}

export const useBottomPanelStore = create<BottomPanelState>()((set) => ({
  bottomTab: 'terminal',
  setBottomTab: (bottomTab) => set({ bottomTab }),
}));
