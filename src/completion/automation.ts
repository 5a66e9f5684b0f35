// Under WebDriver automation (the end-to-end tests) the switch, the budget and the completion
// client are reachable from the page, so a test can point the client at a loopback fake vendor.
import { configureCompletion } from './completionClient';
import { useAutocompleteStore } from './useAutocompleteStore';

declare global {
  interface Window {
    __velmarCompletion?: { store: typeof useAutocompleteStore; configure: typeof configureCompletion };
  }
}

export function exposeCompletionForAutomation(
  nav: Pick<Navigator, 'webdriver'> = navigator,
  target: Window = window,
): boolean {
  if (!nav.webdriver) return false;
  target.__velmarCompletion = { store: useAutocompleteStore, configure: configureCompletion };
  return true;
}
