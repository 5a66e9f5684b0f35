import Editor, { type OnMount } from '@monaco-editor/react';
import { clsx } from 'clsx';
import type * as Monaco from 'monaco-editor';
import { useEffect, useRef, useState } from 'react';
import { collectSoon } from '../lib/collectSoon';
import { showToast } from '../ui/useToastStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the page-side subscription to the host's file change events
import { onFsChange } from '../workspace/fsEvents';
import { useEditorTabsStore, type EditorTab } from '../workspace/useEditorTabsStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { blameScopeClass, blameTouchedBy, forgetBlame } from './blameCache';
import { createBlameGutter, type BlameGutter } from './blameGutter';
import { editorServices } from './editorServices';
import { saveTab } from './saveTab';
import { editorLanguageFor, isLargeText } from './largeFile';
import { loadedMonaco, useMonacoReady } from './loadMonaco';
import { defineThemes, EDITOR_OPTIONS, useEditorTheme } from './themes';
import { useBlameStore } from './useBlameStore';
import { useEditorFocusStore } from './useEditorFocusStore';

/** Blame follows the saved file: a save, a reload or a change on disk refreshes it after this pause. */
export const BLAME_REFRESH_DELAY_MS = 400;

// Wrapping is laid out while the editor is still hidden inside its wrapper, where it costs seconds
// on a large file; the editor starts without it and turns it on once it is on screen.
const CREATE_OPTIONS = { ...EDITOR_OPTIONS, wordWrap: 'off' } as const;

function useSaveShortcut(path: string) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.key.toLowerCase() !== 's') return;
      e.preventDefault();
      void saveTab(path);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [path]);
}

function usePendingGoto(editor: Monaco.editor.IStandaloneCodeEditor | null, path: string) {
  const pending = useEditorTabsStore((s) => (s.pendingGoto?.path === path ? s.pendingGoto : null));
  useEffect(() => {
    if (!editor || !pending) return;
    const range = editor.getVisibleRanges();
    const visible = range.some((r) => pending.line >= r.startLineNumber && pending.line <= r.endLineNumber);
    if (!visible) editor.revealLineInCenter(pending.line);
    editor.setPosition({ lineNumber: pending.line, column: pending.column });
    editor.focus();
    useEditorTabsStore.getState().clearPendingGoto();
  }, [editor, pending]);
}

/** Takes the keyboard when a focus request names this tab, once the editor shows it. */
function useFocusRequest(editor: Monaco.editor.IStandaloneCodeEditor | null, path: string) {
  const wanted = useEditorFocusStore((s) => s.path === path);
  useEffect(() => {
    if (!editor || !wanted) return;
    editor.focus();
    useEditorFocusStore.getState().clear();
  }, [editor, wanted]);
}

export function useBlame(
  editor: Monaco.editor.IStandaloneCodeEditor | null,
  monaco: typeof Monaco | null,
  tab: EditorTab,
) {
  const on = useBlameStore((s) => s.isEnabled(tab.path));
  const root = useWorkspaceStore((s) => s.root);
  const gutter = useRef<BlameGutter | null>(null);
  const baseline = useRef(tab.baseline);
  baseline.current = tab.baseline;

  const language = editorLanguageFor(tab);
  useEffect(() => {
    if (!editor || !monaco) return;
    const g = createBlameGutter(editor, monaco, tab.path, language);
    gutter.current = g;
    return () => {
      g.dispose();
      gutter.current = null;
    };
  }, [editor, monaco, tab.path, language]);

  // The one editor serves every tab, so a switch brings a new gutter that must be shown even
  // when the tab it replaces had blame on and the same saved text.
  const shown = useRef(tab.baseline);
  useEffect(() => {
    const g = gutter.current;
    if (!g) return;
    shown.current = baseline.current;
    if (on) void g.show(baseline.current);
    else g.hide();
  }, [on, editor, monaco, tab.path, language]);

  // Each change of the saved text (a save, a reload) blames again; typing alone never asks the host.
  useEffect(() => {
    if (shown.current === tab.baseline) return;
    shown.current = tab.baseline;
    if (!on) return;
    const timer = setTimeout(() => void gutter.current?.show(tab.baseline), BLAME_REFRESH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [tab.baseline, on]);

  // A commit or a change made outside leaves the text as it was, so the cached answer is dropped.
  useEffect(() => {
    if (!on || !editor) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = onFsChange((change) => {
      if (!blameTouchedBy(change, tab.path, root)) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        forgetBlame(tab.path);
        void gutter.current?.show(baseline.current);
      }, BLAME_REFRESH_DELAY_MS);
    });
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }, [on, editor, tab.path, root]);

  return on;
}

