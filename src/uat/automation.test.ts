import { describe, expect, it } from 'vitest';
import { exposeUatForAutomation } from './automation';

describe('exposeUatForAutomation', () => {
  it.each([
    [true, true],
    [false, false],
  ])('webdriver %s exposes the runner: %s', (webdriver, exposed) => {
    const target = {} as Window;
    expect(exposeUatForAutomation({ webdriver }, target)).toBe(exposed);
    expect(typeof target.__velmarUat?.runUatStory === 'function').toBe(exposed);
  });
});
