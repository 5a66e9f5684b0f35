import { useEffect } from 'react';

export const DARK_QUERY = '(prefers-color-scheme: dark)';

export function applyTheme(theme: string, root: HTMLElement, prefersDark: boolean): void {
  root.classList.toggle('dark', theme === 'dark' || (theme === 'system' && prefersDark));
  root.dataset.theme = theme;
}

/** Keeps the page root's theme class in step with the setting and, for "system", the OS. */
export function useTheme(theme: string): void {
  useEffect(() => {
    const media = window.matchMedia?.(DARK_QUERY);
    const apply = () => applyTheme(theme, document.documentElement, media?.matches ?? false);
    apply();
    media?.addEventListener('change', apply);
    return () => media?.removeEventListener('change', apply);
  }, [theme]);
}
