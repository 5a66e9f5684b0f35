// Control (or Command) with K opens the Composer on the editor's selection or file.
import { useEffect } from 'react';
import { hasCommandKey, insideTerminal } from '../ui/keys';
import { showToast } from '../ui/useToastStore';
import { useEditorTabsStore } from '../workspace/useEditorTabsStore';
import { useComposerStore, type ComposerScope } from './useComposerStore';

export const LARGE_FILE_LINES = 500;

/** The selection when it belongs to the active tab, else that tab's whole file; none without a tab. */
export function composerScopeFromEditor(): ComposerScope | null {
  const { tabs, activePath, selection } = useEditorTabsStore.getState();
  const tab = tabs.find((t) => t.path === activePath);
  if (!tab) return null;
  if (selection && selection.path === tab.path) {
    return {
      kind: 'selection',
      path: tab.path,
      text: selection.text,
      startLine: selection.startLine,
      endLine: selection.endLine,
    };
  }
  return { kind: 'file', path: tab.path, lineCount: tab.content.split('\n').length };
}

export function isComposerKey(e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>): boolean {
  return hasCommandKey(e) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'k';
}

export function useComposerShortcut(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // The terminal's shell keeps Control+K (readline's kill to end of line).
      if (!isComposerKey(e) || insideTerminal(e) || useComposerStore.getState().status !== 'closed') return;
      e.preventDefault();
      // The code editor starts a two-key chord on Control+K and would swallow the next key.
      e.stopPropagation();
      const scope = composerScopeFromEditor();
      if (!scope) {
        showToast({
          tone: 'info',
          title: 'Open a file first',
          body: 'Composer needs a file or selection to plan against.',
        });
        return;
      }
      if (scope.kind === 'file' && scope.lineCount > LARGE_FILE_LINES) {
        showToast({
          tone: 'info',
          title: `Large file (${scope.lineCount} lines)`,
          body: 'Composer will plan against the whole file. Select a range to scope it down.',
        });
      }
      useComposerStore.getState().open(scope);
    };
    // Taken on the way down, before the code editor's own key handling sees it.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}
