import { DiffEditor } from '@monaco-editor/react';
import type * as Monaco from 'monaco-editor';
import { useEffect, useRef, useState } from 'react';
// eslint-disable-next-line import-x/no-restricted-paths -- the diff viewer waits for the same editor engine as the editor
import { useMonacoReady } from '../editor/loadMonaco';
// eslint-disable-next-line import-x/no-restricted-paths -- the diff viewer shows its text in the editor's themes
import { defineThemes, useEditorTheme } from '../editor/themes';
import { GitBranchIcon } from '../ui/Icon';
import { diffLanguageFor } from './diffLanguages';

export interface DiffViewerProps {
  path: string;
  oldText: string;
  newText: string;
  language?: string;
  height?: number;
}

export const DIFF_OPTIONS: Monaco.editor.IDiffEditorConstructionOptions = {
  readOnly: true,
  originalEditable: false,
  minimap: { enabled: false },
  scrollBeyondLastLine: false,
  fontSize: 12,
  fontFamily: 'JetBrains Mono, SF Mono, Menlo, monospace',
  lineNumbers: 'on',
  overviewRulerLanes: 0,
  renderOverviewRuler: false,
  renderIndicators: true,
  ignoreTrimWhitespace: false,
  guides: { indentation: false },
  automaticLayout: true,
  // Otherwise a narrow pane quietly shows inline while the toggle says side-by-side.
  useInlineViewWhenSpaceIsLimited: false,
};

/**
 * The line of the new side where the first change starts: a deletion sits after the line it
 * follows, and one at the very top has no such line.
 */
export function firstChangeLine(changes: readonly Monaco.editor.ILineChange[] | null): number | null {
  if (!changes?.length) return null;
  const first = changes.reduce((a, b) => (b.modifiedStartLineNumber < a.modifiedStartLineNumber ? b : a));
  return Math.max(1, first.modifiedStartLineNumber);
}

/** A read-only diff of one file: the old text as the original side, the new text as the modified side. */
export function DiffViewer({ path, oldText, newText, language, height = 320 }: DiffViewerProps) {
  const [sideBySide, setSideBySide] = useState(false);
  const theme = useEditorTheme();
  const ready = useMonacoReady();
  // Set for every new pair of texts; the first diff computed for them moves the view to its first change.
  const revealPending = useRef(true);
  useEffect(() => {
    revealPending.current = true;
  }, [oldText, newText]);

  const revealFirstChange = (editor: Monaco.editor.IStandaloneDiffEditor) => {
    if (!revealPending.current) return;
    const line = firstChangeLine(editor.getLineChanges());
    if (line === null) return;
    revealPending.current = false;
    const modified = editor.getModifiedEditor();
    modified.setPosition({ lineNumber: line, column: 1 });
    modified.revealLineInCenter(line);
  };

  return (
    <div className="overflow-hidden rounded border border-edge bg-bg-inset text-xs" data-testid="diff-viewer">
      <div className="flex items-center gap-2 border-b border-edge bg-bg-2 px-2 py-1">
        <span className="min-w-0 flex-1 truncate font-mono text-ink-1" title={path}>
          {path}
        </span>
        <button
          type="button"
          className="flex items-center gap-1 rounded px-1.5 py-0.5 text-ink-2 hover:bg-bg-3 hover:text-ink-0"
          title={sideBySide ? 'Switch to inline diff' : 'Switch to side-by-side'}
          onClick={() => setSideBySide((v) => !v)}
        >
          <GitBranchIcon size={12} />
          {sideBySide ? 'side-by-side' : 'inline'}
        </button>
      </div>
      {ready ? (
        <DiffEditor
          height={height}
          original={oldText}
          modified={newText}
          language={language ?? diffLanguageFor(path)}
          theme={theme}
          beforeMount={defineThemes}
          options={{ ...DIFF_OPTIONS, renderSideBySide: sideBySide }}
          onMount={(editor) => {
            // The diff is computed off the main thread: it may be ready already, or come later.
            editor.onDidUpdateDiff(() => revealFirstChange(editor));
            revealFirstChange(editor);
          }}
        />
      ) : (
        <div style={{ height }} />
      )}
    </div>
  );
}
