import { useSettingsStore } from '../settings/useSettingsStore';
import { useSettingsDialogStore } from '../ui/useSettingsDialogStore';
import { featureStores, useFeature } from './features';

const STAGE_LABELS: Record<string, string> = {
  planning: 'Planning…',
  implementing: 'Writing code…',
  reviewing: 'Reviewing…',
  applying: 'Applying…',
  testing: 'Running tests…',
};

const RESTING = new Set(['idle', 'done', 'error', 'awaiting_plan_approval', 'awaiting_apply_approval']);

export const isBusyStage = (stage: string) => !RESTING.has(stage);
export const stageLabel = (stage: string) => STAGE_LABELS[stage] ?? 'Working…';

function useActiveTab() {
  const store = featureStores.editorTabs;
  return useFeature(
    store,
    (s) => {
      const tab = s.tabs.find((t) => t.path === s.activePath);
      if (!tab) return null;
      return { cursor: s.cursor, unsaved: tab.content !== tab.baseline };
    },
    null,
    // Compared field by field: the selector builds a new object on every read.
    (a, b) => a === b || (!!a && !!b && a.unsaved === b.unsaved && a.cursor === b.cursor),
  );
}

export function StatusBar() {
  const stage = useFeature(featureStores.agentRun, (s) => s.stage, 'idle');
  const previewUrl = useFeature(featureStores.preview, (s) => (s.running && s.url ? s.url : null), null);
  const active = useActiveTab();
  const offline = useSettingsStore((s) => !s.apiKeys.anthropic && !s.apiKeys.openai);
  const openSettings = useSettingsDialogStore((s) => s.openTo);

  return (
    <div className="flex h-6 shrink-0 items-center gap-3 border-t border-edge bg-bg-chrome px-3 text-xs text-ink-2">
      <div className="flex min-w-0 flex-1 items-center gap-3 overflow-hidden">
        {isBusyStage(stage) && (
          <span className="flex shrink-0 items-center gap-1.5" data-testid="busy">
            <span className="dot-pulse h-1.5 w-1.5 rounded-full bg-accent" />
            <span className="whitespace-nowrap text-ink-1">{stageLabel(stage)}</span>
          </span>
        )}
        {previewUrl && (
          <span className="min-w-0 truncate font-mono text-ok" title={previewUrl}>
            {previewUrl}
          </span>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-3">
        {active?.cursor && (
          <span className="font-mono tabular-nums">
            Ln {active.cursor.line}, Col {active.cursor.column}
          </span>
        )}
        {active?.unsaved && (
          <span className="text-warn" title="Unsaved changes">
            ●
          </span>
        )}
        {offline && (
          <button
            type="button"
            title="No AI provider configured — click to paste an API key."
            onClick={() => openSettings('apiKeys')}
            className="flex items-center gap-1.5 text-warn hover:text-ink-0 hover:underline"
          >
            <span className="h-1.5 w-1.5 rounded-full bg-warn" />
            AI offline
          </button>
        )}
      </div>
    </div>
  );
}
