import { create } from 'zustand';
import type { ArchitectTab } from './architectDoc';
import { useArchitectStore } from './useArchitectStore';

export interface ArchitectPanelState {
  /** A request to show the Architect, until the workbench has taken it (`shown`). */
  open: boolean;
  /** Counts `close` calls: the workbench leaves the Architect at each. */
  closes: number;
  openTo(tab?: ArchitectTab): void;
  shown(): void;
  close(): void;
}

export const useArchitectPanelStore = create<ArchitectPanelState>()((set) => ({
  open: false,
  closes: 0,
  openTo(tab) {
    set({ open: true });
    if (tab) queueMicrotask(() => useArchitectStore.getState().setTab(tab));
    void useArchitectStore.getState().loadFromDisk();
  },
  shown() {
    set({ open: false });
  },
  close() {
    void useArchitectStore.getState().flush();
    set((s) => ({ open: false, closes: s.closes + 1 }));
  },
}));
