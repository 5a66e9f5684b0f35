// The UI editor's mode, mirrored to the host (the inspector script polls it there), and the pick
// that the dialog shows.
import { create } from 'zustand';
import { hostCommands, listenHostEvent } from '../lib/hostCommands';
import { readPick, type UiPick } from './uiEditorModel';

interface UiEditorState {
  on: boolean;
  selection: UiPick | null;
}

export const useUiEditorStore = create<UiEditorState>()(() => ({ on: false, selection: null }));

export async function toggleUiEditorMode(): Promise<void> {
  const next = !useUiEditorStore.getState().on;
  useUiEditorStore.setState({ on: next });
  try {
    await hostCommands.setUiEditorMode(next);
  } catch (e) {
    console.warn('[ui-editor] setUiEditorMode failed', e);
    useUiEditorStore.setState({ on: !next });
  }
}

/** Drops the pick; the mode goes off with it, so each pick needs the mode turned on again. */
export async function closeUiEditorDialog(): Promise<void> {
  useUiEditorStore.setState({ selection: null });
  if (useUiEditorStore.getState().on) await toggleUiEditorMode();
}

export async function fetchSelection(): Promise<void> {
  try {
    const raw = await hostCommands.uiEditorGetSelection();
    const pick = readPick(raw);
    if (!pick) return;
    useUiEditorStore.setState({ selection: pick });
    await hostCommands.uiEditorClear();
  } catch (e) {
    console.warn('[ui-editor] selection fetch failed', e);
  }
}

/** Listens for picks; a subscription that completes after the release is dropped at once. */
export function listenUiEditorSelection(): () => void {
  let released = false;
  let off: (() => Promise<void>) | null = null;
  listenHostEvent('ui_editor:select', () => void fetchSelection()).then(
    (u) => {
      if (released) void u().catch(() => {});
      else off = u;
    },
    () => {},
  );
  return () => {
    released = true;
    if (off) void off().catch(() => {});
    off = null;
  };
}

/** The pane going away leaves the page's picking off. */
export function leaveUiEditor(): void {
  useUiEditorStore.setState({ on: false, selection: null });
  void hostCommands.setUiEditorMode(false).catch(() => {});
}
