import { clsx } from 'clsx';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useChatStore } from '../chat/useChatStore';
import { hostCommands, type GhOwner, type ShipStatus } from '../lib/hostCommands';
import { RefreshIcon } from '../ui/Icon';
import { hasCommandKey } from '../ui/keys';
import { Select } from '../ui/Select';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
// eslint-disable-next-line import-x/no-restricted-paths -- the hook that follows the open workspace's changes, shared by every view that lists workspace state
import { useFollowWorkspace } from '../workspace/useFollowWorkspace';
import { DEPLOY_PROVIDERS, RECOMMENDED_PROVIDER, providerById, type DeployProviderId } from './deployProviders';
import {
  GH_INSTALL_COMMAND,
  GH_LOGIN_COMMAND,
  VERCEL_INSTALL_COMMAND,
  VERCEL_LOGIN_COMMAND,
  VERCEL_SUDO_INSTALL_COMMAND,
  commitAndPush,
  connectProvider,
  createGithubRepo,
  deployVercel,
  openHistoryLink,
  runInTerminalTab,
  runToolAction,
  type ShipLog,
} from './shipFlows';
import { pushShipLog, type ShipLogEntry } from './shipLog';
import { commitPrefill, pendingText, repoNameFromRoot, withoutCredentials } from './shipText';
import { ensureSelectedProvider, useShipStore } from './useShipStore';

const refresh = () => void useShipStore.getState().refresh();

const PRIMARY =
  'rounded bg-accent px-2.5 py-1 text-xs font-medium text-white hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-50';
const SECONDARY =
  'rounded border border-edge bg-bg-2 px-2 py-1 text-xs text-ink-0 hover:bg-bg-3 disabled:cursor-not-allowed disabled:opacity-50';
const SMALL = 'rounded border border-edge bg-bg-2 px-1.5 py-px text-[11px] text-ink-0 hover:bg-bg-3';
const FIELD =
  'w-full rounded border border-edge bg-bg-inset px-2 py-1 text-xs text-ink-0 placeholder:text-ink-2 focus:border-accent focus:outline-none';

function Section({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <section
      className="rounded-md border border-edge bg-bg-0/50 px-2.5 py-2"
      aria-label={title}
      data-testid={`ship-${id}`}
    >
      <h3 className="mb-1.5 text-[11px] font-medium uppercase tracking-wide text-ink-2">{title}</h3>
      {children}
    </section>
  );
}

function Row({
  label,
  value,
  mono = false,
  muted = false,
}: {
  label: string;
  value: string;
  mono?: boolean;
  muted?: boolean;
}) {
  return (
    <div className="flex items-center justify-between gap-3 py-0.5" data-testid={`ship-row-${label}`}>
      <span className="shrink-0 text-ink-2">{label}</span>
      <span
        title={value}
        className={clsx('min-w-0 truncate text-right', mono && 'font-mono', muted ? 'text-ink-2' : 'text-ink-0')}
      >
        {value}
      </span>
    </div>
  );
}

function HintBlock({
  text,
  hint,
  action,
}: {
  text: string;
  hint: ReactNode;
  action?: { label: string; command: string };
}) {
  return (
    <div className="mt-1.5 rounded border border-edge bg-bg-2/40 px-2 py-1.5">
      <div className="text-ink-0">{text}</div>
      <div className="mt-0.5 text-ink-2">{hint}</div>
      {action && (
        <button
          type="button"
          className={clsx(SECONDARY, 'mt-1.5')}
          title={action.command}
          onClick={() => runInTerminalTab(action.command)}
        >
          {action.label}
        </button>
      )}
    </div>
  );
}

type RepoBusy = 'commit' | 'create_repo' | null;

