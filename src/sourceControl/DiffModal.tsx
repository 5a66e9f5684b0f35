import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { DiffViewer } from '../diff/DiffViewer';
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { splitPath } from './scmLists';
import { useDiffModalStore } from './useDiffModalStore';

const log = createLogger('git-diff');

type DiffState =
  | { kind: 'idle' }
  | { kind: 'loading' }
  | { kind: 'ready'; path: string; head: string; working: string }
  | { kind: 'error'; path: string; message: string };

// The body under the 40-pixel header is 80 % of the window minus 40; the viewer's own toolbar
// and border take the rest, so the editor fits without a second scroll bar.
const VIEWER_CHROME_PX = 32;
export const diffHeight = (windowHeight: number) => Math.floor(windowHeight * 0.8) - 40 - VIEWER_CHROME_PX;

const hostMessage = (e: unknown) => {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return text || 'failed to load diff';
};

export function DiffModal() {
  const openPath = useDiffModalStore((s) => s.openPath);
  const root = useWorkspaceStore((s) => s.root);
  const [state, setState] = useState<DiffState>({ kind: 'idle' });
  const [height, setHeight] = useState(() => window.innerHeight);

  useEffect(() => {
    if (openPath === null || !root) {
      setState({ kind: 'idle' });
      return;
    }
    let current = true;
    setState({ kind: 'loading' });
    const abs = `${root.replace(/\/+$/, '')}/${openPath}`;
    const working = hostCommands.readFile(abs).catch((e) => {
      log.info(`working-tree read failed for ${openPath}, treating as deletion`, e);
      return '';
    });
    Promise.all([hostCommands.gitShowHead(openPath), working]).then(
      ([head, text]) => current && setState({ kind: 'ready', path: openPath, head, working: text }),
      (e) => current && setState({ kind: 'error', path: openPath, message: hostMessage(e) }),
    );
    return () => {
      current = false;
    };
  }, [openPath, root]);

  useEffect(() => {
    if (openPath === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      useDiffModalStore.getState().close();
    };
    const onResize = () => setHeight(window.innerHeight);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', onResize);
    };
  }, [openPath]);

  if (openPath === null) return null;
  // Until the effect for a new path has run, the texts held are the previous path's.
  const shown: DiffState =
    (state.kind === 'ready' || state.kind === 'error') && state.path !== openPath ? { kind: 'loading' } : state;
  const { folder, name } = splitPath(openPath);
  const close = () => useDiffModalStore.getState().close();

  return createPortal(
    <div
      className="fixed inset-0 flex items-center justify-center bg-black/45 backdrop-blur-sm"
      style={{ zIndex: 155 }}
      data-testid="diff-modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={`Diff of ${openPath}`}
        data-testid="diff-modal"
        data-state={shown.kind}
        className="flex flex-col overflow-hidden rounded-lg border border-edge bg-bg-1 shadow-2xl"
        style={{ width: 1100, maxWidth: '95vw', height: '80vh' }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="flex h-10 shrink-0 items-center gap-2 border-b border-edge px-3">
          <span className="truncate font-mono text-sm text-ink-0">{name}</span>
          {folder && <span className="truncate text-xs text-ink-2">{folder}</span>}
          <span className="shrink-0 rounded bg-bg-3 px-1.5 py-0.5 text-[10px] font-semibold uppercase tracking-wide text-ink-1">
            vs HEAD
          </span>
          <span className="flex-1" />
          <button
            type="button"
            title="Close (Esc)"
            aria-label="Close (Esc)"
            onClick={close}
            className="rounded px-1.5 py-0.5 text-ink-1 hover:bg-bg-3 hover:text-ink-0"
          >
            ✕
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-hidden">
          {shown.kind === 'loading' && <div className="p-3 text-xs text-ink-2">Loading diff…</div>}
          {shown.kind === 'error' && (
            <div className="space-y-1 p-3">
              <div className="text-sm font-medium text-ink-0">Can’t show this diff</div>
              <div className="whitespace-pre-wrap break-words text-xs text-danger">{shown.message}</div>
            </div>
          )}
          {shown.kind === 'ready' && (
            <DiffViewer path={openPath} oldText={shown.head} newText={shown.working} height={diffHeight(height)} />
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
