import { create } from 'zustand';
import { hostCommands } from '../lib/hostCommands';

interface TerminalState {
  activePtyId: string | null;
  pendingCommand: string | null;
  setActivePtyId: (id: string | null) => void;
  runInTerminal: (command: string) => void;
  clearPending: () => void;
}

export const useTerminalStore = create<TerminalState>()((set, get) => ({
  activePtyId: null,
  pendingCommand: null,
  setActivePtyId: (activePtyId) => set({ activePtyId }),
  runInTerminal: (command) => {
    const id = get().activePtyId;
    if (id === null) {
      set({ pendingCommand: command });
      return;
    }
    // Fire and forget: a session that has gone away simply drops the text.
    hostCommands.ptyWrite(id, command + '\r').catch(() => {});
  },
  clearPending: () => set({ pendingCommand: null }),
}));

/** Types a command and Enter into the terminal panel's shell, or into the next one to attach. */
export function runInTerminal(command: string): void {
  useTerminalStore.getState().runInTerminal(command);
}
