// Command/Ctrl+O, which the wizard's last step and its shortcut card name, opens the explorer's
// folder picker.
import { useSettingsStore } from '../settings/useSettingsStore';
import { hasCommandKey, insideTerminal } from '../ui/keys';

export function isOpenFolderKey(
  e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>,
): boolean {
  return hasCommandKey(e) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'o';
}

/** Listens on `target`; answers a function that stops listening. */
export function installOpenFolderShortcut(
  openFolder: () => unknown,
  target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window,
): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!isOpenFolderKey(e) || insideTerminal(e)) return;
    e.preventDefault();
    // The wizard covers the window until its last button; a picker behind it would be lost.
    const s = useSettingsStore.getState();
    if (s.hydrated && !s.onboardingComplete) return;
    void openFolder();
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
