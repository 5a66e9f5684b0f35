import { create } from 'zustand';
import { hostCommands, insideHost, type ShipStatus } from '../lib/hostCommands';
import { RECOMMENDED_PROVIDER, type DeployProviderId } from './deployProviders';

export interface ShipState {
  status: ShipStatus | null;
  loading: boolean;
  error: string | null;
  selectedProvider: DeployProviderId | null;
  refresh(): Promise<void>;
  setSelectedProvider(id: DeployProviderId): void;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const useShipStore = create<ShipState>()((set, get) => {
  // A refresh asked for while one runs (the folder changed, a commit landed) is owed one more
  // call after it: the answer under way may describe what was there before.
  let owed = false;
  return {
    status: null,
    loading: false,
    error: null,
    selectedProvider: null,
    async refresh() {
      if (!insideHost) return;
      if (get().loading) {
        owed = true;
        return;
      }
      set({ loading: true });
      for (;;) {
        owed = false;
        let outcome: { status: ShipStatus } | { error: string };
        try {
          outcome = { status: await hostCommands.shipStatus() };
        } catch (e) {
          outcome = { error: messageOf(e) };
        }
        if (owed) continue;
        set(
          'status' in outcome
            ? { status: outcome.status, loading: false, error: null }
            : { loading: false, error: outcome.error },
        );
        return;
      }
    },
    setSelectedProvider: (selectedProvider) => set({ selectedProvider }),
  };
});

/** The provider the Deploy section starts on. */
export function ensureSelectedProvider(): void {
  if (useShipStore.getState().selectedProvider === null)
    useShipStore.getState().setSelectedProvider(RECOMMENDED_PROVIDER);
}
