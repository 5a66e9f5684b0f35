import { useEffect } from 'react';
// eslint-disable-next-line import-x/no-restricted-paths -- the seam to the open editors that the search and rename flows share
import { currentRoot, editorTabs } from '../search/editorAccess';
import { hasCommandKey, insideTerminal } from '../ui/keys';
import { prefillFrom } from './renameRules';
import { useRenameStore } from './useRenameStore';

/** The rename prefill from the editor's selection, else the word at its cursor. */
export function renamePrefill(): string {
  try {
    const tabs = editorTabs();
    if (!tabs) return '';
    const active = tabs.tabs.find((t) => t.path === tabs.activePath);
    return prefillFrom({ selection: tabs.selection, cursor: tabs.cursor, activeText: active?.content ?? null });
  } catch {
    return '';
  }
}

export function isRenameShortcut(e: KeyboardEvent): boolean {
  return hasCommandKey(e) && e.shiftKey && !e.altKey && e.key.toLowerCase() === 'r';
}

/** Command/Control+Shift+R on the window opens symbol rename while a folder is open. */
export function useRenameShortcut(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isRenameShortcut(e) || insideTerminal(e) || !currentRoot()) return;
      e.preventDefault();
      e.stopPropagation();
      const store = useRenameStore.getState();
      if (!store.open) store.openRename(renamePrefill());
    };
    // Taken on the way down: the code editor binds these keys to its own refactor menu and stops
    // them there, so a listener on the way up never hears them from the editor, the one place
    // the shortcut is meant for.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}
