// A stand-in for the host's preview commands and event channel, for the pane's tests: events are
// delivered to whoever listens at the time, like the host's, and subscriptions can be held back.
import type { DetectedFramework } from '../lib/hostCommands';

type Handler = (payload: never) => void;

export function fakePreviewHost() {
  const listeners = new Map<string, Set<Handler>>();
  const state = {
    detected: { name: 'vite', dev_command: 'npm run dev', port_hint: 5173 } as DetectedFramework | null,
    detectError: null as string | null,
    startError: null as string | null,
    nextId: 1,
    /** Runs while `preview_start` is pending: the host's early events go out here. */
    duringStart: (_id: string) => {},
    /** When set, listen() resolves only when the test calls `releaseListens`. */
    holdListens: false,
    held: [] as (() => void)[],
    port: 4321 as number | null,
    token: 'tok' as string | undefined,
    calls: [] as [string, ...unknown[]][],
    failMode: false,
    selection: null as unknown,
    /** The project's files by absolute path, for `read_file`. */
    files: {} as Record<string, string>,
  };
  const emit = (name: string, payload: unknown) => {
    for (const h of [...(listeners.get(name) ?? [])]) h(payload as never);
  };
  const listenHostEvent = (name: string, handler: Handler): Promise<() => Promise<void>> => {
    const register = () => {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(handler);
      return async () => void set.delete(handler);
    };
    if (!state.holdListens) return Promise.resolve(register());
    return new Promise((resolve) => state.held.push(() => resolve(register())));
  };
  const releaseListens = () => {
    for (const r of state.held.splice(0)) r();
  };
  const count = (name: string) => listeners.get(name)?.size ?? 0;
  const hostCommands = {
    previewDetect: async () => {
      state.calls.push(['previewDetect']);
      if (state.detectError) throw state.detectError;
      return state.detected;
    },
    previewStart: async (command: string, label?: string | null) => {
      state.calls.push(['previewStart', command, label]);
      if (state.startError) throw state.startError;
      const id = `p${state.nextId++}`;
      state.duringStart(id);
      return { id };
    },
    previewStop: async (id: string) => {
      state.calls.push(['previewStop', id]);
      return null;
    },
    shipOpenUrl: async (url: string) => {
      state.calls.push(['shipOpenUrl', url]);
      return null;
    },
    inspectServerPort: async () => state.port,
    inspectServerStats: async () => ({
      polls: 0,
      beacons: 0,
      last_poll_ms: null,
      last_beacon_ms: null,
      token: state.token,
    }),
    getVelmarCanvasPluginPath: async () => '/opt/velmar/res/velmar-canvas-vite',
    readFile: async (path: string) => {
      if (!Object.hasOwn(state.files, path)) throw `No such file or directory (os error 2): ${path}`;
      return state.files[path];
    },
    setUiEditorMode: async (on: boolean) => {
      state.calls.push(['setUiEditorMode', on]);
      if (state.failMode) throw 'bridge down';
      return null;
    },
    uiEditorGetSelection: async () => {
      state.calls.push(['uiEditorGetSelection']);
      return state.selection;
    },
    uiEditorClear: async () => {
      state.calls.push(['uiEditorClear']);
      state.selection = null;
      return null;
    },
  };
  return { state, emit, listenHostEvent, releaseListens, count, hostCommands };
}
