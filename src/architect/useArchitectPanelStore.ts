import { create } from 'zustand';
import type { ArchitectTab } from './architectDoc';
import { useArchitectStore } from './useArchitectStore';

export interface ArchitectPanelState {
  open: boolean;
  openTo(tab?: ArchitectTab): void;
  close(): void;
}

export const useArchitectPanelStore = create<ArchitectPanelState>()((set) => ({
  open: false,
  openTo(tab) {
    set({ open: true });
    if (tab) queueMicrotask(() => useArchitectStore.getState().setTab(tab));
    void useArchitectStore.getState().loadFromDisk();
  },
  close() {
    void useArchitectStore.getState().flush();
    set({ open: false });
  },
}));
