import { create } from 'zustand';
import { AGENT_ROSTER, type AgentId } from './agentRoster';

export type AgentStatus = 'idle' | 'streaming' | 'done' | 'error' | 'skipped';

const every = <T>(value: T) => Object.fromEntries(AGENT_ROSTER.map((a) => [a.id, value])) as Record<AgentId, T>;

export const DEFAULT_AGENT_ENABLED: Readonly<Record<AgentId, boolean>> = Object.freeze(every(true));
export const DEFAULT_AGENT_STATUS: Readonly<Record<AgentId, AgentStatus>> = Object.freeze(every<AgentStatus>('idle'));

interface AgentsState {
  enabled: Record<AgentId, boolean>;
  status: Record<AgentId, AgentStatus>;
  setEnabledAll(partial: Partial<Record<AgentId, boolean>>): void;
  setEnabled(id: AgentId, on: boolean): void;
  setStatus(id: AgentId, status: AgentStatus): void;
  resetStatus(): void;
}

export const useAgentsStore = create<AgentsState>((set) => ({
  enabled: { ...DEFAULT_AGENT_ENABLED },
  status: { ...DEFAULT_AGENT_STATUS },
  setEnabledAll: (partial) => set({ enabled: { ...DEFAULT_AGENT_ENABLED, ...partial } }),
  setEnabled: (id, on) => set((s) => ({ enabled: { ...s.enabled, [id]: on } })),
  setStatus: (id, status) => set((s) => ({ status: { ...s.status, [id]: status } })),
  resetStatus: () => set({ status: { ...DEFAULT_AGENT_STATUS } }),
}));
