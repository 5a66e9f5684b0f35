// The Composer's modal: it shows exactly the store's status and turns the user's actions into
// store actions and pipeline calls.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { displayNameFrom } from '../ai/agentNames';
import { announceStopped } from '../ai/stop';
import { useSettingsStore } from '../settings/useSettingsStore';
import { hasCommandKey, shortcutLabel } from '../ui/keys';
import { ComposerInputView } from './ComposerInputView';
import { useRefusalPreview } from '../patch/useRefusalPreview';
import { ComposerResultView } from './ComposerResultView';
import { applyComposerResult, runComposer } from './runComposer';
import { useComposerStore, type ComposerScope, type ComposerStatus } from './useComposerStore';

const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

function ScopeLabel({ scope }: { scope: ComposerScope }) {
  if (scope.kind === 'file') {
    return <span title={scope.path}>{`· ${fileName(scope.path)} (${scope.lineCount} lines)`}</span>;
  }
  if (scope.kind === 'selection') {
    return <span title={scope.path}>{`· ${fileName(scope.path)} : lines ${scope.startLine}–${scope.endLine}`}</span>;
  }
  const n = scope.matches?.length ?? 0;
  const title =
    n >= 2
      ? `${n} sites match ${scope.selector} — propagating across all`
      : `${scope.path}:${scope.line} — ${scope.selector}`;
  return (
    <span title={title}>
      {`· ${fileName(scope.path)}:${scope.line} `}
      <span className="text-accent">{scope.selector}</span>
      {n >= 2 && <span className="ml-1.5 rounded bg-accent/15 px-1 py-px text-[10px] text-accent">×{n}</span>}
    </span>
  );
}

const PHASES: Partial<Record<ComposerStatus, (name: (slot: string) => string) => string>> = {
  planning: (name) => `${name('planner')} planning the change…`,
  writing: (name) => `${name('implementer')} writing code…`,
  reviewing: (name) => `${[name('reviewer'), name('security'), name('qa')].join(' · ')} reviewing…`,
};

export const STREAM_REDRAW_MS = 100;

/**
 * The last 2,000 streamed characters, redrawn at most every 100 ms: a long answer arrives in
 * thousands of pieces, and drawing each one (with the blurred backdrop repainted under it) costs
 * the page far more than the stream itself.
 */
function useStreamTail(): string {
  const read = () => useComposerStore.getState().streamingText.slice(-2000);
  const [tail, setTail] = useState(read);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unsubscribe = useComposerStore.subscribe((s, prev) => {
      if (s.streamingText === prev.streamingText || timer) return;
      timer = setTimeout(() => {
        timer = null;
        setTail(read());
      }, STREAM_REDRAW_MS);
    });
    return () => {
      unsubscribe();
      if (timer) clearTimeout(timer);
    };
  }, []);
  return tail;
}

export function ComposerProgressView({ status }: { status: ComposerStatus }) {
  const nicknames = useSettingsStore((s) => s.agentNicknames);
  const block = useRef<HTMLPreElement>(null);
  const tail = useStreamTail();
  useEffect(() => {
    if (block.current) block.current.scrollTop = block.current.scrollHeight;
  }, [tail]);
  const label = PHASES[status]?.((slot) => displayNameFrom(nicknames, slot)) ?? '';
  return (
    <div data-testid="composer-progress" className="flex min-h-0 flex-1 flex-col gap-3 p-4">
      <div className="flex items-center gap-2 text-sm text-ink-0">
        <span className="dot-pulse h-2 w-2 rounded-full bg-accent" />
        {label}
      </div>
      {tail && (
        <pre
          ref={block}
          data-testid="composer-stream"
          className="min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-words rounded border border-edge bg-bg-inset p-3 font-mono text-[11px] text-ink-1"
        >
          {tail}
        </pre>
      )}
    </div>
  );
}

function ComposerErrorView({
  message,
  onCancel,
  onRetry,
}: {
  message: string;
  onCancel: () => void;
  onRetry: () => void;
}) {
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 p-4">
      <div
        data-testid="composer-error"
        className="min-h-0 overflow-auto whitespace-pre-wrap break-words rounded border border-danger/40 bg-danger/10 p-3 text-xs text-danger"
      >
        {message}
      </div>
      <div className="mt-auto flex justify-end gap-2">
        <button
          type="button"
          onClick={onCancel}
          className="rounded border border-edge px-3 py-1.5 text-xs text-ink-1 hover:bg-bg-2"
        >
          Cancel
        </button>
        <button
          type="button"
          onClick={onRetry}
          className="rounded bg-accent px-3 py-1.5 text-xs font-medium text-white hover:bg-accent/90"
        >
          Retry
        </button>
      </div>
    </div>
  );
}

