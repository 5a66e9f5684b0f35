// What the update notice does when a check answers and when its buttons are pressed.
import { createLogger } from '../lib/logger';
import { confirm } from '../shell/dialog';
import { featureActions, featureStores } from '../workbench/features';
import { checkForUpdate, dismissPendingUpdate, installUpdate, type UpdateInfo } from './updateService';
import { useUpdateStore } from './useUpdateStore';

export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const RELAUNCH_FAILED_TEXT = 'Install completed but relaunch failed. Quit and reopen Velmar manually.';

const log = createLogger('updater.ui');

export interface FlowDeps {
  check: () => Promise<UpdateInfo | null>;
  install: typeof installUpdate;
  dismiss: () => void;
  /** Asks before unsaved edits are left behind by the relaunch; resolves to whether to go on. */
  askUnsaved: (paths: readonly string[]) => Promise<boolean>;
  flushSaves: () => Promise<void>;
  unsavedPaths: () => string[];
}

export function unsavedMessage(paths: readonly string[]): string {
  const noun = paths.length === 1 ? 'This file has' : 'These files have';
  return `${noun} unsaved changes, which will be lost:\n${paths.map((p) => `• ${p}`).join('\n')}\n\nInstall the update and relaunch anyway?`;
}

export const defaultDeps: FlowDeps = {
  check: checkForUpdate,
  install: installUpdate,
  dismiss: dismissPendingUpdate,
  askUnsaved: (paths) =>
    confirm(unsavedMessage(paths), { title: 'Install update', kind: 'warning', okLabel: 'Install & relaunch' }).catch(
      () => false,
    ),
  flushSaves: async () => {
    await featureActions.flushPendingSaves?.();
  },
  unsavedPaths: () =>
    (featureStores.editorTabs?.getState().tabs ?? []).filter((t) => t.content !== t.baseline).map((t) => t.path),
};

/** The check at mount and every 6 hours: it never disturbs an install or a reported failure. */
export async function periodicCheck(deps: FlowDeps = defaultDeps): Promise<void> {
  const info = await deps.check();
  if (!info) return;
  const { state, set } = useUpdateStore.getState();
  if (state.kind === 'installing' || state.kind === 'error') return;
  set({ kind: 'available', info });
}

/** The About tab's check: shows a found update whatever the card showed, else answers "none". */
export async function manualCheck(deps: FlowDeps = defaultDeps, target: EventTarget = window): Promise<void> {
  useUpdateStore.getState().setDismissed(false);
  const info = await deps.check();
  if (!info) {
    target.dispatchEvent(new Event('velmar:no-update-available'));
    return;
  }
  // A running install keeps its card: the host would refuse a second one anyway.
  if (useUpdateStore.getState().state.kind === 'installing') return;
  useUpdateStore.getState().set({ kind: 'available', info });
}

let installing = false;

/** "Install & relaunch" and "Retry". */
export async function install(deps: FlowDeps = defaultDeps): Promise<void> {
  const store = useUpdateStore.getState();
  const from = store.state;
  if ((from.kind !== 'available' && from.kind !== 'error') || installing) return;
  installing = true;
  try {
    const unsaved = deps.unsavedPaths();
    if (unsaved.length > 0 && !(await deps.askUnsaved(unsaved))) return;
    const info = from.info;
    store.set({ kind: 'installing', info, downloaded: 0 });
    try {
      await deps.install((downloaded, total) => {
        const now = useUpdateStore.getState().state;
        if (now.kind === 'installing') useUpdateStore.getState().set({ ...now, downloaded, total });
      }, deps.flushSaves);
      useUpdateStore.getState().set({ kind: 'error', info, message: RELAUNCH_FAILED_TEXT });
    } catch (e) {
      log.warn('install failed', e);
      useUpdateStore.getState().set({ kind: 'error', info, message: e instanceof Error ? e.message : String(e) });
    }
  } finally {
    installing = false;
  }
}

/** "Later" and "Dismiss". */
export function dismiss(deps: FlowDeps = defaultDeps): void {
  useUpdateStore.getState().setDismissed(true);
  deps.dismiss();
}
