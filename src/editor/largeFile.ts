import type { EditorTab } from '../workspace/useEditorTabsStore';

/**
 * Above this many characters on disk a file opens as plain text: the language service would hold
 * several copies of it (hundreds of megabytes for a few megabytes of source) and its highlighting
 * would keep the page busy, as in other editors that open large files without their language
 * features.
 */
export const LARGE_FILE_CHARS = 1 << 20;

export const isLargeText = (chars: number): boolean => chars > LARGE_FILE_CHARS;

/** The language the editor gives a tab's text. */
export function editorLanguageFor(tab: Pick<EditorTab, 'language' | 'baseline'>): string {
  return isLargeText(tab.baseline.length) ? 'plaintext' : tab.language;
}
