import { clsx } from 'clsx';
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { createLogger } from '../lib/logger';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { rankPaths, RESULT_LIMIT, walkWorkspace } from './fileSearch';
import { isPaletteKey } from './usePaletteShortcut';
import { usePaletteStore } from './usePaletteStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the one way to open a file for the user (tabs, large files, focus), shared by every feature that opens one
import { openFileForUser } from '../workspace/openFile';
import { useEditorFocusStore } from '../editor/useEditorFocusStore';

const log = createLogger('palette');

/** The file name and its folder, both relative to the workspace root. */
export function splitRelative(path: string, root: string | null): { name: string; folder: string } {
  const base = root ? root.replace(/\/+$/, '') : '';
  const rel = base && path.startsWith(`${base}/`) ? path.slice(base.length + 1) : path;
  const slash = rel.lastIndexOf('/');
  return slash < 0 ? { name: rel, folder: '' } : { name: rel.slice(slash + 1), folder: rel.slice(0, slash) };
}

function useFileIndex(open: boolean, root: string | null): string[] | null {
  const [index, setIndex] = useState<string[] | null>(null);
  useEffect(() => {
    if (!open) {
      setIndex(null);
      return;
    }
    if (!root) {
      setIndex([]);
      return;
    }
    let current = true;
    setIndex(null);
    const started = performance.now();
    walkWorkspace(root).then(
      (files) => {
        if (!current) return;
        log.info(`indexed ${files.length} files in ${Math.round(performance.now() - started)}ms`);
        setIndex(files);
      },
      (e) => {
        log.warn('walkWorkspace threw', e);
        if (current) setIndex([]);
      },
    );
    return () => {
      current = false;
    };
  }, [open, root]);
  return index;
}

export function QuickOpenPalette() {
  const open = usePaletteStore((s) => s.open);
  const root = useWorkspaceStore((s) => s.root);
  const index = useFileIndex(open, root);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const listEl = useRef<HTMLDivElement>(null);

  const results = useMemo(() => rankPaths(query, index ?? [], RESULT_LIMIT), [query, index]);

  useEffect(() => {
    if (open) input.current?.focus();
    else {
      setQuery('');
      setSelected(0);
    }
  }, [open]);

  useEffect(() => setSelected(0), [query]);
  useEffect(() => {
    if (selected > 0 && selected >= results.length) setSelected(Math.max(0, results.length - 1));
  }, [results.length, selected]);
  useEffect(() => {
    listEl.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  if (!open) return null;
  const close = () => usePaletteStore.getState().closePalette();
  const choose = (path: string | undefined) => {
    if (!path || !useWorkspaceStore.getState().root) return;
    // The input that holds the keyboard goes with the palette: the file's editor takes it.
    useEditorFocusStore.getState().request(path);
    void openFileForUser(path).then((opened) => {
      if (!opened && useEditorFocusStore.getState().path === path) useEditorFocusStore.getState().clear();
    });
    close();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      choose(results[selected]?.path);
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected((s) => Math.min(s + 1, Math.max(0, results.length - 1)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((s) => Math.max(s - 1, 0));
    } else if (isPaletteKey(e)) {
      e.preventDefault();
    }
  };

  let body: React.ReactNode;
  if (index === null) body = <div className="px-4 py-3 text-sm text-ink-2">Indexing workspace…</div>;
  else if (results.length === 0)
    body = (
      <div className="px-4 py-3 text-sm text-ink-2">{query ? 'No matching files.' : 'No files in this workspace.'}</div>
    );
  else
    body = results.map((r, i) => {
      const { name, folder } = splitRelative(r.path, root);
      return (
        <div
          key={r.path}
          role="option"
          aria-selected={i === selected}
          data-path={r.path}
          onMouseMove={() => i !== selected && setSelected(i)}
          onClick={() => {
            setSelected(i);
            choose(r.path);
          }}
          className={clsx(
            'flex cursor-pointer items-baseline gap-2 px-4 py-1.5',
            i === selected ? 'bg-accent/20' : 'hover:bg-bg-2',
          )}
        >
          <span className="truncate text-sm text-ink-0">{name}</span>
          {folder && <span className="truncate text-xs text-ink-2">{folder}</span>}
        </div>
      );
    });

  const total = index?.length ?? 0;
  return createPortal(
    <div
      data-testid="quick-open-backdrop"
      className="fixed inset-0 z-[90] bg-black/30"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        role="dialog"
        aria-label="Quick open"
        className="absolute left-1/2 top-[18%] w-[640px] max-w-[90%] -translate-x-1/2 overflow-hidden rounded-lg border border-edge bg-bg-1 shadow-2xl"
      >
        <input
          ref={input}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder="Type to find a file… (Esc to close)"
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          className="w-full border-b border-edge bg-transparent px-4 py-3 text-sm text-ink-0 outline-none placeholder:text-ink-2"
        />
        <div ref={listEl} role="listbox" aria-label="Files" className="max-h-[60vh] overflow-auto py-1">
          {body}
        </div>
        {results.length > 0 && (
          <div className="flex items-center justify-between border-t border-edge px-4 py-1.5 text-[11px] text-ink-2">
            <span>
              {results.length} {results.length === 1 ? 'result' : 'results'}
              {total > results.length ? ` of ${total} files` : ''}
            </span>
            <span className="flex gap-3">
              <span>↑↓ navigate</span>
              <span>↵ open</span>
              <span>esc close</span>
            </span>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
