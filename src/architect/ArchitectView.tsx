import { clsx } from 'clsx';
import { useEffect } from 'react';
import { FolderIcon } from '../ui/Icon';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import type { ArchitectTab } from './architectDoc';
import { SchemaCanvas } from './SchemaCanvas';
import { StackCanvas } from './StackCanvas';
import { useArchitectStore } from './useArchitectStore';

const TABS: { id: ArchitectTab; label: string }[] = [
  { id: 'stack', label: 'Stack' },
  { id: 'schema', label: 'Schema' },
  { id: 'notes', label: 'Notes' },
];

export function savedAge(lastSavedAt: number, now: number): string {
  const ms = now - lastSavedAt;
  if (ms < 5_000) return 'just now';
  if (ms < 60_000) return `${Math.floor(ms / 1000)}s ago`;
  if (ms < 3_600_000) return `${Math.floor(ms / 60_000)}m ago`;
  return new Date(lastSavedAt).toLocaleTimeString();
}

function SaveStatus() {
  const loading = useArchitectStore((s) => s.loading);
  const dirty = useArchitectStore((s) => s.dirty);
  const lastSavedAt = useArchitectStore((s) => s.lastSavedAt);
  // Drawn again whenever the store changes; no timer refreshes the age.
  useArchitectStore((s) => s.doc);
  if (loading) return <span className="text-xs text-ink-2">Loading…</span>;
  if (dirty)
    return (
      <span className="flex items-center gap-1.5 text-xs text-ink-1" data-testid="architect-status">
        <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-warn" />
        Saving…
      </span>
    );
  if (lastSavedAt > 0)
    return (
      <span className="text-xs text-ink-1" data-testid="architect-status">
        Saved {savedAge(lastSavedAt, Date.now())}
      </span>
    );
  return (
    <span className="text-xs text-ink-2 opacity-70" data-testid="architect-status">
      Not saved yet
    </span>
  );
}

const NOTES_PLACEHOLDER = [
  'Examples:',
  '',
  '- Mobile-first; must work offline for read-only views.',
  '- Postgres only — no MongoDB. We have ops experience with PG.',
  '- Auth via Clerk for v1, may migrate to self-hosted later.',
  '- Target p95 page load < 1.5s. Heavy use of edge caching.',
  '- Multi-tenant by user_id; no shared rows across orgs.',
].join('\n');

function NotesTab() {
  const notes = useArchitectStore((s) => s.doc.notes);
  return (
    <div className="flex h-full flex-col gap-2 p-6">
      <div className="text-sm font-semibold text-ink-0">Architecture notes</div>
      <p className="text-xs text-ink-1">
        Free-form context the planner uses alongside the visual design. Constraints, non-goals, performance targets,
        legacy data considerations — anything that helps the agent make better calls.
      </p>
      <textarea
        aria-label="Architecture notes"
        className="min-h-0 flex-1 resize-none rounded border border-edge bg-bg-0 p-3 font-mono text-xs text-ink-0 outline-none focus:border-accent"
        value={typeof notes === 'string' ? notes : ''}
        placeholder={NOTES_PLACEHOLDER}
        onChange={(e) => useArchitectStore.getState().setNotes(e.target.value)}
      />
    </div>
  );
}

function NoFolder() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 text-center text-ink-1">
      <FolderIcon size={28} className="text-ink-2" />
      <div className="text-sm text-ink-0">Open a folder first</div>
      <div className="max-w-md text-xs">
        The architect doc is stored at <code className="font-mono">.velmar/architect.json</code> inside your project.
        Open a workspace from the Explorer panel to start designing.
      </div>
    </div>
  );
}

export function ArchitectView() {
  const root = useWorkspaceStore((s) => s.root);
  const tab = useArchitectStore((s) => s.tab);
  const loading = useArchitectStore((s) => s.loading);

  useEffect(() => {
    if (!root) return;
    void useArchitectStore.getState().loadFromDisk();
    // Hidden, or another root: pending edits go into the folder they were made in.
    return () => void useArchitectStore.getState().flush();
  }, [root]);

  return (
    <div className="flex h-full flex-col bg-bg-1" data-testid="architect-view">
      <div className="flex h-9 shrink-0 items-center justify-end gap-3 border-b border-edge px-3">
        <SaveStatus />
        <div className="flex gap-1" role="tablist">
          {TABS.map((t) => (
            <button
              key={t.id}
              role="tab"
              aria-selected={tab === t.id}
              className={clsx(
                'rounded px-2.5 py-1 text-xs',
                tab === t.id ? 'bg-accent text-white' : 'text-ink-1 hover:bg-bg-2 hover:text-ink-0',
              )}
              onClick={() => useArchitectStore.getState().setTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
      </div>
      <div className="relative min-h-0 flex-1">
        {!root ? (
          <NoFolder />
        ) : loading ? (
          <div className="p-6 text-xs text-ink-1">Loading architect.json…</div>
        ) : tab === 'schema' ? (
          <SchemaCanvas />
        ) : tab === 'notes' ? (
          <NotesTab />
        ) : (
          <StackCanvas />
        )}
      </div>
    </div>
  );
}
