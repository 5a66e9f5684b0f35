import { clsx } from 'clsx';
import { nanoid } from 'nanoid';
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { hostCommands, insideHost, listenHostEvent } from '../lib/hostCommands';
import { open as openDialog } from '../shell/dialog';
import { featureStores } from '../workbench/features';
import { useBottomPanelStore } from '../workbench/useBottomPanelStore';
import { ScaffoldRun, stoppedMessage, visibleLog, type ScaffoldDeps } from './scaffold';
import { PROJECT_TEMPLATES, templateById, validateProjectName } from './templates';

export interface NewProjectDeps extends ScaffoldDeps {
  insideHost: boolean;
  getHomeDir(): Promise<string>;
  pickFolder(start: string): Promise<string | null>;
}

const hostDeps: NewProjectDeps = {
  insideHost,
  getHomeDir: () => hostCommands.getHomeDir(),
  createDirUnscoped: (p) => hostCommands.createDirUnscoped(p),
  pathExistsUnscoped: (p) => hostCommands.pathExistsUnscoped(p),
  ptySpawn: (a) => hostCommands.ptySpawn(a),
  ptyWrite: (id, d) => hostCommands.ptyWrite(id, d),
  ptyKill: (id) => hostCommands.ptyKill(id),
  ptyAck: (id, chunks) => hostCommands.ptyAck(id, chunks),
  onData: (h) => listenHostEvent('pty:data', h),
  openFolder: async (p) => {
    const ws = featureStores.workspace?.getState();
    if (!ws) throw new Error('The workspace is not available yet.');
    return ws.openFolder(p);
  },
  showTerminalTab: () => useBottomPanelStore.getState().setBottomTab('terminal'),
  makeNonce: () => nanoid(10).replace(/[^A-Za-z0-9]/g, 'x'),
  pickFolder: async (start) => {
    const picked = await openDialog({ directory: true, multiple: false, defaultPath: start || undefined });
    return typeof picked === 'string' ? picked : null;
  },
};

function Spinner() {
  return (
    <span
      aria-hidden="true"
      className="inline-block h-3 w-3 shrink-0 animate-spin rounded-full border-2 border-ink-2/40 border-t-accent"
    />
  );
}

