import { describe, expect, it } from 'vitest';
import { commandModifier, hasCommandKey, insideTerminal, isMacPlatform, shortcutLabel } from './keys';

describe('isMacPlatform', () => {
  it.each([
    ['MacIntel', '', true],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', false],
    ['', '', false],
  ])('platform %j, agent %j → %s', (platform, userAgent, mac) => {
    expect(isMacPlatform({ platform, userAgent })).toBe(mac);
  });
});

describe('shortcutLabel', () => {
  it.each([
    ['K', true, '⌘K'],
    ['K', false, 'Ctrl+K'],
    ['B', false, 'Ctrl+B'],
    [',', true, '⌘,'],
  ])('%s on mac=%s is %s', (key, mac, label) => {
    expect(shortcutLabel(key, mac)).toBe(label);
  });
});

describe('hasCommandKey', () => {
  it.each([
    [{ metaKey: true, ctrlKey: false }, true],
    [{ metaKey: false, ctrlKey: true }, true],
    [{ metaKey: false, ctrlKey: false }, false],
  ])('%j → %s', (mods, held) => {
    expect(hasCommandKey(mods)).toBe(held);
  });

  it('accepts the synthetic press of either platform', () => {
    expect(hasCommandKey(commandModifier(true))).toBe(true);
    expect(hasCommandKey(commandModifier(false))).toBe(true);
    expect(commandModifier(false)).toStrictEqual({ metaKey: false, ctrlKey: true });
  });
});

describe('insideTerminal', () => {
  it('is true for a target within an .xterm element and false elsewhere', () => {
    document.body.innerHTML = '<div class="xterm"><textarea id="in"></textarea></div><input id="out" />';
    const fire = (id: string) => {
      const ev = new KeyboardEvent('keydown', { bubbles: true });
      let seen = false;
      window.addEventListener('keydown', (e) => (seen = insideTerminal(e)), { once: true });
      document.getElementById(id)!.dispatchEvent(ev);
      return seen;
    };
    expect(fire('in')).toBe(true);
    expect(fire('out')).toBe(false);
    const bare = new KeyboardEvent('keydown');
    expect(insideTerminal(bare)).toBe(false);
  });
});
