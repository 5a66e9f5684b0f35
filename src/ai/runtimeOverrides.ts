// Per-slot routing that a running flow pins for its own duration (the chat's multi-step chain pins
// the implementer), read before any saved routing. Not saved.
import { create } from 'zustand';
import type { RoutingEntry } from './types';

interface RuntimeOverridesState {
  runtimeOverrides: Partial<Record<string, RoutingEntry | null>>;
  setRuntimeOverride(slot: string, entry: RoutingEntry | null): void;
}

export const useRuntimeOverridesStore = create<RuntimeOverridesState>((set) => ({
  runtimeOverrides: {},
  setRuntimeOverride: (slot, entry) =>
    set((s) => {
      const next = { ...s.runtimeOverrides };
      if (entry) next[slot] = entry;
      else delete next[slot];
      return { runtimeOverrides: next };
    }),
}));