export function NewProjectDialog({
  open,
  onClose,
  deps = hostDeps,
}: {
  open: boolean;
  onClose: () => void;
  deps?: NewProjectDeps;
}) {
  const [templateId, setTemplateId] = useState('next');
  const [name, setName] = useState('my-app');
  const [parent, setParent] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [log, setLog] = useState('');
  const run = useRef<ScaffoldRun | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    if (!open) return;
    if (parent === '')
      void deps.getHomeDir().then(
        (h) => setParent((p) => (p === '' ? `${h.replace(/\/+$/, '')}/Projects` : p)),
        () => {},
      );
    // Closing or unmounting ends whatever session the dialog still holds.
    return () => run.current?.teardown();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only an opening asks for the home folder and arms the teardown; typing must not
  }, [open]);

  if (!open) return null;

  const problem = validateProjectName(name);
  const target = parent ? `${parent.replace(/\/+$/, '')}/${name}` : '';
  const template = templateById(templateId);
  const command = template.command(name);
  const canCreate = !problem && !!parent && !busy;

  const create = () => {
    if (!canCreate) return;
    // A run left going after the time limit message: its generator and shell end before the next.
    run.current?.cancel();
    const r = new ScaffoldRun(deps, {
      setStatus,
      setLog,
      setError,
      setBusy,
      done: () => close.current(),
    });
    run.current = r;
    void r.start({ name, parent, target, command });
  };

  const cancel = () => {
    if (busy && run.current) {
      // Stop ends the generator but keeps the dialog, to say what became of the project.
      run.current.cancel();
      run.current = null;
      setBusy(false);
      setStatus(null);
      void deps
        .pathExistsUnscoped(target)
        .catch(() => true)
        .then((left) => setError(stoppedMessage(target, left)));
      return;
    }
    run.current?.cancel();
    setBusy(false);
    setError(null);
    setStatus(null);
    setLog('');
    onClose();
  };

  const pick = async () => {
    if (!deps.insideHost) return;
    const p = await deps.pickFolder(parent).catch(() => null);
    if (p) setParent(p);
  };

  const logBlock = log ? (
    <pre
      data-testid="scaffold-log"
      className="mt-2 max-h-[176px] overflow-auto whitespace-pre-wrap rounded bg-bg-inset p-2 font-mono text-[10px] text-ink-1"
    >
      {visibleLog(log)}
    </pre>
  ) : null;

  return createPortal(
    <div
      data-testid="new-project-backdrop"
      className="fixed inset-0 z-[110] flex items-center justify-center bg-black/40 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !busy) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label="Create new project"
        className="flex w-[680px] max-w-[92vw] flex-col gap-4 rounded-lg border border-edge bg-bg-1 p-5 text-xs shadow-xl"
      >
        <div className="flex items-baseline gap-3">
          <span className="text-sm font-semibold text-ink-0">Create new project</span>
          <span className="text-ink-2">Scaffolds a fresh codebase, opens it in Velmar</span>
        </div>
        <section className="flex flex-col gap-2">
          <div className="font-semibold text-ink-1">1. Framework</div>
          <div className="grid grid-cols-3 gap-2">
            {PROJECT_TEMPLATES.map((t) => (
              <button
                key={t.id}
                type="button"
                aria-pressed={t.id === template.id}
                onClick={() => setTemplateId(t.id)}
                className={clsx(
                  'flex flex-col gap-1 rounded border p-2 text-left',
                  t.id === template.id ? 'border-accent bg-accent/10' : 'border-edge hover:bg-bg-2',
                )}
              >
                <span className="flex items-center gap-1.5">
                  <span className="font-bold text-ink-0">{t.name}</span>
                  {t.recommended && <span className="rounded bg-accent/20 px-1 text-[9px] text-accent">rec</span>}
                </span>
                <span className="text-[11px] leading-snug text-ink-2">{t.blurb}</span>
              </button>
            ))}
          </div>
        </section>
        <section className="flex flex-col gap-2">
          <div className="font-semibold text-ink-1">2. Name &amp; location</div>
          <div className="flex gap-2">
            <input
              aria-label="Project name"
              value={name}
              placeholder="my-app"
              spellCheck={false}
              onChange={(e) => setName(e.target.value)}
              className="w-48 rounded border border-edge bg-bg-inset px-2 py-1.5 font-mono text-ink-0 outline-none focus:border-accent"
            />
            <button
              type="button"
              title={parent || 'Click to choose a parent folder'}
              onClick={() => void pick()}
              className="min-w-0 flex-1 truncate rounded border border-edge px-2 py-1.5 text-left font-mono text-ink-1 hover:bg-bg-2"
            >
              {parent || 'Click to choose a parent folder'}
            </button>
          </div>
          {problem ? (
            <div className="text-warn">{problem}</div>
          ) : (
            target && (
              <div className="text-ink-2">
                Will create <code className="font-mono text-ink-1">{target}</code>
              </div>
            )
          )}
        </section>
        <section className="flex flex-col gap-2">
          <div className="font-semibold text-ink-1">3. Command we&apos;ll run in your terminal</div>
          <pre
            data-testid="scaffold-command"
            className="whitespace-pre-wrap break-all rounded bg-bg-inset p-2 font-mono text-[11px] text-ink-0"
          >
            {command}
          </pre>
        </section>
        {status && !error && (
          <div className="rounded border border-edge bg-bg-2 p-2">
            <div className="flex items-center gap-2 text-ink-1">
              <Spinner /> {status}
            </div>
            {logBlock}
          </div>
        )}
        {error && (
          <div role="alert" className="rounded border border-danger/40 bg-danger/10 p-2 text-danger">
            <div className="whitespace-pre-wrap">{error}</div>
            {logBlock}
          </div>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" onClick={cancel} className="rounded bg-bg-3 px-3 py-1 text-ink-0">
            {busy ? 'Stop' : 'Cancel'}
          </button>
          <button
            type="button"
            disabled={!canCreate}
            onClick={create}
            className="rounded bg-accent px-3 py-1 font-semibold text-white disabled:opacity-50"
          >
            {busy ? 'Creating…' : 'Create'}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
