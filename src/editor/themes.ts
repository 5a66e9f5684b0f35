// One definition of the two themes for the code editor and the diff viewer alike: Monaco's themes
// are global by name, so a second, smaller definition would strip the other's colours.
import type * as Monaco from 'monaco-editor';
import { useEffect, useState } from 'react';
import { useSettingsStore } from '../settings/useSettingsStore';

export const DARK_THEME = 'velmar-dark';
export const LIGHT_THEME = 'velmar-light';

const DARK: Monaco.editor.IStandaloneThemeData = {
  base: 'vs-dark',
  inherit: true,
  rules: [],
  colors: {
    'editor.background': '#1B1B1B',
    'editor.foreground': '#E6E6E6',
    'editorLineNumber.foreground': '#8C8C8C',
    'editorLineNumber.activeForeground': '#B8B8B8',
    'editorCursor.foreground': '#1473E6',
    'editor.selectionBackground': '#1473E640',
    'editor.lineHighlightBackground': '#262626',
    'editorIndentGuide.background': '#434343',
    'scrollbarSlider.background': '#51515166',
    'scrollbarSlider.hoverBackground': '#515151AA',
    'scrollbarSlider.activeBackground': '#8C8C8CCC',
    'diffEditor.insertedTextBackground': '#27AE6033',
    'diffEditor.removedTextBackground': '#E74C3C33',
    'diffEditor.insertedLineBackground': '#27AE601A',
    'diffEditor.removedLineBackground': '#E74C3C1A',
  },
};

const LIGHT: Monaco.editor.IStandaloneThemeData = {
  base: 'vs',
  inherit: true,
  rules: [],
  colors: {
    'editor.background': '#FFFFFF',
    'editor.foreground': '#1E1E1E',
    'editorLineNumber.foreground': '#888888',
    'editorLineNumber.activeForeground': '#555555',
    'editorCursor.foreground': '#1473E6',
    'editor.selectionBackground': '#ADD6FF',
    'editor.lineHighlightBackground': '#F3F3F3',
    'editorIndentGuide.background': '#E8E8E8',
    'scrollbarSlider.background': '#E0D9CE99',
    'scrollbarSlider.hoverBackground': '#D5CCBCCC',
    'scrollbarSlider.activeBackground': '#94867499',
    'diffEditor.insertedTextBackground': '#27AE6033',
    'diffEditor.removedTextBackground': '#C0392B33',
    'diffEditor.insertedLineBackground': '#27AE601A',
    'diffEditor.removedLineBackground': '#C0392B1A',
  },
};

export function defineThemes(monaco: typeof Monaco): void {
  monaco.editor.defineTheme(DARK_THEME, DARK);
  monaco.editor.defineTheme(LIGHT_THEME, LIGHT);
}

export function editorThemeFor(preference: string, systemDark: boolean): string {
  return preference === 'dark' || (preference === 'system' && systemDark) ? DARK_THEME : LIGHT_THEME;
}

export const THEME_DATA: Readonly<Record<string, Monaco.editor.IStandaloneThemeData>> = {
  [DARK_THEME]: DARK,
  [LIGHT_THEME]: LIGHT,
};

function useSystemDark(): boolean {
  // One query list for the component's life: a fresh one per render would move the listener on
  // every render, and a change that lands on the list just left is never seen.
  const [query] = useState(() =>
    typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null,
  );
  const [dark, setDark] = useState(() => query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const onChange = (e: MediaQueryListEvent) => setDark(e.matches);
    query.addEventListener('change', onChange);
    // The scheme may have changed between the first render and this subscription.
    setDark(query.matches);
    return () => query.removeEventListener('change', onChange);
  }, [query]);
  return dark;
}

/** The theme name that the settings' theme and the system's scheme call for. */
export function useEditorTheme(): string {
  const preference = useSettingsStore((s) => s.theme);
  return editorThemeFor(preference, useSystemDark());
}

export const EDITOR_OPTIONS: Monaco.editor.IStandaloneEditorConstructionOptions = {
  fontFamily: 'JetBrains Mono, SF Mono, Menlo, monospace',
  fontSize: 13,
  minimap: { enabled: false },
  smoothScrolling: true,
  cursorBlinking: 'smooth',
  renderLineHighlight: 'all',
  scrollBeyondLastLine: false,
  wordWrap: 'on',
  tabSize: 2,
  automaticLayout: true,
  bracketPairColorization: { enabled: true },
  guides: { bracketPairs: true, indentation: true },
  inlineSuggest: { enabled: true },
  scrollbar: { verticalScrollbarSize: 10, horizontalScrollbarSize: 10, useShadows: false },
  stickyScroll: { enabled: false },
};
