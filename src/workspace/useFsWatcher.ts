import { useEffect } from 'react';
import { insideHost, listenHostEvent } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { emitFsChange } from './fsEvents';
import { useEditorTabsStore } from './useEditorTabsStore';
import { useWorkspaceStore } from './useWorkspaceStore';

const log = createLogger('fs-watcher');

export const FS_REFRESH_DELAY_MS = 150;

/**
 * One tree refresh 150 ms after the last of a burst of file events; at the same moment the open
 * tabs under the changed paths follow what is now on disk.
 */
export function useFsWatcher(): void {
  useEffect(() => {
    if (!insideHost) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    let changed = new Set<string>();
    listenHostEvent('fs:change', (change) => {
      if (timer) clearTimeout(timer);
      changed.add(change.path);
      timer = setTimeout(() => {
        timer = null;
        const paths = [...changed];
        changed = new Set();
        useWorkspaceStore.getState().refresh().catch((e) => log.warn('refresh failed', e));
        useEditorTabsStore.getState().syncWithDisk(paths).catch((e) => log.warn('tab sync failed', e));
      }, FS_REFRESH_DELAY_MS);
      emitFsChange(change);
    }).then(
      (stop) => {
        if (gone) stop().catch(() => {});
        else unlisten = stop;
      },
      (e) => log.warn('subscribe failed', e),
    );
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
      unlisten?.().catch((e) => log.warn('unsubscribe failed', e));
    };
  }, []);
}
