import { create } from 'zustand';

export interface PromptRequest {
  open: boolean;
  title: string;
  initial: string;
  placeholder?: string;
  resolve: ((answer: string | null) => void) | null;
}

interface PromptState {
  prompt: PromptRequest;
  askPrompt: (req: { title: string; initial?: string; placeholder?: string }) => Promise<string | null>;
  resolvePrompt: (answer: string | null) => void;
}

const CLOSED: PromptRequest = { open: false, title: '', initial: '', resolve: null };

export const usePromptStore = create<PromptState>()((set, get) => ({
  prompt: CLOSED,
  askPrompt: ({ title, initial = '', placeholder }) =>
    new Promise((resolve) => set({ prompt: { open: true, title, initial, placeholder, resolve } })),
  resolvePrompt: (answer) => {
    const { resolve } = get().prompt;
    set({ prompt: CLOSED });
    resolve?.(answer);
  },
}));

/** null means cancelled; callers treat an empty answer the same way. */
export function promptForText(title: string, initial = '', placeholder?: string): Promise<string | null> {
  return usePromptStore.getState().askPrompt({ title, initial, placeholder });
}
