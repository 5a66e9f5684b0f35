// The Genesis modal's state: the master prompt, the nine role states and the three documents.
// Nothing is persisted. Each run has an id; writes from a run that is no longer current are dropped.
import { create } from 'zustand';
import { GENESIS_ROLES, type GenesisRole } from './roles';
import type { Backlog, GenesisDocuments } from './synthesis';

export type GenesisStatus = 'closed' | 'input' | 'running' | 'preview' | 'saved' | 'error';

export interface GenesisAgentState {
  status: 'pending' | 'running' | 'done' | 'error';
  output: string;
  startedAt?: number;
  endedAt?: number;
  error?: string;
}

export type GenesisAgents = Record<GenesisRole, GenesisAgentState>;

export interface GenesisState {
  status: GenesisStatus;
  masterPrompt: string;
  agents: GenesisAgents;
  genesis: string;
  backlog: Backlog | null;
  blueprint: string;
  pipelineError: string | null;
  /** Raised by every `startPipeline`; a run keeps the id it started with. */
  runId: number;
  open(): void;
  close(): void;
  setMasterPrompt(text: string): void;
  startPipeline(): void;
  updateAgent(role: GenesisRole, patch: Partial<GenesisAgentState>, runId?: number): void;
  appendAgentOutput(role: GenesisRole, chunk: string, runId?: number): void;
  setSynthesis(docs: GenesisDocuments, runId?: number): void;
  editGenesis(text: string): void;
  markSaved(): void;
  setError(message: string, runId?: number): void;
  reset(): void;
}

export const freshAgents = (): GenesisAgents =>
  Object.fromEntries(GENESIS_ROLES.map((r) => [r, { status: 'pending', output: '' }])) as unknown as GenesisAgents;

export const MASTER_PROMPT_MIN_CHARS = 200;

export const masterPromptReady = (text: string) => text.trim().length >= MASTER_PROMPT_MIN_CHARS;

export const genesisProgress = (agents: GenesisAgents) =>
  GENESIS_ROLES.filter((r) => agents[r].status === 'done' || agents[r].status === 'error').length /
  GENESIS_ROLES.length;

export const useGenesisStore = create<GenesisState>()((set, get) => {
  // An absent id is the caller's own write (the modal's); a stale one is dropped.
  const current = (runId: number | undefined) => runId === undefined || runId === get().runId;
  return {
    status: 'closed',
    masterPrompt: '',
    agents: freshAgents(),
    genesis: '',
    backlog: null,
    blueprint: '',
    pipelineError: null,
    runId: 0,
    open: () => set((s) => ({ status: s.genesis ? 'preview' : 'input', pipelineError: null })),
    close: () => set({ status: 'closed' }),
    setMasterPrompt: (masterPrompt) => set({ masterPrompt }),
    startPipeline: () =>
      set((s) => ({
        status: 'running',
        agents: freshAgents(),
        genesis: '',
        blueprint: '',
        backlog: null,
        pipelineError: null,
        runId: s.runId + 1,
      })),
    updateAgent: (role, patch, runId) => {
      if (!current(runId)) return;
      set((s) => ({ agents: { ...s.agents, [role]: { ...s.agents[role], ...patch } } }));
    },
    appendAgentOutput: (role, chunk, runId) => {
      if (!current(runId)) return;
      set((s) => ({ agents: { ...s.agents, [role]: { ...s.agents[role], output: s.agents[role].output + chunk } } }));
    },
    setSynthesis: ({ genesis, backlog, blueprint }, runId) => {
      if (!current(runId)) return;
      set({ genesis, backlog, blueprint, status: 'preview', pipelineError: null });
    },
    editGenesis: (genesis) => set({ genesis }),
    markSaved: () => set({ status: 'saved' }),
    setError: (message, runId) => {
      if (!current(runId)) return;
      set({ status: 'error', pipelineError: message });
    },
    reset: () =>
      set({
        status: 'input',
        masterPrompt: '',
        agents: freshAgents(),
        genesis: '',
        backlog: null,
        blueprint: '',
        pipelineError: null,
      }),
  };
});
