// Under WebDriver automation (the end-to-end tests) the stores are reachable from the page, so a
// test can open a folder that the native folder picker would otherwise have to choose, and run the
// workspace search on a generated tree to compare it with another tool, or point a provider
// adapter at a loopback fake server.
import type * as Monaco from 'monaco-editor';
import { providerRegistry } from '../ai/providerRegistry';
import { setStreamStallMs } from '../ai/streamWatch';
// eslint-disable-next-line import-x/no-restricted-paths -- the tests check which editor models outlive their tabs
import { loadMonaco } from '../editor/loadMonaco';
// eslint-disable-next-line import-x/no-restricted-paths -- the tests compare quick open's own file walk with rg's
import { walkWorkspace } from '../quickOpen/fileSearch';
import { usePaletteStore } from '../quickOpen/usePaletteStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the workspace text walk is the search feature's engine, which other features drive
import { replaceInFiles, searchWorkspaceText } from '../search/textSearch';
import { useSettingsStore } from '../settings/useSettingsStore';
import { useEditorTabsStore } from './useEditorTabsStore';
import { useWorkspaceStore } from './useWorkspaceStore';

declare global {
  interface Window {
    __velmarAutomation?: {
      workspace: typeof useWorkspaceStore;
      editorTabs: typeof useEditorTabsStore;
      palette: typeof usePaletteStore;
      search: { searchWorkspaceText: typeof searchWorkspaceText; replaceInFiles: typeof replaceInFiles };
      /** Quick open's index, as the palette builds it when it opens. */
      quickOpen: { walkWorkspace: typeof walkWorkspace };
      providers: typeof providerRegistry;
      settings: typeof useSettingsStore;
      /** A shorter stall limit for provider streams, so a test need not wait two minutes. */
      setStreamStallMs: typeof setStreamStallMs;
      /** The URIs of the editor's live models (loads the editor's code if nothing has yet). */
      editorModels: () => Promise<string[]>;
    };
  }
}

export function exposeForAutomation(nav: Pick<Navigator, 'webdriver'> = navigator, target: Window = window): boolean {
  if (!nav.webdriver) return false;
  target.__velmarAutomation = {
    workspace: useWorkspaceStore,
    editorTabs: useEditorTabsStore,
    palette: usePaletteStore,
    search: { searchWorkspaceText, replaceInFiles },
    quickOpen: { walkWorkspace },
    providers: providerRegistry,
    settings: useSettingsStore,
    setStreamStallMs,
    editorModels: async () => {
      const { monaco } = (await loadMonaco()) as { monaco: typeof Monaco };
      return monaco.editor.getModels().map((m) => m.uri.toString());
    },
  };
  return true;
}
