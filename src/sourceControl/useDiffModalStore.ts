import { create } from 'zustand';

export interface DiffModalState {
  /** The workspace-relative path whose diff is shown, or null while the modal is closed. */
  openPath: string | null;
  openTo(path: string): void;
  close(): void;
}

export const useDiffModalStore = create<DiffModalState>()((set) => ({
  openPath: null,
  openTo: (path) => set({ openPath: path }),
  close: () => set({ openPath: null }),
}));
