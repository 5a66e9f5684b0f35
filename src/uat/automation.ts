// Under WebDriver automation (the end-to-end tests) the runner is reachable from the page, so a
// test can play a story of its own choosing in the real window.
import { runUatStory } from './runUatStory';
import { buildSmokeStory } from './uatStories';

declare global {
  interface Window {
    __velmarUat?: { runUatStory: typeof runUatStory; buildSmokeStory: typeof buildSmokeStory };
  }
}

export function exposeUatForAutomation(
  nav: Pick<Navigator, 'webdriver'> = navigator,
  target: Window = window,
): boolean {
  if (!nav.webdriver) return false;
  target.__velmarUat = { runUatStory, buildSmokeStory };
  return true;
}
