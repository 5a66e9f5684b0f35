import { create } from 'zustand';

export type SettingsTab =
  'apiKeys' | 'envVars' | 'models' | 'project' | 'standards' | 'personalStyle' | 'theme' | 'about';

interface SettingsDialogState {
  open: boolean;
  tab: SettingsTab;
  openTo: (tab?: SettingsTab) => void;
  close: () => void;
  setTab: (tab: SettingsTab) => void;
}

export const useSettingsDialogStore = create<SettingsDialogState>()((set) => ({
  open: false,
  tab: 'apiKeys',
  openTo: (tab) => set({ open: true, tab: tab ?? 'apiKeys' }),
  close: () => set({ open: false }),
  setTab: (tab) => set({ tab }),
}));
