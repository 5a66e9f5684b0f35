// The "canvas" tab: starts the project's dev server and shows its page in a frame that the
// inspector script can wake, with the Edit UI toggle and the dialog it opens.
import { clsx } from 'clsx';
import { useEffect, useRef, useState } from 'react';
import { hostCommands } from '../lib/hostCommands';
import { RefreshIcon, WandIcon } from '../ui/Icon';
// eslint-disable-next-line import-x/no-restricted-paths -- the preview hosts the UI editor's dialog over the page it edits
import { UiEditorDialog } from '../uiEditor/UiEditorDialog';
import {
  closeUiEditorDialog,
  leaveUiEditor,
  listenUiEditorSelection,
  toggleUiEditorMode,
  useUiEditorStore,
} from '../uiEditor/useUiEditorStore';
import { bridgeAccess, previewFrameUrl, type BridgeAccess } from './activation';
import { EnableCanvasPanel } from './EnableCanvasPanel';
import { checkCanvasPlugin } from './canvasPlugin';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import {
  acquirePreviewEvents,
  startDetectedPreview,
  startPreview,
  stopPreview,
  type StartError,
} from './previewSession';
import { usePreviewStore } from './usePreviewStore';

export const STILL_WAITING_MS = 15_000;
export const FAILED_LOG = /error|failed to load|cannot find module|enoent|EADDRINUSE/i;
const LOG_TAIL = 200;

const toolButton =
  'flex items-center gap-1 rounded px-2 py-1 text-xs text-ink-1 hover:bg-bg-2 disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent';

export function WaitingView() {
  const logs = usePreviewStore((s) => s.logs);
  const [showLog, setShowLog] = useState(false);
  const [stillWaiting, setStillWaiting] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => {
      setStillWaiting(true);
      setShowLog(true);
    }, STILL_WAITING_MS);
    return () => clearTimeout(t);
  }, []);
  const failed = logs.some((l) => FAILED_LOG.test(l));
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 p-4 text-xs" data-testid="preview-waiting">
      {!failed && !stillWaiting && (
        <span className="h-4 w-4 animate-spin rounded-full border-2 border-accent border-t-transparent" />
      )}
      <div className={clsx('text-sm font-medium', failed ? 'text-danger' : 'text-ink-0')}>
        {failed
          ? 'Dev server hit an error'
          : stillWaiting
            ? 'Still waiting for dev server URL…'
            : 'Waiting for dev server URL…'}
      </div>
      <div className="text-ink-2">
        {failed
          ? 'Check the logs below — Vite probably failed to start.'
          : stillWaiting
            ? 'Usually it takes 2-5 seconds. Something might be wrong — check the dev server logs.'
            : 'Usually 2-5 seconds. Vite is starting up.'}
      </div>
      <button type="button" className="text-accent hover:underline" onClick={() => setShowLog((v) => !v)}>
        {showLog ? 'Hide' : 'Show'} dev server logs ({logs.length} lines)
      </button>
      {showLog && (
        <pre
          data-testid="preview-log"
          className="max-h-64 w-full overflow-auto rounded border border-edge bg-bg-inset p-2 font-mono text-[11px] text-ink-1"
        >
          {logs.length ? logs.slice(-LOG_TAIL).join('\n') : '(no output yet)'}
        </pre>
      )}
    </div>
  );
}