export function BlameButton({ path }: { path: string }) {
  const on = useBlameStore((s) => s.isEnabled(path));
  return (
    <button
      type="button"
      aria-pressed={on}
      title={on ? 'Hide git blame' : 'Show git blame (per-line authorship)'}
      onClick={() => {
        if (useBlameStore.getState().toggle(path)) {
          showToast({
            tone: 'info',
            title: 'Git blame on',
            body: 'Authors and ages appear in the left margin. Hover for the full commit.',
            ttl_ms: 3000,
          });
        }
      }}
      className={clsx(
        'absolute bottom-3 right-4 z-10 rounded border px-2 py-0.5 text-xs transition-colors',
        on ? 'border-accent bg-accent/15 text-accent' : 'border-edge bg-bg-1 text-ink-2 opacity-60 hover:opacity-100',
      )}
    >
      Blame
    </button>
  );
}

/**
 * Text that reaches the tab from outside the editor (a reload, a change on disk) goes into the
 * model as one edit, so the cursor, selection and scroll stay where they were (as far as the new
 * text still has those lines) and an undo brings the old text back.
 */
function useContentFromStore(
  editor: Monaco.editor.IStandaloneCodeEditor | null,
  monaco: typeof Monaco | null,
  tab: EditorTab,
) {
  useEffect(() => {
    if (!editor || !monaco) return;
    const model = editor.getModel();
    if (!model || model !== monaco.editor.getModel(monaco.Uri.parse(tab.path)) || model.getValue() === tab.content)
      return;
    const view = editor.saveViewState();
    editor.executeEdits('reload', [{ range: model.getFullModelRange(), text: tab.content }]);
    editor.pushUndoStop();
    if (view) editor.restoreViewState(view);
  }, [editor, monaco, tab.path, tab.content]);
}

/**
 * Models outlive tab switches (they hold the undo history); a closed tab's model goes with it, and
 * the last tab's with the editor itself. That editor is looked up under `box` rather than taken
 * from onMount, which the wrapper calls an update after it made the editor and its model: a tab
 * closed in between would drop a large model unhinted.
 */
function useModelsOfClosedTabs(
  monaco: typeof Monaco | null,
  editor: Monaco.editor.IStandaloneCodeEditor | null,
  box: { readonly current: HTMLElement | null },
) {
  const open = useEditorTabsStore((s) => s.tabs.map((t) => t.path).join('\n'));
  const seen = useRef(new Set<string>());
  const active = useEditorTabsStore((s) => s.activePath);
  if (active) seen.current.add(active);
  useEffect(() => {
    if (!monaco || !editor) return;
    const paths = new Set(open.split('\n'));
    let large = false;
    for (const path of [...seen.current]) {
      if (paths.has(path)) continue;
      seen.current.delete(path);
      const model = monaco.editor.getModel(monaco.Uri.parse(path));
      if (!model || model === editor.getModel()) continue;
      large ||= isLarge(model);
      model.dispose();
    }
    if (large) collectSoon();
  }, [monaco, editor, open]);
  useEffect(() => {
    const root = box.current;
    return () => {
      // Runs before the wrapper's own cleanup disposes the editor, so its model is still there.
      const shown = loadedMonaco()
        ?.editor.getEditors()
        .find((e) => root?.contains(e.getContainerDomNode()));
      if (isLarge(shown?.getModel())) collectSoon();
    };
  }, [box]);
}

// A large file's model and its lines are hundreds of thousands of objects: without a hint the
// engine keeps them after they are dropped until the page next allocates enough, minutes later
// on an idle page.
const isLarge = (model: Monaco.editor.ITextModel | null | undefined) => !!model && isLargeText(model.getValueLength());

