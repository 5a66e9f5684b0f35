import { create } from 'zustand';

export interface PaletteState {
  open: boolean;
  openPalette(): void;
  closePalette(): void;
}

export const usePaletteStore = create<PaletteState>()((set) => ({
  open: false,
  openPalette: () => set({ open: true }),
  closePalette: () => set({ open: false }),
}));