function StartView() {
  const running = usePreviewStore((s) => s.running);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<StartError | null>(null);
  const [manual, setManual] = useState(false);
  const [command, setCommand] = useState('npm run dev');
  if (running) return <WaitingView />;

  const go = async (start: () => Promise<StartError | null>) => {
    setBusy(true);
    setError(null);
    try {
      setError(await start());
    } finally {
      setBusy(false);
    }
  };

  if (error?.kind === 'spawn_failed') {
    return (
      <div className="flex h-full items-center justify-center p-4">
        <div
          className="flex max-w-lg flex-col gap-2 rounded border border-danger/40 bg-danger/10 p-3 text-xs text-danger"
          data-testid="preview-spawn-failed"
        >
          <div className="font-semibold">Failed to start dev server</div>
          <div className="whitespace-pre-wrap break-words">{error.message}</div>
          <button
            type="button"
            className="self-start rounded border border-edge bg-bg-1 px-2 py-1 text-ink-0 hover:bg-bg-2"
            onClick={() => setError(null)}
          >
            Try again
          </button>
        </div>
      </div>
    );
  }
  if (error?.kind === 'no_framework') {
    return (
      <div className="flex h-full items-center justify-center p-4">
        <div className="flex max-w-lg flex-col gap-2 text-xs">
          {manual ? (
            <div className="flex flex-col gap-1.5">
              <label htmlFor="preview-manual" className="text-ink-1">
                Dev command (run from workspace root)
              </label>
              <input
                id="preview-manual"
                className="rounded border border-edge bg-bg-inset px-2 py-1 font-mono text-xs text-ink-0"
                placeholder="npm run dev"
                value={command}
                onChange={(e) => setCommand(e.target.value)}
              />
              <div className="flex gap-1.5">
                <button
                  type="button"
                  disabled={busy || command.trim() === ''}
                  className="rounded bg-accent px-3 py-1 font-medium text-white hover:bg-accent/90 disabled:opacity-50"
                  onClick={() => void go(() => startPreview(command, 'manual'))}
                >
                  {busy ? 'Starting…' : 'Start'}
                </button>
                <button
                  type="button"
                  className="rounded border border-edge px-3 py-1 text-ink-1 hover:bg-bg-2"
                  onClick={() => {
                    setError(null);
                    setManual(false);
                  }}
                >
                  Cancel
                </button>
              </div>
              <div className="text-ink-2">
                Or skip Canvas entirely: run the command in the <b>Terminal</b> tab, then click <b>↗ Open in Browser</b>{' '}
                once it's serving.
              </div>
            </div>
          ) : (
            <>
              <div
                className="flex flex-col gap-1 rounded border border-warn/40 bg-warn/10 p-3 text-warn"
                data-testid="preview-no-framework"
              >
                <div className="font-semibold">Couldn't auto-detect a dev framework</div>
                <div>
                  Velmar's auto-detect knows Next, Vite, SvelteKit, Astro, Vue CLI, and CRA. For other setups (Expo /
                  React Native, monorepos with non-root configs, custom scripts), enter the command yourself.
                </div>
              </div>
              <button
                type="button"
                className="self-start rounded border border-edge px-3 py-1 text-ink-0 hover:bg-bg-2"
                onClick={() => setManual(true)}
              >
                Enter dev command manually
              </button>
            </>
          )}
        </div>
      </div>
    );
  }
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 text-xs">
      <div className="text-ink-1">Start the dev server to preview your app.</div>
      <button
        type="button"
        disabled={busy}
        className="rounded bg-accent px-3 py-1.5 font-medium text-white hover:bg-accent/90 disabled:opacity-50"
        onClick={() => void go(startDetectedPreview)}
      >
        {busy ? 'Starting…' : 'Start dev server'}
      </button>
    </div>
  );
}