export function ComposerDialog() {
  const status = useComposerStore((s) => s.status);
  const scope = useComposerStore((s) => s.scope);
  const result = useComposerStore((s) => s.result);
  const error = useComposerStore((s) => s.error);
  const running = useRef<AbortController | null>(null);

  // Closing, however it happens, ends the run that was going.
  useEffect(() => {
    if (status !== 'closed') return;
    running.current?.abort();
    running.current = null;
  }, [status]);
  useEffect(() => () => running.current?.abort(), []);

  const applying = status === 'applying';
  const close = () => {
    if (useComposerStore.getState().status === 'applying') return;
    running.current?.abort();
    running.current = null;
    useComposerStore.getState().close();
  };

  const run = (fullReview: boolean) => {
    const s = useComposerStore.getState();
    if (!s.scope) return;
    running.current?.abort();
    const ctl = new AbortController();
    running.current = ctl;
    runComposer({ scope: s.scope, intent: s.intent, fullReview, signal: ctl.signal }).catch((e: unknown) => {
      if (ctl.signal.aborted) return announceStopped('The Composer run');
      useComposerStore.getState().setError(e instanceof Error ? e.message : String(e));
    });
  };

  const retry = () => {
    const again = useComposerStore.getState().scope;
    close();
    if (again) useComposerStore.getState().open(again);
  };

  const preview = useRefusalPreview(result?.patch, status === 'ready' && !!result);
  const nothingToApply = preview.none;
  // Read when the key arrives: the listener below may still be the one of the render before the preview landed.
  const nothingToApplyNow = useRef(nothingToApply);
  nothingToApplyNow.current = nothingToApply;

  // On the window, so the keys work wherever focus is inside the dialog.
  useEffect(() => {
    if (status === 'closed') return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close();
      } else if (
        e.key === 'Enter' &&
        hasCommandKey(e) &&
        !e.shiftKey &&
        useComposerStore.getState().status === 'ready'
      ) {
        e.preventDefault();
        if (!nothingToApplyNow.current) void applyComposerResult();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [status]);

  if (status === 'closed' || !scope) return null;

  let body;
  if (status === 'open') body = <ComposerInputView onRun={run} />;
  else if (status === 'planning' || status === 'writing' || status === 'reviewing')
    body = <ComposerProgressView status={status} />;
  else if (status === 'ready' && result)
    body = (
      <ComposerResultView
        result={result}
        refusals={preview}
        onApply={() => void applyComposerResult()}
        onReject={close}
      />
    );
  else if (status === 'applying')
    body = (
      <div className="flex flex-1 items-center justify-center gap-2 text-sm text-ink-1">
        <span className="h-4 w-4 animate-spin rounded-full border-2 border-accent border-t-transparent" />
        Applying changes and capturing checkpoint…
      </div>
    );
  else if (status === 'applied')
    body = (
      <div className="flex flex-1 items-center justify-center gap-2 text-sm text-ok">
        <span className="text-lg">✓</span>
        Applied. Closing…
      </div>
    );
  else body = <ComposerErrorView message={error ?? ''} onCancel={close} onRetry={retry} />;

  // Under the toasts' layer: they carry the Composer's own notices (paste limits, large files).
  return createPortal(
    <div
      data-testid="composer-backdrop"
      className="fixed inset-0 z-[85] flex items-center justify-center bg-black/50 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        role="dialog"
        aria-label="Composer"
        data-status={status}
        className="flex h-[85vh] w-[900px] max-w-[92vw] flex-col overflow-hidden rounded-lg border border-edge bg-bg-1 shadow-2xl"
      >
        <div className="flex items-center gap-2 border-b border-edge px-4 py-2.5 text-sm">
          <span className="rounded bg-bg-3 px-1.5 py-0.5 font-mono text-[10px] text-ink-1">{shortcutLabel('K')}</span>
          <span className="font-semibold text-ink-0">Composer</span>
          <span data-testid="composer-scope" className="min-w-0 flex-1 truncate text-xs text-ink-2">
            <ScopeLabel scope={scope} />
          </span>
          <button
            type="button"
            title="Close (esc)"
            aria-label="Close (esc)"
            disabled={applying}
            onClick={close}
            className="rounded px-2 py-0.5 text-ink-2 hover:bg-bg-3 hover:text-ink-0 disabled:cursor-not-allowed disabled:opacity-40"
          >
            ✕
          </button>
        </div>
        {body}
      </div>
    </div>,
    document.body,
  );
}