export function CodeEditor({ tab }: { tab: EditorTab }) {
  const ready = useMonacoReady();
  if (!ready) return <EditorLoading />;
  return <MountedEditor tab={tab} />;
}

function EditorLoading() {
  return <div className="p-4 text-xs text-ink-2">Loading editor…</div>;
}

function MountedEditor({ tab }: { tab: EditorTab }) {
  const theme = useEditorTheme();
  const [editor, setEditor] = useState<Monaco.editor.IStandaloneCodeEditor | null>(null);
  const [monaco, setMonaco] = useState<typeof Monaco | null>(null);
  // The one editor serves every tab; its listeners read the tab shown now.
  const path = useRef(tab.path);
  path.current = tab.path;

  useSaveShortcut(tab.path);
  usePendingGoto(editor, tab.path);
  useFocusRequest(editor, tab.path);
  useBlame(editor, monaco, tab);
  useContentFromStore(editor, monaco, tab);
  const box = useRef<HTMLDivElement>(null);
  useModelsOfClosedTabs(monaco, editor, box);

  useEffect(() => {
    monaco?.editor.setTheme(theme);
  }, [monaco, theme]);

  // A tab switched while the editor was still being created is missed by the wrapper, which
  // would leave the previous file on screen under the new tab.
  useEffect(() => {
    if (!editor || !monaco) return;
    const uri = monaco.Uri.parse(tab.path);
    if (editor.getModel()?.uri.toString() === uri.toString()) return;
    const model = monaco.editor.getModel(uri) ?? monaco.editor.createModel(tab.content, editorLanguageFor(tab), uri);
    editor.setModel(model);
  }, [editor, monaco, tab]);

  // Runs after the wrapper has applied its creation options, once the first lines are shown.
  useEffect(() => {
    if (!editor) return;
    const timer = setTimeout(() => editor.updateOptions({ wordWrap: EDITOR_OPTIONS.wordWrap }), 0);
    return () => clearTimeout(timer);
  }, [editor]);

  const onMount: OnMount = (ed, m) => {
    const disposables: Monaco.IDisposable[] = [];
    const register = editorServices.registerInlineCompletions;
    if (register) {
      try {
        disposables.push(register(m));
      } catch (e) {
        console.error('[completion] provider registration failed', e);
      }
    }
    defineThemes(m);
    m.editor.setTheme(theme);
    const tabs = useEditorTabsStore.getState();
    const reportCursor = () => {
      const p = ed.getPosition();
      if (p) useEditorTabsStore.getState().setCursor({ line: p.lineNumber, column: p.column });
    };
    disposables.push(ed.onDidChangeCursorPosition(reportCursor));
    // A tab switch swaps the model under the one editor without moving its cursor.
    disposables.push(ed.onDidChangeModel(reportCursor));
    reportCursor();
    disposables.push(
      ed.onDidChangeCursorSelection(() => {
        const sel = ed.getSelection();
        const model = ed.getModel();
        if (!sel || !model || sel.isEmpty()) {
          useEditorTabsStore.getState().setSelection(null);
          return;
        }
        useEditorTabsStore.getState().setSelection({
          path: path.current,
          text: model.getValueInRange(sel),
          startLine: sel.startLineNumber,
          endLine: sel.endLineNumber,
        });
      }),
    );
    ed.onDidDispose(() => {
      disposables.forEach((d) => d.dispose());
      tabs.setCursor(null);
      tabs.setSelection(null);
    });
    setMonaco(m);
    setEditor(ed);
  };

  return (
    <div
      ref={box}
      className={clsx('relative h-full w-full', blameScopeClass(tab.path))}
      data-testid="code-editor"
      data-path={tab.path}
    >
      <Editor
        path={tab.path}
        language={editorLanguageFor(tab)}
        defaultValue={tab.content}
        theme={theme}
        options={CREATE_OPTIONS}
        beforeMount={defineThemes}
        onMount={onMount}
        onChange={(text) => useEditorTabsStore.getState().updateContent(tab.path, text ?? '')}
        loading={<EditorLoading />}
      />
      <BlameButton path={tab.path} />
    </div>
  );
}
