// Keyboard conventions shared by every window-level shortcut.

/** macOS keeps Command for shortcuts; every other platform uses Control. */
export function isMacPlatform(nav: Pick<Navigator, 'platform' | 'userAgent'> = navigator): boolean {
  return /mac/i.test(nav.platform || '') || /Mac OS X|Macintosh/.test(nav.userAgent || '');
}

/** The label of a Command-key shortcut as this platform writes it: "⌘K" or "Ctrl+K". */
export function shortcutLabel(key: string, mac: boolean = isMacPlatform()): string {
  return mac ? `⌘${key}` : `Ctrl+${key}`;
}

/** The label of a Shift shortcut as this platform writes it: "⇧↩" or "Shift+Enter". */
export function shiftShortcutLabel(key: string, mac: boolean = isMacPlatform()): string {
  return mac ? `⇧${key}` : `Shift+${key === '↩' ? 'Enter' : key}`;
}

/** Command or Control held: both count, so a synthetic Command event works on every platform. */
export function hasCommandKey(e: Pick<KeyboardEvent, 'metaKey' | 'ctrlKey'>): boolean {
  return e.metaKey || e.ctrlKey;
}

/** The integrated terminal keeps its own keys, so window shortcuts step aside inside it. */
export function insideTerminal(e: Event): boolean {
  const target = e.target;
  return target instanceof Element && target.closest('.xterm') !== null;
}

/** The modifier flags of a synthetic Command-key press on this platform. */
export function commandModifier(mac: boolean = isMacPlatform()): { metaKey: boolean; ctrlKey: boolean } {
  return mac ? { metaKey: true, ctrlKey: false } : { metaKey: false, ctrlKey: true };
}
