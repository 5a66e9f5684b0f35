import { useEffect } from 'react';
import { insideHost, listenHostEvent } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { emitFsChange } from './fsEvents';
import { useWorkspaceStore } from './useWorkspaceStore';

const log = createLogger('fs-watcher');

export const FS_REFRESH_DELAY_MS = 150;

/** One tree refresh 150 ms after the last of a burst of file events. */
export function useFsWatcher(): void {
  useEffect(() => {
    if (!insideHost) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    listenHostEvent('fs:change', (change) => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        useWorkspaceStore.getState().refresh().catch((e) => log.warn('refresh failed', e));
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
