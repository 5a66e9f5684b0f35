import { create } from 'zustand';

// In memory only: the switch of a path outlives its tab but not the page.
export interface BlameState {
  enabled: Set<string>;
  toggle(path: string): boolean;
  set(path: string, on: boolean): void;
  isEnabled(path: string): boolean;
}

export const useBlameStore = create<BlameState>()((set, get) => ({
  enabled: new Set(),
  toggle(path) {
    const on = !get().enabled.has(path);
    get().set(path, on);
    return on;
  },
  set(path, on) {
    if (get().enabled.has(path) === on) return;
    const enabled = new Set(get().enabled);
    if (on) enabled.add(path);
    else enabled.delete(path);
    set({ enabled });
  },
  isEnabled: (path) => get().enabled.has(path),
}));
