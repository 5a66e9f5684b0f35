import { useEffect } from 'react';
import { hostCommands, insideHost } from '../lib/hostCommands';
import { useSettingsStore } from '../settings/useSettingsStore';
import { featureActions, featureStores } from '../workbench/features';
import { runBootstrap } from './bootstrap';

// Page-wide and never reset: a remount or a second root must not restore twice.
let started = false;

export function useBootstrap(): void {
  useEffect(() => {
    if (started) return;
    started = true;
    void runBootstrap({
      insideHost,
      pathExists: hostCommands.pathExistsUnscoped,
      settingsStore: useSettingsStore,
      stores: featureStores,
      refreshProviders: () => featureActions.refreshProviders?.(),
      startCheckpointRetention: () => featureActions.startCheckpointRetention?.(),
      registerRestoredCards: (messages) => featureActions.registerRestoredCards?.(messages),
      page: window,
    });
  }, []);
}
