import { describe, expect, it } from 'vitest';
import { exposeForAutomation } from './automation';

describe('exposeForAutomation', () => {
  it.each([
    [true, true],
    [false, false],
  ])('webdriver %s exposes the stores: %s', (webdriver, exposed) => {
    const target = {} as Window;
    expect(exposeForAutomation({ webdriver }, target)).toBe(exposed);
    expect(target.__velmarAutomation !== undefined).toBe(exposed);
    if (exposed) expect(typeof target.__velmarAutomation!.workspace.getState().openFolder).toBe('function');
  });
});