function CommitBox({
  status,
  busy,
  setBusy,
  log,
}: {
  status: ShipStatus;
  busy: RepoBusy;
  setBusy: (b: RepoBusy) => void;
  log: ShipLog;
}) {
  const [message, setMessage] = useState('');
  const prefill = useChatStore((s) => commitPrefill(s.messages));
  // An emptied box (after a commit, too) takes the newest "/plan" request again.
  useEffect(() => {
    if (message === '' && prefill) setMessage(prefill);
  }, [message, prefill]);
  const running = useRef(false);
  const clean = status.dirty_files === 0;
  const disabled = busy !== null || clean;

  const commit = async () => {
    if (running.current) return;
    running.current = true;
    let started = false;
    try {
      const ok = await commitAndPush(message, log, () => {
        started = true;
        setBusy('commit');
      });
      if (ok) setMessage('');
    } finally {
      running.current = false;
      if (started) {
        setBusy(null);
        refresh();
      }
    }
  };

  return (
    <div className="mt-2">
      <label className="mb-1 block text-ink-2" htmlFor="ship-commit-message">
        commit message
      </label>
      <textarea
        id="ship-commit-message"
        rows={2}
        className={clsx(FIELD, 'resize-none')}
        placeholder="what changed and why"
        value={message}
        onChange={(e) => setMessage(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && hasCommandKey(e)) {
            e.preventDefault();
            if (!disabled) void commit();
          }
        }}
      />
      <button
        type="button"
        className={clsx(PRIMARY, 'mt-1.5 w-full')}
        disabled={disabled}
        onClick={() => void commit()}
      >
        {busy === 'commit' ? 'Committing & pushing…' : 'Commit & Push'}
      </button>
      {clean && <div className="mt-1 text-ink-2">Nothing to commit — workspace is clean.</div>}
    </div>
  );
}

interface OwnerState {
  list: GhOwner[];
  loading: boolean;
  chosen: string | null;
}

function OwnerField({ owners, onChoose }: { owners: OwnerState; onChoose: (login: string) => void }) {
  if (owners.list.length > 1) {
    return (
      <Select
        fullWidth
        size="xs"
        title="owner"
        value={owners.chosen ?? owners.list[0].login}
        onChange={onChoose}
        options={owners.list.map((o) => ({
          value: o.login,
          label: `${o.login}  (${o.kind === 'user' ? 'personal' : 'org'})`,
        }))}
      />
    );
  }
  const text =
    owners.loading && owners.list.length === 0 ? 'loading accounts…' : (owners.list[0]?.login ?? '(default account)');
  return <input aria-label="owner" readOnly className={clsx(FIELD, 'text-ink-1')} value={text} />;
}

