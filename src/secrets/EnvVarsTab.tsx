import { useCallback, useEffect, useRef, useState } from 'react';
import { showToast } from '../ui/useToastStore';
import { featureStores, useFeature } from '../workbench/features';
import { deleteEnvVar, envVarNameError, getEnvVar, listEnvVarNames, setEnvVar } from './envVars';

const MONO = 'font-mono';
const BUTTON = 'rounded border border-edge px-2 py-0.5 text-[11px] text-ink-1 hover:bg-bg-2 disabled:opacity-50';
const FIELD =
  'rounded border border-edge bg-bg-inset px-2 py-1 font-mono text-xs text-ink-0 outline-none focus:border-accent';
const NO_ASSIST = { spellCheck: false, autoCapitalize: 'off', autoComplete: 'off', autoCorrect: 'off' } as const;

const reason = (e: unknown, fallback: string) => {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return fallback;
};

/** Whether the value was stored; a refusal has been told to the user. */
async function save(root: string, name: string, value: string): Promise<boolean> {
  try {
    await setEnvVar(root, name, value);
    showToast({
      tone: 'ok',
      title: `Saved ${name}`,
      body: '.env.local materialized at workspace root (gitignored).',
      ttl_ms: 4500,
    });
    return true;
  } catch (e) {
    showToast({ tone: 'warn', title: `Could not save ${name}`, body: reason(e, 'The keyring refused the write.') });
    return false;
  }
}

function EnvVarRow({ root, name, onChanged }: { root: string; name: string; onChanged: () => void }) {
  const [value, setValue] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  // What the row showed before Edit, which had to read the secret to fill the field.
  const before = useRef<{ value: string; hidden: boolean } | null>(null);

  const read = async (): Promise<string | null> => {
    if (value !== null) return value;
    setReading(true);
    try {
      const got = await getEnvVar(root, name);
      if (got !== null) setValue(got);
      return got;
    } catch {
      return null;
    } finally {
      setReading(false);
    }
  };
  const startEdit = async () => {
    const hidden = value === null;
    const got = await read();
    if (got === null) return;
    before.current = { value: got, hidden };
    setEditing(got);
  };
  const cancel = () => {
    setEditing(null);
    if (before.current?.hidden) setValue(null);
    before.current = null;
  };
  const commit = async () => {
    if (editing === null) return;
    const next = editing;
    const old = before.current;
    before.current = null;
    setEditing(null);
    if (await save(root, name, next)) {
      setValue(next);
    } else {
      // A refused write may still have reached the keyring before a later step failed, so what
      // the row shows is read back rather than assumed.
      const stored = await getEnvVar(root, name).catch(() => undefined);
      setValue(stored === undefined ? (old?.value ?? null) : stored);
    }
    onChanged();
  };
  const remove = async () => {
    try {
      await deleteEnvVar(root, name);
    } catch (e) {
      showToast({
        tone: 'warn',
        title: `Could not delete ${name}`,
        body: reason(e, 'The keyring refused the delete.'),
      });
    }
    onChanged();
  };

  return (
    <div className="flex items-center gap-2 border-b border-edge/50 py-1.5 last:border-b-0" data-testid="env-var-row">
      <span className={`${MONO} w-40 truncate text-xs text-ink-0`} title={name}>
        {name}
      </span>
      {editing !== null ? (
        <>
          <input
            className={`${FIELD} min-w-0 flex-1`}
            aria-label={`Value of ${name}`}
            value={editing}
            autoFocus
            {...NO_ASSIST}
            onChange={(e) => setEditing(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void commit();
              if (e.key === 'Escape') {
                e.stopPropagation();
                cancel();
              }
            }}
          />
          <button className={BUTTON} onClick={() => void commit()}>
            Save
          </button>
          <button className={BUTTON} onClick={cancel}>
            Cancel
          </button>
        </>
      ) : (
        <>
          <span className={`${MONO} min-w-0 flex-1 truncate text-xs text-ink-1`}>
            {value === null ? '••••••••••••' : value === '' ? <em>(empty)</em> : value}
          </span>
          <button className={BUTTON} disabled={reading} onClick={() => (value === null ? void read() : setValue(null))}>
            {reading ? '…' : value === null ? 'Reveal' : 'Hide'}
          </button>
          <button className={BUTTON} onClick={() => void startEdit()}>
            Edit
          </button>
          <button
            className={BUTTON}
            title="Remove from the keyring and .env.local"
            aria-label={`Remove ${name}`}
            onClick={() => void remove()}
          >
            ✕
          </button>
        </>
      )}
    </div>
  );
}

export function EnvVarsTab() {
  const root = useFeature(featureStores.workspace, (s) => s.root, null);
  const [names, setNames] = useState<string[] | null>(null);
  const [name, setName] = useState('');
  const [value, setValue] = useState('');
  const [saving, setSaving] = useState(false);
  // Only the latest load for the open root may land.
  const generation = useRef(0);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    if (!root) return;
    void listEnvVarNames(root).then((list) => {
      if (generation.current === mine) setNames(list);
    });
  }, [root]);
  useEffect(() => {
    setNames(null);
    reload();
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not an element: the cleanup must bump the very value that loads compare with
      generation.current++;
    };
  }, [reload]);

  if (!root) return <div className="text-xs text-ink-2">Open a workspace first — env vars are stored per-project.</div>;

  const invalid = name === '' ? null : envVarNameError(name);
  const taken = names?.includes(name) ?? false;
  const canAdd = name !== '' && value !== '' && !invalid && !taken && !saving;
  const add = async () => {
    if (!canAdd) return;
    setSaving(true);
    await save(root, name, value);
    reload();
    setName('');
    setValue('');
    setSaving(false);
  };

  return (
    <div className="flex flex-col gap-3 text-xs">
      <div className="text-ink-2">
        Per-workspace secrets stored in <strong className="text-ink-1">system keyring</strong>. Velmar rewrites{' '}
        <span className={MONO}>.env.local</span> at the workspace root on every save so Vite / Next / Astro /
        dotenv-using projects pick them up automatically. <span className={MONO}>.env.local</span> is added to your{' '}
        <span className={MONO}>.gitignore</span> on first save.
      </div>
      {names === null ? (
        <div className="text-ink-2">Loading…</div>
      ) : names.length === 0 ? (
        <div className="rounded border border-dashed border-edge p-4 text-center text-ink-2">
          No env vars yet. Add one below.
        </div>
      ) : (
        <div className="rounded border border-edge px-2">
          {names.map((n) => (
            <EnvVarRow key={n} root={root} name={n} onChanged={reload} />
          ))}
        </div>
      )}
      <div className="flex items-center gap-2">
        <input
          className={`${FIELD} w-40`}
          placeholder="NAME"
          aria-label="Name"
          value={name}
          {...NO_ASSIST}
          onChange={(e) => setName(e.target.value)}
        />
        <input
          className={`${FIELD} min-w-0 flex-1`}
          placeholder="value"
          aria-label="Value"
          value={value}
          {...NO_ASSIST}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void add();
          }}
        />
        <button className={BUTTON} disabled={!canAdd} onClick={() => void add()}>
          {saving ? 'Saving…' : 'Add'}
        </button>
      </div>
      {invalid ? (
        <div className="text-warn">{invalid}</div>
      ) : taken ? (
        <div className="text-warn">"{name}" already exists — edit it above instead.</div>
      ) : null}
    </div>
  );
}
