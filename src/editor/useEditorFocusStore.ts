import { create } from 'zustand';

/**
 * A file opened from a place that held the keyboard (the quick-open input, gone once it closes)
 * hands the keyboard to its editor, which may not exist yet when the request is made.
 */
export interface EditorFocusState {
  /** The path whose editor should take the keyboard as soon as it shows. */
  path: string | null;
  request(path: string): void;
  clear(): void;
}

export const useEditorFocusStore = create<EditorFocusState>()((set) => ({
  path: null,
  request: (path) => set({ path }),
  clear: () => set({ path: null }),
}));