export function PreviewPanel() {
  const running = usePreviewStore((s) => s.running);
  const url = usePreviewStore((s) => s.url);
  const uiEditorOn = useUiEditorStore((s) => s.on);
  const selection = useUiEditorStore((s) => s.selection);
  // undefined while the bridge is being asked: the frame waits, so the page loads only once.
  const [access, setAccess] = useState<BridgeAccess | null | undefined>(undefined);
  const [enableOpen, setEnableOpen] = useState(false);
  // What Edit UI found missing in the project when it was asked for; null once it is not.
  const [missing, setMissing] = useState<string[] | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const root = useWorkspaceStore((s) => s.root);
  useEffect(() => setMissing(null), [root]);

  const editUi = async () => {
    // Turning it off never needs the plugin.
    if (!useUiEditorStore.getState().on && root) {
      const lacking = await checkCanvasPlugin(root);
      if (lacking.length > 0) {
        setMissing(lacking);
        setEnableOpen(true);
        return;
      }
    }
    setMissing(null);
    await toggleUiEditorMode();
  };

  useEffect(() => acquirePreviewEvents(), []);
  useEffect(() => {
    const release = listenUiEditorSelection();
    return () => {
      release();
      leaveUiEditor();
    };
  }, []);
  // Asked again for every page: the bridge may have come up after the pane did.
  useEffect(() => {
    setAccess(undefined);
    if (!url) return;
    let live = true;
    bridgeAccess().then(
      (a) => live && setAccess(a),
      () => live && setAccess(null),
    );
    return () => {
      live = false;
    };
  }, [url]);

  const editable = !!url && !!access;
  return (
    <div className="flex h-full min-h-0" data-testid="preview-panel">
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex h-8 shrink-0 items-center gap-1 border-b border-edge px-2 text-xs">
          <span className="font-medium text-ink-0">Canvas</span>
          <span
            data-testid="preview-dot"
            title={running ? 'dev server running' : 'dev server not running'}
            className={clsx('mx-1 inline-block h-2 w-2 rounded-full', running ? 'bg-ok' : 'bg-ink-2')}
          />
          <button
            type="button"
            disabled={!editable}
            aria-pressed={uiEditorOn}
            title={
              !url
                ? 'Turn on UI Editor — click any element to edit with AI'
                : !access
                  ? 'UI Editor needs the local bridge, which is not running — restart the app'
                  : uiEditorOn
                    ? 'UI Editor on — click any element in the preview to edit'
                    : 'Turn on UI Editor — click any element to edit with AI'
            }
            className={clsx(toolButton, uiEditorOn && 'bg-accent/15 text-accent')}
            onClick={() => void editUi()}
          >
            <WandIcon size={12} />
            Edit UI
          </button>
          <button
            type="button"
            disabled={!url}
            title="Open the dev URL in your default browser — full Chrome DevTools, and the embedded web view's sandbox does not apply there"
            className={toolButton}
            onClick={() => url && void hostCommands.shipOpenUrl(url).catch(() => {})}
          >
            ↗ Open in Browser
          </button>
          <button
            type="button"
            disabled={!running}
            title="Reload canvas"
            aria-label="Reload canvas"
            className={toolButton}
            onClick={() => {
              const f = frame.current;
              // eslint-disable-next-line no-self-assign -- setting the frame its own address is how it reloads across origins
              if (f) f.src = f.src;
            }}
          >
            <RefreshIcon size={12} />
          </button>
          <button
            type="button"
            disabled={!running}
            title="Stop dev server"
            className={toolButton}
            onClick={() => void stopPreview()}
          >
            Stop
          </button>
          <button
            type="button"
            aria-pressed={enableOpen}
            title="Add the velmar-canvas-vite plugin to this project"
            className={clsx(toolButton, 'ml-auto', enableOpen && 'bg-bg-3 text-ink-0')}
            onClick={() => setEnableOpen((v) => !v)}
          >
            Enable Canvas
          </button>
        </div>
        {missing && (
          <div
            role="alert"
            data-testid="edit-ui-missing"
            className="border-b border-edge bg-warn/10 px-3 py-1.5 text-xs text-ink-0"
          >
            <span className="font-semibold">Edit UI can't reach this page:</span> {missing.join('; ')}. Add the plugin
            below, then restart the dev server.
          </div>
        )}
        {enableOpen && <EnableCanvasPanel onClose={() => setEnableOpen(false)} />}
        <div className="relative min-h-0 flex-1">
          {url ? (
            access !== undefined && (
              <iframe
                ref={frame}
                title="canvas"
                src={previewFrameUrl(url, access)}
                className="h-full w-full border-0 bg-white"
              />
            )
          ) : (
            <StartView />
          )}
        </div>
      </div>
      <aside className="flex w-72 shrink-0 flex-col gap-2 overflow-auto border-l border-edge p-3 text-xs">
        <div className="text-[10px] font-semibold uppercase tracking-wide text-ink-2">Preview</div>
        <p className="text-ink-1">
          The in-app preview is a quick visual reference for what you're building. For full DevTools (network, console,
          breakpoints), use <b>↗ Open in Browser</b> in the toolbar.
        </p>
        <p className="text-ink-2">Jumping from a clicked element straight to its source is planned.</p>
      </aside>
      {selection && <UiEditorDialog selection={selection} onClose={() => void closeUiEditorDialog()} />}
    </div>
  );
}
