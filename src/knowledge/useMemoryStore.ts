import { create } from 'zustand';
import { memoryFile } from './memoryFile';
import { openRoot } from './paths';

interface MemoryState {
  text: string;
  load(): Promise<void>;
  setText(text: string): void;
  save(): Promise<void>;
  append(fact: string): Promise<void>;
  reset(): void;
}

// Appends run one after another: two started together would both read the old text and the
// second write would drop the first fact.
let appending: Promise<unknown> = Promise.resolve();

export const useMemoryStore = create<MemoryState>((set, get) => ({
  text: '',
  async load() {
    const root = openRoot();
    const text = await memoryFile.load();
    // Another folder opened meanwhile: its own load fills the store.
    if (openRoot() === root) set({ text });
  },
  setText(text) {
    set({ text });
  },
  save() {
    return memoryFile.save(get().text);
  },
  append(fact) {
    const run = appending.then(async () => {
      set({ text: await memoryFile.append(fact) });
    });
    appending = run.catch(() => undefined);
    return run;
  },
  reset() {
    set({ text: '' });
  },
}));
