import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useSettingsStore } from '../settings/useSettingsStore';
import { installOpenFolderShortcut } from './openFolderShortcut';

const initial = useSettingsStore.getState();
let opens: number;
let stop: () => void;
beforeEach(() => {
  useSettingsStore.setState({ ...initial, hydrated: true, onboardingComplete: true }, true);
  opens = 0;
  stop = installOpenFolderShortcut(() => opens++);
});
afterEach(() => {
  stop();
  useSettingsStore.setState(initial, true);
  document.body.innerHTML = '';
});

const press = (init: KeyboardEventInit, target: EventTarget = window) => {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
};

describe('the open-folder shortcut', () => {
  it.each([
    ['Ctrl+O', { key: 'o', ctrlKey: true }, 1],
    ['Command+O', { key: 'o', metaKey: true }, 1],
    ['Ctrl+Shift+O (caps)', { key: 'O', ctrlKey: true, shiftKey: true }, 0],
    ['Ctrl+Alt+O', { key: 'o', ctrlKey: true, altKey: true }, 0],
    ['a plain o', { key: 'o' }, 0],
    ['Ctrl+P', { key: 'p', ctrlKey: true }, 0],
  ])('%s opens the picker %d times', (_name, init, expected) => {
    expect(press(init)).toBe(expected === 1);
    expect(opens).toBe(expected);
  });

  it('is left to the integrated terminal inside it', () => {
    const term = document.createElement('div');
    term.className = 'xterm';
    const inner = document.createElement('textarea');
    term.append(inner);
    document.body.append(term);
    expect(press({ key: 'o', ctrlKey: true }, inner)).toBe(false);
    expect(opens).toBe(0);
  });

  it('does nothing while the first-run wizard covers the window', () => {
    useSettingsStore.setState({ onboardingComplete: false });
    press({ key: 'o', ctrlKey: true });
    expect(opens).toBe(0);
  });

  it('stops once removed', () => {
    stop();
    press({ key: 'o', ctrlKey: true });
    expect(opens).toBe(0);
  });
});