function CreateRepoForm({
  root,
  busy,
  setBusy,
  owners,
  setOwners,
  log,
  onClose,
}: {
  root: string;
  busy: RepoBusy;
  setBusy: (b: RepoBusy) => void;
  owners: OwnerState;
  setOwners: (update: (o: OwnerState) => OwnerState) => void;
  log: ShipLog;
  onClose: () => void;
}) {
  const [name, setName] = useState(() => repoNameFromRoot(root));
  const [isPrivate, setPrivate] = useState(true);
  const empty = owners.list.length === 0;

  useEffect(() => {
    if (!empty) return;
    let live = true;
    setOwners((o) => ({ ...o, loading: true }));
    hostCommands.shipListGhOwners().then(
      (list) => {
        if (live) setOwners(() => ({ list, loading: false, chosen: list[0]?.login ?? null }));
      },
      () => {
        if (live) setOwners((o) => ({ ...o, loading: false }));
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the owners load once when the form opens; `empty` only matters then
  }, []);

  const create = async () => {
    if (name.trim() === '' || busy !== null) return;
    setBusy('create_repo');
    try {
      if (await createGithubRepo({ name, isPrivate, owner: owners.chosen }, log)) onClose();
    } finally {
      setBusy(null);
      refresh();
    }
  };

  return (
    <div className="mt-2 space-y-1.5 rounded border border-edge bg-bg-2/40 p-2" data-testid="ship-create-form">
      <div>
        <div className="mb-0.5 text-ink-2">owner</div>
        <OwnerField owners={owners} onChoose={(chosen) => setOwners((o) => ({ ...o, chosen }))} />
      </div>
      <div>
        <label className="mb-0.5 block text-ink-2" htmlFor="ship-repo-name">
          repo name
        </label>
        <input
          id="ship-repo-name"
          className={clsx(FIELD, 'font-mono')}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
      </div>
      <label className="flex items-center gap-1.5 text-ink-1">
        <input type="checkbox" checked={isPrivate} onChange={(e) => setPrivate(e.target.checked)} />
        Private
      </label>
      <div className="flex gap-1.5 pt-0.5">
        <button
          type="button"
          className={PRIMARY}
          disabled={busy !== null || name.trim() === ''}
          onClick={() => void create()}
        >
          {busy === 'create_repo' ? 'Creating…' : 'Create & Push'}
        </button>
        <button type="button" className={SECONDARY} onClick={onClose}>
          Cancel
        </button>
      </div>
    </div>
  );
}

function RepoSection({ status, root, log }: { status: ShipStatus; root: string; log: ShipLog }) {
  const [busy, setBusy] = useState<RepoBusy>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [owners, setOwnerState] = useState<OwnerState>({ list: [], loading: false, chosen: null });
  const setOwners = useCallback((update: (o: OwnerState) => OwnerState) => setOwnerState(update), []);

  if (!status.is_git_repo) {
    return (
      <Section id="repo" title="Repo">
        <HintBlock
          text="Not a git repository."
          hint={
            <>
              Run <code className="font-mono">git init</code> in the workspace, then come back.
            </>
          }
        />
      </Section>
    );
  }
  const remote = status.remote_url;
  let creation: ReactNode;
  if (!status.gh_installed) {
    creation = (
      <HintBlock
        text="No GitHub remote yet."
        hint="Velmar uses the gh CLI to create repos. Install it once and you're set."
        action={{ label: 'Install gh CLI', command: GH_INSTALL_COMMAND }}
      />
    );
  } else if (!status.gh_authed) {
    creation = (
      <HintBlock
        text="No GitHub remote yet."
        hint="gh is installed — sign in once and Velmar can create repos for you."
        action={{ label: 'Sign in to GitHub', command: GH_LOGIN_COMMAND }}
      />
    );
  } else if (!formOpen) {
    creation = (
      <button type="button" className={clsx(PRIMARY, 'mt-2 w-full')} onClick={() => setFormOpen(true)}>
        Create GitHub repo
      </button>
    );
  } else {
    creation = (
      <CreateRepoForm
        root={root}
        busy={busy}
        setBusy={setBusy}
        owners={owners}
        setOwners={setOwners}
        log={log}
        onClose={() => setFormOpen(false)}
      />
    );
  }

  return (
    <Section id="repo" title="Repo">
      <Row label="branch" value={status.branch ?? '—'} mono />
      <Row label="remote" value={remote ? withoutCredentials(remote) : 'none'} mono muted={!remote} />
      <Row
        label="changes"
        value={status.dirty_files === 0 ? 'clean' : pendingText(status.dirty_files)}
        muted={status.dirty_files === 0}
      />
      {remote ? <CommitBox status={status} busy={busy} setBusy={setBusy} log={log} /> : creation}
    </Section>
  );
}

type DeployBusy = 'preview' | 'production' | null;

function LocalDeploy({ status, log }: { status: ShipStatus; log: ShipLog }) {
  const [busy, setBusy] = useState<DeployBusy>(null);
  if (!status.vercel_installed) {
    return (
      <div className="space-y-1.5">
        <div className="text-ink-1">Local CLI deploys go through Vercel. Install the CLI to enable.</div>
        <div className="flex gap-1.5">
          <button
            type="button"
            className={SECONDARY}
            title={VERCEL_INSTALL_COMMAND}
            onClick={() => runInTerminalTab(VERCEL_INSTALL_COMMAND)}
          >
            Install
          </button>
          <button
            type="button"
            className={SECONDARY}
            title={VERCEL_SUDO_INSTALL_COMMAND}
            onClick={() => runInTerminalTab(VERCEL_SUDO_INSTALL_COMMAND)}
          >
            Install (sudo)
          </button>
        </div>
        <div className="text-ink-2">
          Try <b>Install</b> first. If you get an <code className="rounded bg-bg-2 px-1 font-mono">EACCES</code> error,
          click <b>Install (sudo)</b> and type your password.
        </div>
      </div>
    );
  }
  const deploy = async (production: boolean) => {
    setBusy(production ? 'production' : 'preview');
    try {
      await deployVercel(production, log);
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="space-y-1.5">
      <div className="flex gap-1.5">
        <button type="button" className={SECONDARY} disabled={busy !== null} onClick={() => void deploy(false)}>
          {busy === 'preview' ? 'Deploying preview…' : 'Deploy preview'}
        </button>
        <button type="button" className={PRIMARY} disabled={busy !== null} onClick={() => void deploy(true)}>
          {busy === 'production' ? 'Deploying…' : 'Deploy to Production'}
        </button>
      </div>
      <div className="flex items-center gap-1.5 text-ink-2">
        First time on this project?
        <button
          type="button"
          className={SMALL}
          title={VERCEL_LOGIN_COMMAND}
          onClick={() => runInTerminalTab(VERCEL_LOGIN_COMMAND)}
        >
          Login
        </button>
      </div>
    </div>
  );
}

function DeploySection({ status, log }: { status: ShipStatus; log: ShipLog }) {
  const selected = useShipStore((s) => s.selectedProvider);
  const setSelected = useShipStore((s) => s.setSelectedProvider);
  useEffect(() => ensureSelectedProvider(), [selected]);
  const provider = providerById(selected);
  const remote = status.remote_url;
  return (
    <Section id="deploy" title="Deploy">
      <Row
        label="framework"
        value={status.detected_framework ?? 'not detected'}
        mono
        muted={!status.detected_framework}
      />
      {remote ? (
        <div className="mt-2 space-y-1.5 rounded border border-edge bg-bg-2/40 p-2">
          <div className="font-medium text-ink-0">Auto-deploy on every push</div>
          <Select
            fullWidth
            size="xs"
            title="Deploy provider"
            value={provider.id}
            onChange={(id) => setSelected(id as DeployProviderId)}
            options={DEPLOY_PROVIDERS.map((p) => ({
              value: p.id,
              label: p.name,
              icon: <span className="w-5 shrink-0 text-center font-mono text-[10px]">{p.badge}</span>,
              hint: p.id === RECOMMENDED_PROVIDER ? 'recommended' : undefined,
            }))}
          />
          <div className="text-ink-1">{provider.blurb}</div>
          {!provider.prefillsRepo && (
            <div className="text-ink-2">
              {`${provider.name} doesn't have a one-click import URL — we'll open the new-project page and you'll pick the repo from a list.`}
            </div>
          )}
          <button
            type="button"
            className={clsx(PRIMARY, 'w-full')}
            onClick={() => void connectProvider(provider, remote, log)}
          >
            {`Connect to ${provider.name} →`}
          </button>
        </div>
      ) : (
        <div className="mt-1.5 text-ink-2">
          Push this folder to GitHub first (use the Repo section above), then come back to connect a deploy provider.
        </div>
      )}
      <details className="mt-2" data-testid="ship-local-deploy">
        <summary className="cursor-pointer select-none text-ink-1">Advanced: deploy from local CLI</summary>
        <div className="mt-1.5">
          <LocalDeploy status={status} log={log} />
        </div>
      </details>
    </Section>
  );
}

function ToolRow({
  name,
  dot,
  text,
  actions,
}: {
  name: string;
  dot: string;
  text: string;
  actions: { label: string; command: string }[];
}) {
  return (
    // The buttons go to a line of their own in a narrow side bar, so the status stays readable.
    <div className="flex flex-wrap items-center gap-x-2 gap-y-1 py-1" data-testid={`ship-tool-${name}`}>
      <span className={clsx('inline-block h-2 w-2 shrink-0 rounded-full', dot)} />
      <span className="font-mono text-ink-0">{name}</span>
      <span className="whitespace-nowrap text-ink-2">{text}</span>
      {actions.length > 0 && (
        <span className="ml-auto flex gap-1">
          {actions.map((a) => (
            <button
              key={a.label}
              type="button"
              className={SMALL}
              title={a.command}
              onClick={() => runToolAction(a.command)}
            >
              {a.label}
            </button>
          ))}
        </span>
      )}
    </div>
  );
}

function ToolsSection({ status }: { status: ShipStatus }) {
  const gh = !status.gh_installed
    ? { dot: 'bg-ink-2', text: 'not installed', actions: [{ label: 'Install', command: GH_INSTALL_COMMAND }] }
    : !status.gh_authed
      ? { dot: 'bg-warn', text: 'not authed', actions: [{ label: 'Login', command: GH_LOGIN_COMMAND }] }
      : { dot: 'bg-ok', text: 'authed', actions: [] };
  const vercel = status.vercel_installed
    ? { dot: 'bg-ok', text: 'ready', actions: [] }
    : {
        dot: 'bg-ink-2',
        text: 'not installed',
        actions: [
          { label: 'Install', command: VERCEL_INSTALL_COMMAND },
          { label: 'sudo', command: VERCEL_SUDO_INSTALL_COMMAND },
        ],
      };
  return (
    <Section id="tools" title="Tools">
      <ToolRow name="gh" {...gh} />
      <ToolRow name="vercel" {...vercel} />
    </Section>
  );
}

const DOT: Record<string, string> = { ok: 'bg-ok', error: 'bg-danger' };

function HistoryItem({ entry, log }: { entry: ShipLogEntry; log: ShipLog }) {
  const [open, setOpen] = useState(false);
  const body = entry.body;
  return (
    <li className="border-t border-edge first:border-t-0" data-testid="ship-history-item">
      <div
        role={body ? 'button' : undefined}
        tabIndex={body ? 0 : undefined}
        aria-expanded={body ? open : undefined}
        className={clsx('flex items-start gap-1.5 py-1', body && 'cursor-pointer')}
        onClick={() => body && setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (body && (e.key === 'Enter' || e.key === ' ')) {
            e.preventDefault();
            setOpen((o) => !o);
          }
        }}
      >
        <span className={clsx('mt-1 inline-block h-2 w-2 shrink-0 rounded-full', DOT[entry.kind] ?? 'bg-accent')} />
        <div className="min-w-0 flex-1">
          <div className="break-words text-ink-0" data-testid="ship-history-title">
            {entry.title}
          </div>
          {entry.url && (
            <a
              href={entry.url}
              className="block truncate font-mono text-[11px] text-accent hover:underline"
              title={entry.url}
              onClick={(e) => {
                // The window never navigates away: the system's browser opens the address.
                e.preventDefault();
                e.stopPropagation();
                void openHistoryLink(entry.url!, log);
              }}
            >
              {entry.url}
            </a>
          )}
        </div>
        {body && <span className="shrink-0 text-ink-2">{open ? '▾' : '▸'}</span>}
      </div>
      {body && open && (
        <pre className="mb-1.5 max-h-[14rem] overflow-auto whitespace-pre-wrap break-words rounded bg-bg-inset p-1.5 font-mono text-[11px] text-ink-1">
          {body}
        </pre>
      )}
    </li>
  );
}

function HistorySection({ entries, log, onClear }: { entries: ShipLogEntry[]; log: ShipLog; onClear: () => void }) {
  return (
    <section
      className="rounded-md border border-edge bg-bg-0/50 px-2.5 py-2"
      aria-label="History"
      data-testid="ship-history"
    >
      <div className="mb-1 flex items-center justify-between">
        <h3 className="text-[11px] font-medium uppercase tracking-wide text-ink-2">History</h3>
        <button type="button" className="text-[11px] text-ink-2 hover:text-ink-0" title="Clear log" onClick={onClear}>
          clear
        </button>
      </div>
      <ul>
        {entries.map((e) => (
          <HistoryItem key={e.id} entry={e} log={log} />
        ))}
      </ul>
    </section>
  );
}

function Placeholder({ title }: { title: string }) {
  return (
    <Section id={`placeholder-${title.toLowerCase()}`} title={title}>
      <div className="space-y-1.5 py-0.5">
        <div className="h-2.5 w-3/4 animate-pulse rounded bg-bg-3" />
        <div className="h-2.5 w-1/2 animate-pulse rounded bg-bg-3" />
      </div>
    </Section>
  );
}

export function ShipView() {
  const root = useWorkspaceStore((s) => s.root);
  useFollowWorkspace(refresh);
  const status = useShipStore((s) => s.status);
  const loading = useShipStore((s) => s.loading);
  const error = useShipStore((s) => s.error);
  const [entries, setEntries] = useState<ShipLogEntry[]>([]);
  // The list as last pushed, so that flows finishing together each add their entry once.
  const latest = useRef(entries);
  const log = useCallback<ShipLog>((entry) => {
    latest.current = pushShipLog(latest.current, entry);
    setEntries(latest.current);
  }, []);
  const clear = useCallback(() => {
    latest.current = [];
    setEntries([]);
  }, []);

  useEffect(() => {
    if (error !== null) log({ kind: 'error', title: 'Failed to read ship status', body: error });
  }, [error, log]);

  return (
    <div className="flex h-full min-h-0 flex-col text-xs" data-testid="ship-view">
      <div className="flex h-9 shrink-0 items-center justify-end px-2">
        <button
          type="button"
          title="Reload"
          aria-label="Reload"
          onClick={refresh}
          className="rounded p-1 text-ink-2 transition-colors hover:bg-bg-3 hover:text-ink-0"
        >
          <RefreshIcon size={15} className={clsx(loading && 'animate-spin')} />
        </button>
      </div>
      {!root ? (
        <div className="px-3 py-2 text-ink-2">Open a folder to publish or deploy.</div>
      ) : (
        <div className="min-h-0 flex-1 space-y-2.5 overflow-y-auto px-2.5 pb-4">
          {status ? (
            <>
              <RepoSection status={status} root={root} log={log} />
              <DeploySection status={status} log={log} />
              <ToolsSection status={status} />
            </>
          ) : (
            loading && ['Repo', 'Deploy', 'Tools'].map((t) => <Placeholder key={t} title={t} />)
          )}
          {entries.length > 0 && <HistorySection entries={entries} log={log} onClear={clear} />}
        </div>
      )}
    </div>
  );
}
