import { create } from 'zustand';

interface RenameState {
  open: boolean;
  prefill: string;
  openRename: (prefill?: string) => void;
  closeRename: () => void;
}

export const useRenameStore = create<RenameState>()((set) => ({
  open: false,
  prefill: '',
  openRename: (prefill = '') => set({ open: true, prefill }),
  closeRename: () => set({ open: false, prefill: '' }),
}));
