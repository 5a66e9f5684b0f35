import { useEffect, useRef } from 'react';
import type { FsChange } from '../lib/hostCommands';
import { onFsChange } from './fsEvents';
import { useWorkspaceStore } from './useWorkspaceStore';

/** How long a view waits after the last file event of a burst before it looks again. */
export const FOLLOW_QUIET_MS = 300;

/**
 * Calls `onChange` `quietMs` after the last workspace file event of a burst, for as long as the
 * calling component is mounted; `relevant` picks the events that matter to it.
 */
export function useWorkspaceEvents(
  onChange: () => void,
  quietMs = FOLLOW_QUIET_MS,
  relevant?: (change: FsChange) => boolean,
): void {
  const latest = useRef({ onChange, relevant });
  latest.current = { onChange, relevant };
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const off = onFsChange((change) => {
      if (latest.current.relevant && !latest.current.relevant(change)) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        latest.current.onChange();
      }, quietMs);
    });
    return () => {
      off();
      if (timer) clearTimeout(timer);
    };
  }, [quietMs]);
}

/**
 * What a view shows is the state of now: `refresh` runs when the view is shown, when another
 * folder opens, and after each burst of file events while it is shown (changes made in a
 * terminal or another program included, which the watcher reports).
 */
export function useFollowWorkspace(
  refresh: () => void,
  quietMs = FOLLOW_QUIET_MS,
  relevant?: (change: FsChange) => boolean,
): void {
  const root = useWorkspaceStore((s) => s.root);
  const latest = useRef(refresh);
  latest.current = refresh;
  useEffect(() => {
    if (root) latest.current();
  }, [root]);
  useWorkspaceEvents(
    () => {
      if (useWorkspaceStore.getState().root) latest.current();
    },
    quietMs,
    relevant,
  );
}
