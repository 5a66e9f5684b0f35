import { describe, expect, it } from 'vitest';
import { TERMINAL_THEMES, terminalThemeFor } from './terminalTheme';

describe('terminalThemeFor', () => {
  it.each<[string, boolean, 'dark' | 'light']>([
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['anything', false, 'light'],
  ])('%s with system dark=%s', (pref, dark, want) => {
    expect(terminalThemeFor(pref, () => dark)).toBe(TERMINAL_THEMES[want]);
  });
});
