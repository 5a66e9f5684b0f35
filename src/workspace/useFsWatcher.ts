import { useEffect } from 'react';
import { insideHost, listenHostEvent, type FsWatchPartial } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { showToast } from '../ui/useToastStore';
import { emitFsChange } from './fsEvents';
import { useEditorTabsStore } from './useEditorTabsStore';
import { useWorkspaceStore } from './useWorkspaceStore';

const log = createLogger('fs-watcher');

export const FS_REFRESH_DELAY_MS = 150;

// Roots whose partial watching the user was told of, for the life of the page: reopening the
// folder starts a new watcher that hits the same limit.
const toldPartial = new Set<string>();

function notePartialWatch({ path, watched }: FsWatchPartial): void {
  if (toldPartial.has(path)) return;
  toldPartial.add(path);
  log.warn('watching is partial', { path, watched });
  showToast({
    tone: 'warn',
    title: 'Some folders are not watched',
    body:
      `The system's file-watch limit is nearly used up, so only ${watched} folders of ${path} are watched. ` +
      'Changes made outside the IDE in the others appear after a refresh.',
    ttl_ms: 0,
  });
}

/**
 * One tree refresh 150 ms after the last of a burst of file events; at the same moment the open
 * tabs under the changed paths follow what is now on disk. A notice when watching is partial.
 */
export function useFsWatcher(): void {
  useEffect(() => {
    if (!insideHost) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unlisten: Array<() => Promise<void>> = [];
    let gone = false;
    let changed = new Set<string>();
    const keep = (stop: () => Promise<void>) => {
      if (gone) stop().catch(() => {});
      else unlisten.push(stop);
    };
    const failed = (e: unknown) => log.warn('subscribe failed', e);
    listenHostEvent('fs:change', (change) => {
      if (timer) clearTimeout(timer);
      changed.add(change.path);
      timer = setTimeout(() => {
        timer = null;
        const paths = [...changed];
        changed = new Set();
        useWorkspaceStore
          .getState()
          .refresh()
          .catch((e) => log.warn('refresh failed', e));
        useEditorTabsStore
          .getState()
          .syncWithDisk(paths)
          .catch((e) => log.warn('tab sync failed', e));
      }, FS_REFRESH_DELAY_MS);
      emitFsChange(change);
    }).then(keep, failed);
    listenHostEvent('fs:watch_partial', notePartialWatch).then(keep, failed);
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
      for (const stop of unlisten) stop().catch((e) => log.warn('unsubscribe failed', e));
    };
  }, []);
}
