// Under WebDriver automation the end-to-end tests reach the Architect's stores from the page, to
// arrange a document and read what the canvases wrote.
import { architectServices } from './architectServices';
import { useArchitectPanelStore } from './useArchitectPanelStore';
import { useArchitectStore } from './useArchitectStore';

declare global {
  interface Window {
    __velmarArchitect?: {
      store: typeof useArchitectStore;
      panel: typeof useArchitectPanelStore;
      services: typeof architectServices;
    };
  }
}

export function exposeArchitectForAutomation(
  nav: Pick<Navigator, 'webdriver'> = navigator,
  target: Window = window,
): boolean {
  if (!nav.webdriver) return false;
  target.__velmarArchitect = { store: useArchitectStore, panel: useArchitectPanelStore, services: architectServices };
  return true;
}
