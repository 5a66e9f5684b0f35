import { clsx } from 'clsx';
import { useEffect, useRef, useState } from 'react';
import { STANDARDS_PATH, ensureStandardsFile } from '../knowledge/standards';
import { buildStyleContext } from '../knowledge/styleContext';
import { Select } from '../ui/Select';
import { useSettingsDialogStore } from '../ui/useSettingsDialogStore';
import { showToast } from '../ui/useToastStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';

export const STYLE_VIEW_ROLES = [
  { value: 'planner', label: 'Planner' },
  { value: 'implementer', label: 'Implementer' },
  { value: 'reviewer', label: 'Reviewer' },
  { value: 'security', label: 'Security' },
  { value: 'qa', label: 'QA' },
  { value: 'auditor', label: 'Auditor' },
  { value: 'verifier', label: 'Verifier' },
  { value: 'explainer', label: 'Explainer' },
  { value: 'debugger', label: 'Debugger' },
];

export const STANDARDS_REFRESH_MS = 3000;

const OVERRIDE_TIP =
  'Both Codebase Baseline (auto-learned) and Team Standards (.velmar/standards.md) are contributing to the agent prompt. When they disagree on a dimension, Team Standards win — the agent gets an explicit override directive.';

export function StyleLayerRow({ active, label, detail }: { active: boolean; label: string; detail: string }) {
  return (
    <div className="flex items-start gap-2 py-1" data-testid="style-layer" data-active={active}>
      <span
        className={clsx(
          'mt-0.5 shrink-0 rounded px-1.5 py-0.5 text-[10px] font-medium',
          active ? 'bg-ok/15 text-ok' : 'bg-bg-3 text-ink-2',
        )}
      >
        {active ? 'Active' : 'Missing'}
      </span>
      <div className="min-w-0">
        <div className="text-ink-0">{label}</div>
        <div className="text-ink-2">{detail}</div>
      </div>
    </div>
  );
}

export function StandardsTab() {
  const [role, setRole] = useState('implementer');
  const [text, setText] = useState('');
  const [loading, setLoading] = useState(true);
  const [tick, setTick] = useState(0);
  const latest = useRef(0);
  // The context is read from the open folder: a read begun in the one left is not shown.
  const root = useWorkspaceStore((s) => s.root);

  useEffect(() => {
    const request = ++latest.current;
    setLoading(true);
    const stale = () => request !== latest.current || useWorkspaceStore.getState().root !== root;
    buildStyleContext(role).then(
      (t) => {
        if (stale()) return;
        setText(t);
        setLoading(false);
      },
      () => {
        if (stale()) return;
        setText('');
        setLoading(false);
      },
    );
  }, [role, tick, root]);

  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), STANDARDS_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  const active = text !== '';
  const baseline = text.includes('### Codebase Baseline');
  const standards = text.includes('### Team Standards');
  const overlay = text.includes('### Personal Style Overlay');

  // The dialog closes only on success: otherwise it stays, and the user reads why in the toast.
  const editOrCreate = async () => {
    const result = await ensureStandardsFile();
    if (result.kind === 'error') {
      showToast({ tone: 'danger', title: "Couldn't open standards file", body: result.reason ?? '' });
      return;
    }
    useSettingsDialogStore.getState().close();
  };

  return (
    <div className="flex flex-col gap-3">
      <div>
        <div className="text-sm font-medium text-ink-0">Active style context</div>
        <div className="text-ink-2">
          The block below is appended to every agent’s system prompt before each LLM call.
        </div>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <span
          data-testid="standards-status"
          className={clsx(
            'inline-flex items-center gap-1.5 rounded px-2 py-0.5',
            active ? 'bg-ok/15 text-ok' : 'bg-bg-3 text-ink-1',
          )}
        >
          <span className={clsx('h-1.5 w-1.5 rounded-full', active ? 'bg-ok' : 'bg-ink-2')} />
          {active ? 'Active' : 'No standards loaded'}
        </span>
        <span data-testid="standards-counts" className="tabular-nums text-ink-2">
          {text.length} chars · ~{Math.ceil(text.length / 4)} tokens
        </span>
        {baseline && standards && (
          <span className="rounded bg-accent/15 px-2 py-0.5 text-accent" title={OVERRIDE_TIP}>
            Standards override active
          </span>
        )}
        {loading && <span className="text-ink-2">refreshing…</span>}
      </div>
      <div className="rounded border border-edge bg-bg-inset/40 p-2">
        <div className="pb-1 text-ink-1">Layers</div>
        <StyleLayerRow
          active={baseline}
          label="Codebase Baseline"
          detail={
            baseline
              ? 'Auto-learned from the workspace — naming, error handling, test framework, frameworks in use. Refreshes after every applied patch.'
              : "Auto-learn scan hasn't run yet for this workspace. Open + close a project once to trigger."
          }
        />
        <StyleLayerRow
          active={standards}
          label="Team Standards"
          detail={
            standards
              ? `Loaded from ${STANDARDS_PATH}. Edit any time; every agent picks up changes on the next run.`
              : `No ${STANDARDS_PATH} in this workspace. Click "Edit Standards" below to create one from the starter template.`
          }
        />
        <StyleLayerRow
          active={overlay}
          label="Personal Overlay"
          detail={
            overlay
              ? 'Your per-user taste preferences are active. Edit in Settings → Personal Style.'
              : 'All knobs at defaults. Edit in Settings → Personal Style to customize.'
          }
        />
      </div>
      <div className="flex items-center gap-2">
        <span className="text-ink-1">View as agent</span>
        <Select
          value={role}
          onChange={setRole}
          options={STYLE_VIEW_ROLES}
          title="Agent to inspect style context for"
          size="xs"
        />
      </div>
      <div className="flex flex-wrap gap-2">
        <button
          type="button"
          className="rounded bg-accent px-2.5 py-1 text-white hover:bg-accent/90"
          onClick={() => void editOrCreate()}
        >
          {active ? `Edit ${STANDARDS_PATH}` : `Create ${STANDARDS_PATH}`}
        </button>
        <button
          type="button"
          className="rounded border border-edge px-2.5 py-1 text-ink-0 hover:bg-bg-2"
          title="Re-read the standards file and rebuild the context block"
          onClick={() => setTick((n) => n + 1)}
        >
          Refresh
        </button>
        <button
          type="button"
          disabled={!active}
          className="rounded border border-edge px-2.5 py-1 text-ink-0 hover:bg-bg-2 disabled:opacity-50"
          onClick={() => {
            // A refused clipboard leaves nothing to report: the text stays on screen to copy by hand.
            navigator.clipboard?.writeText(text).catch(() => undefined);
          }}
        >
          Copy block
        </button>
      </div>
      <div>
        <div className="pb-1 text-ink-1">What the agents see (verbatim)</div>
        <pre
          data-testid="style-context"
          className="max-h-56 overflow-auto whitespace-pre-wrap break-words rounded border border-edge bg-bg-inset p-2 font-mono text-[11px] text-ink-0"
        >
          {text || '(empty — no .velmar/standards.md in this workspace)'}
        </pre>
      </div>
      <div className="text-ink-2">
        Tip: <span className="font-mono">/standards</span> in chat opens the file faster than this panel.
      </div>
    </div>
  );
}
