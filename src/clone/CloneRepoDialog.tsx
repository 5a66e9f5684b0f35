import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { hostCommands, insideHost } from '../lib/hostCommands';
import { open as openDialog } from '../shell/dialog';
import { FolderIcon, XIcon } from '../ui/Icon';
import { featureStores } from '../workbench/features';
import { defaultCloneFolder, destinationPreview, errorText, type DefaultFolderDeps } from './clonePaths';

export interface CloneDeps extends DefaultFolderDeps {
  cloneRepo(url: string, targetDir: string): Promise<string>;
  /** Ends the running clone's git process; the clone then fails with `CLONE_CANCELLED`. */
  cancelClone(): Promise<unknown>;
  openFolder(path: string): Promise<unknown>;
  pickFolder(start: string): Promise<string | null>;
}

const hostCloneDeps: CloneDeps = {
  insideHost,
  getHomeDir: () => hostCommands.getHomeDir(),
  pathExistsUnscoped: (p) => hostCommands.pathExistsUnscoped(p),
  createDirUnscoped: (p) => hostCommands.createDirUnscoped(p),
  cloneRepo: (url, dir) => hostCommands.cloneRepo(url, dir),
  cancelClone: () => hostCommands.cloneCancel(),
  openFolder: async (p) => {
    const ws = featureStores.workspace?.getState();
    if (!ws) throw new Error('The workspace is not available yet.');
    return ws.openFolder(p);
  },
  pickFolder: async (start) => {
    const picked = await openDialog({ directory: true, multiple: false, defaultPath: start || undefined });
    return typeof picked === 'string' ? picked : null;
  },
};

/** The host's answer to a clone that Cancel ended: the user asked for it, so it is no error. */
export const CLONE_CANCELLED = 'Clone cancelled';

const input =
  'w-full rounded border border-edge bg-bg-inset px-2 py-1.5 font-mono text-xs text-ink-0 outline-none focus:border-accent disabled:opacity-60';

function Spinner() {
  return (
    <span
      aria-hidden="true"
      className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-white/40 border-t-white"
    />
  );
}

// The fields outlive the dialog so that reopening it keeps what the user typed.
export function CloneRepoDialog({
  open,
  onClose,
  deps = hostCloneDeps,
}: {
  open: boolean;
  onClose: () => void;
  deps?: CloneDeps;
}) {
  const [url, setUrl] = useState('');
  const [folder, setFolder] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Each clone gets a number: the answer of a clone left running by an earlier opening is ignored.
  const run = useRef(0);
  const urlInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) {
      setError(null);
      setBusy(false);
      return;
    }
    urlInput.current?.focus();
    if (folder === '') void defaultCloneFolder(deps).then((f) => setFolder((now) => (now === '' ? f : now)));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only an opening asks for the default folder; typing in the field must not
  }, [open]);

  if (!open) return null;

  const ready = url.trim() !== '' && folder.trim() !== '';
  const destination = destinationPreview(folder, url);

  const clone = async () => {
    if (busy) return;
    setError(null);
    if (!url.trim()) return setError('Repository URL is required.');
    if (!folder.trim()) return setError('Destination folder is required.');
    const mine = ++run.current;
    setBusy(true);
    try {
      const path = await deps.cloneRepo(url.trim(), folder.trim());
      if (run.current !== mine) return;
      await deps.openFolder(path);
      if (run.current !== mine) return;
      setUrl('');
      onClose();
    } catch (e) {
      const text = errorText(e);
      if (run.current === mine && text !== CLONE_CANCELLED) setError(text);
    } finally {
      if (run.current === mine) setBusy(false);
    }
  };

  // While busy, Cancel ends the clone and the dialog stays for another try once the host has
  // answered; otherwise it closes the dialog.
  const cancel = () => {
    if (!busy) return onClose();
    deps.cancelClone().catch((e) => setError(errorText(e)));
  };

  const pick = async () => {
    const path = await deps.pickFolder(folder).catch(() => null);
    if (path) setFolder(path);
  };

  return createPortal(
    <div
      data-testid="clone-backdrop"
      className="fixed inset-0 z-[110] flex items-center justify-center bg-black/40 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !busy) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label="Clone repository"
        className="w-[440px] rounded-lg border border-edge bg-bg-1 shadow-xl"
      >
        <div className="flex items-center justify-between border-b border-edge px-4 py-2.5">
          <span className="text-sm font-semibold text-ink-0">Clone repository</span>
          <button
            type="button"
            title="Cancel"
            aria-label="Cancel"
            onClick={cancel}
            className="text-ink-2 hover:text-ink-0"
          >
            <XIcon size={14} />
          </button>
        </div>
        <div className="flex flex-col gap-3 px-4 py-3 text-xs">
          <label className="flex flex-col gap-1">
            <span className="text-ink-1">Repository URL</span>
            <input
              ref={urlInput}
              value={url}
              disabled={busy}
              spellCheck={false}
              placeholder="https://github.com/user/repo.git"
              onChange={(e) => setUrl(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && ready && !busy) void clone();
                else if (e.key === 'Escape' && !busy) onClose();
              }}
              className={input}
            />
            <span className="text-[11px] text-ink-2">
              HTTPS or SSH. For private repos make sure your git credentials are set up (SSH key in ssh-agent, or{' '}
              <code>gh auth login</code>).
            </span>
          </label>
          <label className="flex flex-col gap-1">
            <span className="text-ink-1">Clone into</span>
            <span className="flex gap-1">
              <input
                value={folder}
                disabled={busy}
                spellCheck={false}
                onChange={(e) => setFolder(e.target.value)}
                className={input}
              />
              {deps.insideHost && (
                <button
                  type="button"
                  title="Pick folder"
                  aria-label="Pick folder"
                  disabled={busy}
                  onClick={() => void pick()}
                  className="shrink-0 rounded border border-edge px-2 text-ink-1 hover:bg-bg-2 disabled:opacity-50"
                >
                  <FolderIcon size={14} />
                </button>
              )}
            </span>
            {destination && (
              <span className="truncate text-[11px] text-ink-2">
                Will create: <span className="font-mono">{destination}</span>
              </span>
            )}
          </label>
          {error && (
            <div
              role="alert"
              className="whitespace-pre-wrap rounded border border-danger/40 bg-danger/10 px-2 py-1.5 text-danger"
            >
              {error}
            </div>
          )}
        </div>
        <div className="flex justify-end gap-2 border-t border-edge px-4 py-2.5">
          <button type="button" onClick={cancel} className="rounded bg-bg-3 px-3 py-1 text-xs text-ink-0">
            Cancel
          </button>
          <button
            type="button"
            disabled={busy || !ready}
            onClick={() => void clone()}
            className="flex items-center gap-1.5 rounded bg-accent px-3 py-1 text-xs font-semibold text-white disabled:opacity-50"
          >
            {busy ? (
              <>
                <Spinner /> Cloning…
              </>
            ) : (
              'Clone'
            )}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
