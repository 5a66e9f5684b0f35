import { useState } from 'react';
import { MEMORY_TEMPLATE } from '../knowledge/memoryFile';
import { useMemoryStore } from '../knowledge/useMemoryStore';
import { RefreshIcon } from '../ui/Icon';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';

export function MemoryPanel() {
  const root = useWorkspaceStore((s) => s.root);
  const text = useMemoryStore((s) => s.text);
  const [draft, setDraft] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const reload = () => {
    // A failed reload keeps what is shown.
    useMemoryStore
      .getState()
      .load()
      .catch(() => undefined);
  };
  const save = async () => {
    if (draft === null) return;
    setSaving(true);
    try {
      useMemoryStore.getState().setText(draft);
      await useMemoryStore.getState().save();
      setDraft(null);
    } catch {
      // Stays in editing with the text, so nothing typed is lost.
    } finally {
      setSaving(false);
    }
  };

  const blank = text.trim() === '';
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="memory-panel">
      <div className="flex items-center justify-between px-3 py-1.5">
        <span className="text-[11px] font-semibold uppercase tracking-wide text-ink-2">Memory</span>
        <button
          type="button"
          title="Reload from disk"
          aria-label="Reload from disk"
          className="rounded p-0.5 text-ink-2 hover:bg-bg-3 hover:text-ink-0"
          onClick={reload}
        >
          <RefreshIcon size={12} />
        </button>
      </div>
      {!root ? (
        <div className="px-3 text-ink-2">Open a folder to view its memory.</div>
      ) : draft !== null ? (
        <div className="flex min-h-0 flex-1 flex-col gap-1.5 px-3 pb-3">
          <textarea
            aria-label="Memory text"
            spellCheck={false}
            className="min-h-40 flex-1 resize-none rounded border border-edge bg-bg-inset p-2 font-mono text-[11px] text-ink-0 outline-none focus:border-accent"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
          />
          <div className="flex justify-end gap-1.5">
            <button
              type="button"
              className="rounded border border-edge bg-bg-2 px-2 py-1 hover:bg-bg-3"
              disabled={saving}
              onClick={() => setDraft(null)}
            >
              Cancel
            </button>
            <button
              type="button"
              className="rounded bg-accent px-2 py-1 text-white hover:bg-accent/90 disabled:opacity-50"
              disabled={saving}
              onClick={() => void save()}
            >
              Save
            </button>
          </div>
        </div>
      ) : (
        <div className="flex min-h-0 flex-1 flex-col gap-2 px-3 pb-3">
          <div className="min-h-0 flex-1 overflow-auto">
            {blank ? (
              <div className="flex flex-col gap-1.5 text-ink-2">
                <p>No memory yet for this workspace.</p>
                <p>
                  Anything you save here gets loaded into every plan / implement / review prompt — architecture choices,
                  libraries, things to avoid, conventions to follow.
                </p>
                <p>
                  Try <code className="rounded bg-bg-inset px-1 font-mono">/remember &lt;fact&gt;</code> in the chat, or
                  click Edit below to start.
                </p>
              </div>
            ) : (
              <pre
                className="whitespace-pre-wrap break-words font-mono text-[11px] text-ink-1"
                data-testid="memory-text"
              >
                {text}
              </pre>
            )}
          </div>
          <button
            type="button"
            className="w-full rounded border border-edge bg-bg-2 px-2 py-1 hover:bg-bg-3"
            onClick={() => setDraft(blank ? MEMORY_TEMPLATE : text)}
          >
            {blank ? 'Create memory file' : 'Edit'}
          </button>
        </div>
      )}
    </div>
  );
}
