import { useEffect } from 'react';
import { InfoIcon, SparklesIcon } from '../ui/Icon';
import { formatBytes } from './formatBytes';
import { CHECK_INTERVAL_MS, dismiss, install, manualCheck, periodicCheck } from './updateFlows';
import { useUpdateStore, type UpdateCardState } from './useUpdateStore';

export const NOTES_SHOWN = 800;

const LATER = 'rounded border border-edge bg-bg-inset px-2.5 py-1 text-ink-1 hover:text-ink-0';
const PRIMARY = 'rounded bg-accent px-2.5 py-1 font-semibold text-white hover:opacity-90';

/** Whole percent of a known, non-zero total, at most 100. */
export function percentOf(downloaded: number, total: number | undefined): number | undefined {
  if (!total) return undefined;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

function Available({ state }: { state: Extract<UpdateCardState, { kind: 'available' }> }) {
  const { info } = state;
  return (
    <>
      <div className="flex items-center gap-2 text-ink-0">
        <SparklesIcon size={14} className="shrink-0 text-accent" />
        <span>Update available — v{info.version}</span>
      </div>
      <div className="mt-1 text-ink-2">
        You&apos;re on v{info.currentVersion}. Installing relaunches Velmar; if any file has unsaved changes, you are
        asked first, as they would be lost.
      </div>
      {info.notes !== '' && (
        <details className="mt-2">
          <summary className="cursor-pointer text-ink-2 hover:text-ink-0">Release notes</summary>
          <pre className="mt-1 max-h-32 overflow-auto whitespace-pre-wrap break-words rounded bg-bg-inset p-2 text-ink-1">
            {info.notes.slice(0, NOTES_SHOWN)}
          </pre>
        </details>
      )}
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className={LATER} onClick={() => dismiss()}>
          Later
        </button>
        <button type="button" className={PRIMARY} onClick={() => void install()}>
          Install &amp; relaunch
        </button>
      </div>
    </>
  );
}

function Installing({ state }: { state: Extract<UpdateCardState, { kind: 'installing' }> }) {
  const pct = percentOf(state.downloaded, state.total);
  return (
    <>
      <div className="flex items-center gap-2 text-ink-0">
        <span
          aria-hidden
          data-testid="update-spinner"
          className="inline-block h-3 w-3 shrink-0 animate-spin rounded-full border-2 border-accent border-t-transparent"
        />
        <span>Installing v{state.info.version}…</span>
      </div>
      <div className="mt-2 h-1.5 overflow-hidden rounded bg-bg-inset">
        <div data-testid="update-progress" className="h-full bg-accent" style={{ width: `${pct ?? 30}%` }} />
      </div>
      <div className="mt-1 tabular-nums text-ink-2">
        {pct !== undefined && state.total !== undefined
          ? `${pct}% downloaded — ${formatBytes(state.downloaded)} / ${formatBytes(state.total)}`
          : `Downloading… ${formatBytes(state.downloaded)}`}
      </div>
    </>
  );
}

function Failed({ state }: { state: Extract<UpdateCardState, { kind: 'error' }> }) {
  return (
    <>
      <div className="flex items-center gap-2 text-ink-0">
        <InfoIcon size={14} className="shrink-0 text-danger" />
        <span>Update to v{state.info.version} failed</span>
      </div>
      <div className="mt-1 break-words text-danger">{state.message}</div>
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" className={LATER} onClick={() => dismiss()}>
          Dismiss
        </button>
        <button type="button" className={PRIMARY} onClick={() => void install()}>
          Retry
        </button>
      </div>
    </>
  );
}

export function UpdateCard() {
  const state = useUpdateStore((s) => s.state);
  const dismissed = useUpdateStore((s) => s.dismissed);

  useEffect(() => {
    void periodicCheck();
    const timer = setInterval(() => void periodicCheck(), CHECK_INTERVAL_MS);
    const onManual = () => void manualCheck();
    window.addEventListener('velmar:check-for-updates', onManual);
    return () => {
      clearInterval(timer);
      window.removeEventListener('velmar:check-for-updates', onManual);
    };
  }, []);

  if (state.kind === 'idle') return null;
  if (dismissed && state.kind !== 'installing') return null;
  return (
    <div className="pointer-events-none fixed bottom-8 right-4 z-[95] w-80">
      <div
        role="status"
        className="pointer-events-auto rounded-lg border border-accent/50 bg-bg-1 p-3 text-xs shadow-lg"
        data-testid="update-card"
      >
        {state.kind === 'available' && <Available state={state} />}
        {state.kind === 'installing' && <Installing state={state} />}
        {state.kind === 'error' && <Failed state={state} />}
      </div>
    </div>
  );
}
