// The three documents as plain text (model output is never rendered as markup), their save, and
// the way to a workspace when none is open.
import { clsx } from 'clsx';
import { useEffect, useRef, useState } from 'react';
import { open as openDialog } from '../shell/dialog';
import { CutText } from '../ui/CutText';
import { showToast } from '../ui/useToastStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import { saveGenesisArtifacts } from './pipeline';
import { BACKLOG_PATH, BLUEPRINT_PATH, GENESIS_PATH } from './roles';
import { useGenesisStore } from './useGenesisStore';

type Doc = 'genesis' | 'backlog' | 'blueprint';
type Notice = { kind: 'no-ws' | 'failed'; message: string } | null;

const TABS: { doc: Doc; label: string }[] = [
  { doc: 'genesis', label: 'genesis.md' },
  { doc: 'backlog', label: 'backlog.json' },
  { doc: 'blueprint', label: 'blueprint.md' },
];

const NO_WORKSPACE =
  'No workspace open. Genesis writes to .velmar/genesis.md, .velmar/backlog.json, and .velmar/blueprint.md in your project — pick a folder to save into.';
const REOPEN_SAVE_DELAY_MS = 50;

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The shell's folder picker; tests stand in for it. */
export const previewServices = {
  pickFolder: async (): Promise<string | null> => {
    const picked = await openDialog({
      directory: true,
      multiple: false,
      title: 'Select a folder to save Genesis artifacts into',
    });
    return Array.isArray(picked) ? (picked[0] ?? null) : picked;
  },
};

export function GenesisPreviewView() {
  const status = useGenesisStore((s) => s.status);
  const genesis = useGenesisStore((s) => s.genesis);
  const backlog = useGenesisStore((s) => s.backlog);
  const blueprint = useGenesisStore((s) => s.blueprint);
  const editGenesis = useGenesisStore((s) => s.editGenesis);
  const [shown, setShown] = useState<Doc>('genesis');
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const save = async () => {
    setNotice(null);
    if (!useWorkspaceStore.getState().root) {
      setNotice({ kind: 'no-ws', message: NO_WORKSPACE });
      return;
    }
    setSaving(true);
    const s = useGenesisStore.getState();
    try {
      // A backlog is always set with the documents; the fallback only keeps the types honest.
      const paths = await saveGenesisArtifacts({
        genesis: s.genesis,
        backlog: s.backlog ?? { version: 1, generatedAt: new Date().toISOString(), epics: [] },
        blueprint: s.blueprint,
      });
      useGenesisStore.getState().markSaved();
      showToast({
        tone: 'ok',
        title: 'Genesis saved',
        body: `Wrote ${paths.genesisPath}, ${paths.backlogPath}, and ${paths.blueprintPath}.`,
      });
    } catch (err) {
      if (mounted.current)
        setNotice({ kind: 'failed', message: `Couldn't write Genesis artifacts to disk: ${messageOf(err)}` });
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const openFolder = async () => {
    try {
      const folder = await previewServices.pickFolder();
      if (!folder) return;
      await useWorkspaceStore.getState().openFolder(folder);
      setNotice(null);
      // The newly opened workspace must be in place before the writes go out.
      setTimeout(() => void save(), REOPEN_SAVE_DELAY_MS);
    } catch (err) {
      setNotice({ kind: 'failed', message: `Couldn't open folder picker: ${messageOf(err)}` });
    }
  };

  const startOver = () => {
    if (window.confirm('Discard everything and start over with a new master prompt?'))
      useGenesisStore.getState().reset();
  };

  const text = shown === 'genesis' ? genesis : shown === 'backlog' ? JSON.stringify(backlog, null, 2) : blueprint;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div role="tablist" className="grid grid-cols-3 border-b border-edge font-mono text-xs">
        {TABS.map(({ doc, label }) => (
          <button
            key={doc}
            type="button"
            role="tab"
            aria-selected={shown === doc}
            onClick={() => setShown(doc)}
            className={clsx(
              'px-3 py-2 text-center',
              shown === doc ? 'border-b-2 border-accent text-ink-0' : 'text-ink-2 hover:text-ink-0',
            )}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-3">
        {shown === 'genesis' && editing ? (
          <textarea
            aria-label="genesis.md"
            value={genesis}
            onChange={(e) => editGenesis(e.target.value)}
            className="h-full w-full resize-none rounded border border-edge bg-bg-inset p-2 font-mono text-xs text-ink-0 outline-none focus:border-accent"
          />
        ) : (
          <CutText
            key={shown}
            text={text}
            testId="genesis-document"
            cutTestId="genesis-document-cut"
            className="whitespace-pre-wrap break-words font-mono text-xs leading-relaxed text-ink-0"
          />
        )}
      </div>
      {notice && (
        <div role="alert" className="flex items-start gap-3 border-t border-danger/40 bg-danger/10 px-4 py-2 text-xs">
          <div className="min-w-0 flex-1">
            <div className="font-semibold text-danger">
              {notice.kind === 'no-ws' ? 'No workspace open' : 'Save failed'}
            </div>
            <div className="mt-0.5 whitespace-pre-wrap break-words text-ink-0">{notice.message}</div>
          </div>
          {notice.kind === 'no-ws' && (
            <button
              type="button"
              onClick={() => void openFolder()}
              className="rounded border border-edge bg-bg-1 px-2 py-1 text-ink-0 hover:bg-bg-3"
            >
              Open a folder…
            </button>
          )}
          <button type="button" onClick={() => setNotice(null)} className="rounded px-2 py-1 text-ink-1 hover:bg-bg-3">
            Dismiss
          </button>
        </div>
      )}
      <div className="flex items-center gap-2 border-t border-edge px-4 py-2.5">
        {status === 'preview' && shown === 'genesis' && (
          <button
            type="button"
            onClick={() => setEditing((e) => !e)}
            className="rounded border border-edge px-3 py-1.5 text-xs text-ink-0 hover:bg-bg-3"
          >
            {editing ? 'Done editing' : 'Edit before saving'}
          </button>
        )}
        <button
          type="button"
          onClick={startOver}
          className="rounded px-3 py-1.5 text-xs text-ink-1 hover:bg-bg-3 hover:text-ink-0"
        >
          Start over
        </button>
        <span className="flex-1" />
        {status === 'preview' ? (
          <button
            type="button"
            disabled={saving || !genesis.trim()}
            onClick={() => void save()}
            className="rounded bg-accent px-3 py-1.5 text-xs font-medium text-white hover:opacity-90 disabled:cursor-not-allowed disabled:opacity-40"
          >
            {saving ? 'Saving…' : 'Save all 3 artifacts to .velmar/'}
          </button>
        ) : (
          <button
            type="button"
            onClick={() => useGenesisStore.getState().close()}
            className="rounded bg-accent px-3 py-1.5 text-xs font-medium text-white hover:opacity-90"
          >
            Done
          </button>
        )}
      </div>
      {status === 'saved' && (
        <div data-testid="genesis-saved" className="border-t border-ok/40 bg-ok/10 px-4 py-2 text-xs text-ok">
          {`✓ Saved. ${[GENESIS_PATH, BACKLOG_PATH, BLUEPRINT_PATH].join(' · ')} are now in your workspace. Every /plan and /fix will read these as priority context.`}
        </div>
      )}
    </div>
  );
}
