// The one screen of Genesis. Mounted once for the page's life; it owns the run, which starts only
// from its effect on the store's status, so a view's (double) mount never starts a second one.
import { useEffect } from 'react';
import { createPortal } from 'react-dom';
import { announceStopped } from '../ai/stop';
import { SparklesIcon, XIcon } from '../ui/Icon';
import { GenesisInputView } from './GenesisInputView';
import { GenesisPreviewView } from './GenesisPreviewView';
import { GenesisRunView } from './GenesisRunView';
import { runGenesisPipeline } from './pipeline';
import { GENESIS_PATH } from './roles';
import { useGenesisStore, type GenesisStatus } from './useGenesisStore';

const SUBTITLES: Record<Exclude<GenesisStatus, 'closed'>, string> = {
  input: 'Multi-agent project foundation',
  running: '9 agents reviewing your master prompt',
  preview: 'Review the synthesized foundation',
  saved: `Saved to ${GENESIS_PATH}`,
  error: 'Pipeline failed',
};

/** Starts the run when the status becomes "running" and aborts it when the status leaves it. */
function useGenesisRun(status: GenesisStatus, runId: number) {
  useEffect(() => {
    if (status !== 'running') return;
    const controller = new AbortController();
    // Deferred by a microtask: a development double mount aborts this one before it sends anything.
    queueMicrotask(() => {
      if (controller.signal.aborted) return;
      runGenesisPipeline(useGenesisStore.getState().masterPrompt, { signal: controller.signal, runId }).catch(
        (err: unknown) => {
          if (controller.signal.aborted) return announceStopped('The Genesis run');
          useGenesisStore.getState().setError(err instanceof Error ? err.message : String(err), runId);
        },
      );
    });
    return () => controller.abort();
  }, [status, runId]);
}

export function GenesisModal() {
  const status = useGenesisStore((s) => s.status);
  const close = useGenesisStore((s) => s.close);
  const runId = useGenesisStore((s) => s.runId);
  useGenesisRun(status, runId);

  useEffect(() => {
    if (status === 'closed') return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      if (useGenesisStore.getState().status !== 'running') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [status, close]);

  if (status === 'closed') return null;
  const running = status === 'running';
  return createPortal(
    <div
      data-testid="genesis-backdrop"
      className="fixed inset-0 z-[125] flex items-center justify-center bg-black/50 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !running) close();
      }}
    >
      <div
        role="dialog"
        aria-label="Genesis"
        data-status={status}
        className="flex h-[85vh] max-h-[90vh] w-[820px] max-w-[95vw] flex-col overflow-hidden rounded-lg border border-edge bg-bg-1 shadow-2xl"
      >
        <div className="flex items-center gap-2 border-b border-edge px-4 py-2.5 text-sm">
          <SparklesIcon size={16} className="text-accent" />
          <span className="font-semibold text-ink-0">Genesis</span>
          <span className="text-ink-2">·</span>
          <span data-testid="genesis-subtitle" className="min-w-0 flex-1 truncate text-xs text-ink-2">
            {SUBTITLES[status]}
          </span>
          {!running && (
            <button
              type="button"
              title="Close (esc)"
              aria-label="Close (esc)"
              onClick={close}
              className="rounded p-1 text-ink-2 hover:bg-bg-3 hover:text-ink-0"
            >
              <XIcon size={14} />
            </button>
          )}
        </div>
        {status === 'input' && <GenesisInputView />}
        {status === 'running' && <GenesisRunView />}
        {(status === 'preview' || status === 'saved') && <GenesisPreviewView />}
        {status === 'error' && <GenesisErrorView />}
      </div>
    </div>,
    document.body,
  );
}

function GenesisErrorView() {
  const pipelineError = useGenesisStore((s) => s.pipelineError);
  const close = useGenesisStore((s) => s.close);
  const startPipeline = useGenesisStore((s) => s.startPipeline);
  return (
    <div className="flex flex-1 flex-col gap-3 overflow-auto p-4 text-sm">
      <div className="rounded border border-danger/50 bg-danger/10 p-3">
        <div className="font-semibold text-danger">Genesis pipeline failed</div>
        <div data-testid="genesis-pipeline-error" className="mt-1 whitespace-pre-wrap break-words text-ink-0">
          {pipelineError}
        </div>
      </div>
      <p className="text-xs text-ink-1">
        Your master prompt is preserved. Retry runs the pipeline again from scratch (no per-agent caching in Phase 1 —
        every retry is a full 9-agent run).
      </p>
      <div className="mt-auto flex justify-end gap-2">
        <button
          type="button"
          onClick={close}
          className="rounded border border-edge px-3 py-1.5 text-xs text-ink-0 hover:bg-bg-3"
        >
          Close
        </button>
        <button
          type="button"
          onClick={startPipeline}
          className="rounded bg-accent px-3 py-1.5 text-xs font-medium text-white hover:opacity-90"
        >
          Retry pipeline
        </button>
      </div>
    </div>
  );
}
