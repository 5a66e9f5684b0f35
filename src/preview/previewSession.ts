// Starting and stopping the dev server, and the wiring of its log and URL events into the store.
import { hostCommands, listenHostEvent, type PreviewLog, type PreviewUrl } from '../lib/hostCommands';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { MAX_LOG_LINES, capLines, usePreviewStore } from './usePreviewStore';

/** The error's message, or its text (host failures arrive as plain strings). */
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

const openRoot = () => useWorkspaceStore.getState().root;

export type StartError = { kind: 'no_framework' } | { kind: 'spawn_failed'; message: string };

// The host may emit a session's first lines, and even its URL, before `preview_start` answers
// with the id; they are kept by id while a start is pending and replayed once the id is known.
interface Early {
  logs: string[];
  url: string | null;
}
const early = new Map<string, Early>();
let pendingStarts = 0;

function earlyOf(id: string): Early {
  let e = early.get(id);
  if (!e) {
    e = { logs: [], url: null };
    early.set(id, e);
  }
  return e;
}

export function handlePreviewLog(e: PreviewLog): void {
  const s = usePreviewStore.getState();
  if (s.id !== null && e.id === s.id) s.appendLog(e.line);
  else if (pendingStarts > 0) {
    const b = earlyOf(e.id);
    b.logs.push(e.line);
    if (b.logs.length > MAX_LOG_LINES) b.logs.splice(0, b.logs.length - MAX_LOG_LINES);
  }
}

export function handlePreviewUrl(e: PreviewUrl): void {
  const s = usePreviewStore.getState();
  if (s.id !== null && e.id === s.id) s.setUrl(e.url);
  else if (pendingStarts > 0) earlyOf(e.id).url = e.url;
}

// One shared pair of host subscriptions, held while the pane is mounted or a start is pending.
let holders = 0;
let ready: Promise<void> = Promise.resolve();
let unlisteners: (() => Promise<void>)[] = [];
let generation = 0;

function subscribe(): void {
  const gen = ++generation;
  const take = (p: Promise<() => Promise<void>>) =>
    p.then(
      (off) => {
        // Completed after every holder let go: released at once, never left registered.
        if (gen !== generation || holders === 0) void off().catch(() => {});
        else unlisteners.push(off);
      },
      () => {},
    );
  ready = Promise.all([
    take(listenHostEvent('preview:log', handlePreviewLog)),
    take(listenHostEvent('preview:url', handlePreviewUrl)),
  ]).then(() => {});
}

/** Holds the event subscriptions; the returned function lets go of them. */
export function acquirePreviewEvents(): () => void {
  holders += 1;
  if (holders === 1) subscribe();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders -= 1;
    if (holders > 0) return;
    generation += 1;
    const offs = unlisteners;
    unlisteners = [];
    for (const off of offs) void off().catch(() => {});
  };
}

/** Resolves once the subscriptions held now are registered with the host. */
export const previewEventsReady = (): Promise<void> => ready;

/** Starts a session; clears the previous log and URL first. Resolves to the error to show, or null. */
export async function startPreview(command: string, label: string): Promise<StartError | null> {
  const root = openRoot();
  const store = usePreviewStore.getState();
  store.clearLogs();
  store.setUrl(null);
  const release = acquirePreviewEvents();
  pendingStarts += 1;
  try {
    await previewEventsReady();
    const { id } = await hostCommands.previewStart(command, label);
    // The folder was left while the server started: the switch found nothing to stop, so it is
    // stopped here rather than shown running under the folder now open.
    if (openRoot() !== root) {
      await hostCommands.previewStop(id).catch(() => {});
      return null;
    }
    usePreviewStore.getState().setRunning(true, id);
    const kept = early.get(id);
    if (kept) {
      const s = usePreviewStore.getState();
      for (const line of capLines(kept.logs)) s.appendLog(line);
      if (kept.url !== null) s.setUrl(kept.url);
    }
    return null;
  } catch (e) {
    return { kind: 'spawn_failed', message: errorText(e) };
  } finally {
    pendingStarts -= 1;
    if (pendingStarts === 0) early.clear();
    release();
  }
}

/** Detects the project's dev command and starts it. */
export async function startDetectedPreview(): Promise<StartError | null> {
  const root = openRoot();
  let detected;
  try {
    detected = await hostCommands.previewDetect();
  } catch (e) {
    return { kind: 'spawn_failed', message: errorText(e) };
  }
  // Another folder's dev command would run in the folder now open.
  if (openRoot() !== root) return null;
  if (!detected) return { kind: 'no_framework' };
  return startPreview(detected.dev_command, detected.name);
}

/** Stops the running session; its log lines stay for the user to read. */
export async function stopPreview(): Promise<void> {
  const { id } = usePreviewStore.getState();
  if (id === null) return;
  await hostCommands.previewStop(id).catch(() => {});
  const s = usePreviewStore.getState();
  s.setRunning(false);
  s.setUrl(null);
}

/** Closing the folder ends its dev server and forgets its log. */
export async function resetPreviewForClose(): Promise<void> {
  await stopPreview();
  usePreviewStore.getState().clearLogs();
}

/**
 * Opening another folder leaves this one as closing it does: its dev server would otherwise keep
 * running and the pane would frame the old project. Answers the function that stops watching.
 */
export function resetPreviewOnFolderSwitch(
  workspace: { subscribe(l: (s: { root: string | null }, prev: { root: string | null }) => void): () => void },
  reset: () => unknown = resetPreviewForClose,
): () => void {
  return workspace.subscribe((s, prev) => {
    // A close (root to null) runs the close steps itself.
    if (prev.root !== null && s.root !== null && s.root !== prev.root) void reset();
  });
}
