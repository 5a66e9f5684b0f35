// Under WebDriver automation (the end-to-end tests) the stores are reachable from the page, so a
// test can open a folder that the native folder picker would otherwise have to choose.
import { usePaletteStore } from '../quickOpen/usePaletteStore';
import { useEditorTabsStore } from './useEditorTabsStore';
import { useWorkspaceStore } from './useWorkspaceStore';

declare global {
  interface Window {
    __velmarAutomation?: {
      workspace: typeof useWorkspaceStore;
      editorTabs: typeof useEditorTabsStore;
      palette: typeof usePaletteStore;
    };
  }
}

export function exposeForAutomation(nav: Pick<Navigator, 'webdriver'> = navigator, target: Window = window): boolean {
  if (!nav.webdriver) return false;
  target.__velmarAutomation = { workspace: useWorkspaceStore, editorTabs: useEditorTabsStore, palette: usePaletteStore };
  return true;
}
