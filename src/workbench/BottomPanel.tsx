import { clsx } from 'clsx';
import type { PanelName } from './features';
import { Slot } from './Slot';
import { BOTTOM_TABS, type BottomTab } from './useBottomPanelStore';

const CONTENT: Record<BottomTab, PanelName | null> = {
  terminal: 'TerminalPanel',
  canvas: 'PreviewPanel',
  problems: null,
};

function ProblemsPanel() {
  return <div className="flex h-full items-center justify-center text-xs text-ink-2">no problems</div>;
}

export function BottomPanel({ tab, onTab }: { tab: BottomTab; onTab: (tab: BottomTab) => void }) {
  return (
    <div className="flex h-full flex-col bg-bg-1">
      <div className="flex h-9 shrink-0 items-center gap-1 border-b border-edge px-2">
        {BOTTOM_TABS.map((t) => (
          <button
            key={t}
            type="button"
            aria-pressed={t === tab}
            onClick={() => onTab(t)}
            className={clsx('rounded px-2 py-1 text-xs', t === tab ? 'bg-bg-3 text-ink-0' : 'text-ink-1 hover:bg-bg-2')}
          >
            {t[0].toUpperCase() + t.slice(1)}
          </button>
        ))}
        <div className="ml-auto">
          <Slot name="AutocompleteToggle" />
        </div>
      </div>
      <div className="relative min-h-0 flex-1">
        {/* All three stay mounted so the terminal and the preview keep their state. */}
        {BOTTOM_TABS.map((t) => (
          <div key={t} data-tab={t} className="absolute inset-0" style={{ display: t === tab ? undefined : 'none' }}>
            {CONTENT[t] ? <Slot name={CONTENT[t]} /> : <ProblemsPanel />}
          </div>
        ))}
      </div>
    </div>
  );
}
