import { create } from 'zustand';
import { onWorkspaceClose } from '../workspace/closeWorkspace';

/** Where an element's markup is written in the user's source; numbers are 0 when unknown. */
export interface InspectorSourceLocation {
  fileName: string | null;
  lineNumber: number;
  columnNumber: number;
}

export interface InspectorRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** An element picked in inspect mode, as the script reports it. */
export interface InspectPick {
  tagName: string;
  id: string | null;
  className: string | null;
  textContent: string;
  rect: InspectorRect | null;
  source: InspectorSourceLocation | null;
}

interface InspectorState {
  inspectMode: boolean;
  inspectorReady: boolean;
  selected: InspectPick | null;
  followSource: boolean;
  pluginInstalled: boolean | null;
  setInspectMode(on: boolean): void;
  setInspectorReady(ready: boolean): void;
  setSelected(pick: InspectPick | null): void;
  setFollowSource(on: boolean): void;
  setPluginInstalled(installed: boolean | null): void;
  /** Back to the start, except `followSource`, which is the user's preference. */
  reset(): void;
}

const initial = { inspectMode: false, inspectorReady: false, selected: null, pluginInstalled: null };

export const useInspectorStore = create<InspectorState>((set) => ({
  ...initial,
  followSource: true,
  setInspectMode: (inspectMode) => set({ inspectMode }),
  setInspectorReady: (inspectorReady) => set({ inspectorReady }),
  setSelected: (selected) => set({ selected }),
  setFollowSource: (followSource) => set({ followSource }),
  setPluginInstalled: (pluginInstalled) => set({ pluginInstalled }),
  reset: () => set({ ...initial }),
}));

// What the inspector saw belongs to the open folder's pages.
onWorkspaceClose(() => useInspectorStore.getState().reset());
