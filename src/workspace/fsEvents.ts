import type { FsChange } from '../lib/hostCommands';

// The one "fs:change" subscription (useFsWatcher) passes every event on to these listeners, so
// features that follow single files do not subscribe to the host again.
const listeners = new Set<(change: FsChange) => void>();

export function onFsChange(listener: (change: FsChange) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function emitFsChange(change: FsChange): void {
  for (const listener of [...listeners]) listener(change);
}
