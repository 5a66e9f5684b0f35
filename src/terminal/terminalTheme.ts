export interface TerminalTheme {
  background: string;
  foreground: string;
  cursor: string;
  selectionBackground: string;
}

export const TERMINAL_THEMES: Readonly<Record<'dark' | 'light', TerminalTheme>> = {
  dark: { background: '#1B1B1B', foreground: '#E6E6E6', cursor: '#1473E6', selectionBackground: '#1473E640' },
  light: { background: '#FFFFFF', foreground: '#1E1E1E', cursor: '#1473E6', selectionBackground: '#ADD6FF' },
};

export const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)';

export function systemPrefersDark(): boolean {
  return (
    typeof window !== 'undefined' &&
    typeof window.matchMedia === 'function' &&
    window.matchMedia(DARK_SCHEME_QUERY).matches
  );
}

export function terminalThemeFor(preference: string, prefersDark: () => boolean = systemPrefersDark): TerminalTheme {
  if (preference === 'light') return TERMINAL_THEMES.light;
  if (preference === 'dark') return TERMINAL_THEMES.dark;
  return prefersDark() ? TERMINAL_THEMES.dark : TERMINAL_THEMES.light;
}
