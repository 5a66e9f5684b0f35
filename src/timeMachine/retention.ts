import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { useSettingsStore } from '../settings/useSettingsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';

const log = createLogger('timemachine.retention');

export const RETENTION_INTERVAL_MS = 24 * 60 * 60 * 1000;

/** One retention pass: deletes the checkpoints older than the user's setting; null keeps them all. */
export async function pruneCheckpoints(): Promise<void> {
  try {
    if (!useWorkspaceStore.getState().root) return;
    const days = useSettingsStore.getState().checkpointRetentionDays;
    if (days === null) return;
    const count = await hostCommands.gitCheckpointPruneOlderThan(days);
    if (count > 0) log.info(`pruned ${count} checkpoint(s) older than ${days} days`);
  } catch (e) {
    log.debug('retention prune skipped', e);
  }
}

// One timer for the whole page, so a second start never leaves an extra daily pass running.
let interval: ReturnType<typeof setInterval> | null = null;

/** Runs a pass now, on every workspace or setting change and every 24 hours; returns the stop. */
export function startCheckpointRetention(): () => void {
  void pruneCheckpoints();
  let root = useWorkspaceStore.getState().root;
  let days = useSettingsStore.getState().checkpointRetentionDays;
  const offRoot = useWorkspaceStore.subscribe((s) => {
    if (s.root === root) return;
    root = s.root;
    void pruneCheckpoints();
  });
  const offDays = useSettingsStore.subscribe((s) => {
    if (s.checkpointRetentionDays === days) return;
    days = s.checkpointRetentionDays;
    void pruneCheckpoints();
  });
  if (interval !== null) clearInterval(interval);
  const mine = setInterval(() => void pruneCheckpoints(), RETENTION_INTERVAL_MS);
  interval = mine;
  return () => {
    offRoot();
    offDays();
    clearInterval(mine);
    if (interval === mine) interval = null;
  };
}
