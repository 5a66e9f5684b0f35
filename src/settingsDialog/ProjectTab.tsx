import { clsx } from 'clsx';
import { useState } from 'react';
import { ANTHROPIC_MODELS, OPENAI_MODELS, type ModelInfo } from '../ai/modelCatalog';
import {
  DEFAULT_PROJECT_SETTINGS,
  hasProjectOverrides,
  projectSettingsPath,
  useProjectSettingsStore,
} from '../ai/projectSettings';
import type { ProviderId } from '../ai/types';
import { Select } from '../ui/Select';
import { featureStores, useFeature } from '../workbench/features';
import { clearProjectOverrides, saveProjectModel } from './projectOverrides';

const sameRoot = (a: string, b: string) => a.replace(/\/+$/, '') === b.replace(/\/+$/, '');

const SECTION = 'rounded border border-edge bg-bg-inset/30 p-3';
const FILE = <span className="font-mono">.velmar/settings.json</span>;

export interface ProjectModelSelectProps {
  label: string;
  options: readonly ModelInfo[];
  current: string | null;
  disabled: boolean;
  onChange: (id: string | null) => void;
}

export function ProjectModelSelect({ label, options, current, disabled, onChange }: ProjectModelSelectProps) {
  const choices = [
    { value: '', label: 'Use global default' },
    ...options.map((m) => ({ value: m.id, label: m.label })),
  ];
  return (
    <div className="flex items-center justify-between gap-3">
      <span className="text-xs text-ink-1">{label}</span>
      <Select
        size="xs"
        className="min-w-[220px]"
        title={`${label} model for this project`}
        value={current ?? ''}
        options={choices}
        disabled={disabled}
        onChange={(v) => onChange(v === '' ? null : v)}
      />
    </div>
  );
}

export function ProjectTab() {
  const root = useFeature(featureStores.workspace, (s) => s.root, null);
  const stored = useProjectSettingsStore((s) => s.settings);
  // Until this folder's file has been read, the store may still hold another folder's settings.
  const loaded = useProjectSettingsStore((s) => root !== null && s.root !== null && sameRoot(s.root, root));
  const settings = loaded ? stored : DEFAULT_PROJECT_SETTINGS;
  const [saving, setSaving] = useState(false);
  const busy = saving || !loaded;

  if (!root) {
    return (
      <div className="flex flex-col gap-4">
        <div>
          <div className="text-base text-ink-0">This Project</div>
          <div className="text-xs text-ink-2">
            Per-workspace overrides for AI model picks + agent routing, stored in {FILE}. Commit the file to git to
            share with teammates and CI.
          </div>
        </div>
        <div className={clsx(SECTION, 'p-4 text-center text-xs text-ink-2')}>
          Open a folder to configure project-specific overrides.
        </div>
      </div>
    );
  }

  const run = async (work: () => Promise<void>) => {
    setSaving(true);
    try {
      await work();
    } finally {
      setSaving(false);
    }
  };
  const pick = (provider: ProviderId) => (id: string | null) => void run(() => saveProjectModel(root, provider, id));
  const path = projectSettingsPath(root);
  const pins = Object.entries(settings.agentRouting ?? {});
  const canClear = hasProjectOverrides(settings) && !busy;

  return (
    <div className="flex flex-col gap-4">
      <div>
        <div className="text-base text-ink-0">This Project</div>
        <div className="text-xs text-ink-2">
          Per-workspace overrides for AI model picks + agent routing. Stored in {FILE}; commit it to git so teammates
          and CI use the same routing.
        </div>
        <div className="truncate font-mono text-[10.5px] text-ink-2/70" title={path}>
          {path}
        </div>
      </div>
      <div className={SECTION}>
        <div className="text-xs font-medium text-ink-1">Model picks for this project</div>
        <div className="mb-3 text-[11px] text-ink-2/80">
          Override the global default per provider. Leave blank to use your personal default from the Models tab.
        </div>
        <div className="flex flex-col gap-3">
          <ProjectModelSelect
            label="Anthropic"
            options={ANTHROPIC_MODELS}
            current={settings.models?.anthropic ?? null}
            disabled={busy}
            onChange={pick('anthropic')}
          />
          <ProjectModelSelect
            label="OpenAI"
            options={OPENAI_MODELS}
            current={settings.models?.openai ?? null}
            disabled={busy}
            onChange={pick('openai')}
          />
        </div>
      </div>
      {pins.length > 0 && (
        <div className={SECTION} data-testid="project-pins">
          <div className="text-xs font-medium text-ink-1">Agent routing pinned for this project</div>
          <div className="mb-2 text-[11px] text-ink-2/80">
            Edit {FILE} directly to add or remove per-slot overrides (visual editor coming soon).
          </div>
          {pins.map(([slot, pin]) => (
            <div key={slot} data-testid="project-pin" className="flex items-center justify-between py-0.5 text-xs">
              <span className="font-mono text-ink-1">{slot}</span>
              <span className="text-ink-2">
                {pin.provider} · {pin.model}
              </span>
            </div>
          ))}
        </div>
      )}
      <div className={SECTION}>
        <div className="mb-2 flex items-center justify-between">
          <span className="text-xs font-medium text-ink-1">Current {FILE}</span>
          <button
            type="button"
            disabled={!canClear}
            onClick={() => void run(() => clearProjectOverrides(root))}
            className={clsx(
              'rounded border border-edge px-2 py-0.5 text-[11px]',
              canClear ? 'text-ink-1 hover:bg-bg-2 hover:text-ink-0' : 'cursor-not-allowed text-ink-2',
            )}
          >
            Clear all overrides
          </button>
        </div>
        <pre
          data-testid="project-json"
          className="overflow-x-auto rounded bg-bg-1 p-2 font-mono text-[11px] text-ink-1"
        >
          {JSON.stringify(settings, null, 2)}
        </pre>
      </div>
    </div>
  );
}
