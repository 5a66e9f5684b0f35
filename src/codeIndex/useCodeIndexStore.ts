// The index's build state for the workbench and the chat. One build runs at a time; a rebuild
// asked for another root meanwhile runs next (the latest asked wins).
import { create } from 'zustand';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { buildCodeIndexCounted, type CodeIndexStats } from './codeIndex';

export interface CodeIndexState {
  building: boolean;
  lastBuiltMs: number;
  lastStats: CodeIndexStats | null;
  fileCount: number;
  error: string | null;
  lastAnnouncedBuildMs: number;
  lastAnnouncedError: string | null;
  rebuild(root: string): Promise<void>;
  markAnnouncedBuild(ms: number): void;
  markAnnouncedError(error: string): void;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// A build's outcome belongs to its root: once another folder is open it would mislabel that one.
const stillOpen = (root: string) => useWorkspaceStore.getState().root === root;

let running: string | null = null;
let queued: string | null = null;

export const useCodeIndexStore = create<CodeIndexState>((set) => ({
  building: false,
  lastBuiltMs: 0,
  lastStats: null,
  fileCount: 0,
  error: null,
  lastAnnouncedBuildMs: 0,
  lastAnnouncedError: null,
  async rebuild(root) {
    if (running !== null) {
      queued = root === running ? null : root;
      return;
    }
    let next: string | null = root;
    while (next !== null) {
      const current: string = next;
      running = current;
      set({ building: true, error: null });
      try {
        const { stats, entryCount } = await buildCodeIndexCounted(current);
        if (stillOpen(current)) set({ lastBuiltMs: Date.now(), lastStats: stats, fileCount: entryCount });
      } catch (e) {
        if (stillOpen(current)) set({ error: messageOf(e) });
      }
      next = queued;
      queued = null;
      running = null;
    }
    set({ building: false });
  },
  markAnnouncedBuild: (ms) => set({ lastAnnouncedBuildMs: ms }),
  markAnnouncedError: (error) => set({ lastAnnouncedError: error }),
}));
