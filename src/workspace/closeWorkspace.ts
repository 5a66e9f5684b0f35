import { createLogger } from '../lib/logger';
import { useEditorTabsStore } from './useEditorTabsStore';
import { useWorkspaceStore } from './useWorkspaceStore';

const log = createLogger('workspace');

/**
 * What else belongs to an open folder (the preview's dev server, the inspector) is reset by
 * the feature that owns it; each registers its reset here and gets the function to remove it.
 */
const closers = new Set<() => unknown>();

export function onWorkspaceClose(reset: () => unknown): () => void {
  closers.add(reset);
  return () => closers.delete(reset);
}

/** Closes the open folder for the whole UI. Callers ask about unsaved edits first. */
export async function closeWorkspace(): Promise<void> {
  for (const reset of [...closers]) {
    try {
      await reset();
    } catch (e) {
      // One feature failing to let go must not keep the folder open.
      log.warn('close step failed', e);
    }
  }
  useEditorTabsStore.getState().closeAll();
  // Loaded on use: the registry imports every panel, this store among them.
  const { featureStores } = await import('../workbench/features');
  featureStores.chat?.getState().reset();
  useWorkspaceStore.getState().close();
}
