// The running dev-server preview: its session id, its URL and its recent log.
import { create } from 'zustand';

export const MAX_LOG_LINES = 2000;

export interface PreviewState {
  id: string | null;
  url: string | null;
  logs: string[];
  running: boolean;
  setRunning(running: boolean, id?: string | null): void;
  setUrl(url: string | null): void;
  appendLog(line: string): void;
  clearLogs(): void;
}

/** Keeps the newest `max` lines; a chatty server costs a bounded amount of memory. */
export function capLines(lines: readonly string[], max: number = MAX_LOG_LINES): string[] {
  return lines.length > max ? lines.slice(lines.length - max) : [...lines];
}

export const usePreviewStore = create<PreviewState>()((set) => ({
  id: null,
  url: null,
  logs: [],
  running: false,
  setRunning: (running, id) => set({ running, id: id ?? null }),
  setUrl: (url) => set({ url }),
  appendLog: (line) =>
    set((s) => ({
      logs:
        s.logs.length >= MAX_LOG_LINES ? [...s.logs.slice(s.logs.length - MAX_LOG_LINES + 1), line] : [...s.logs, line],
    })),
  clearLogs: () => set({ logs: [] }),
}));
