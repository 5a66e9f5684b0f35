import { create } from 'zustand';
import type { UpdateInfo } from './updateService';

export type UpdateCardState =
  | { kind: 'idle' }
  | { kind: 'available'; info: UpdateInfo }
  | { kind: 'installing'; info: UpdateInfo; downloaded: number; total?: number }
  | { kind: 'error'; info: UpdateInfo; message: string };

interface UpdateStore {
  state: UpdateCardState;
  dismissed: boolean;
  set(state: UpdateCardState): void;
  setDismissed(dismissed: boolean): void;
}

export const useUpdateStore = create<UpdateStore>((set) => ({
  state: { kind: 'idle' },
  dismissed: false,
  set: (state) => set({ state }),
  setDismissed: (dismissed) => set({ dismissed }),
}));
