// The Composer's "Models" panel: which model each agent will use for this run, and a per-run
// override of it that the slot resolver honours first.
import { clsx } from 'clsx';
import { useState } from 'react';
import { displayNameFrom } from '../ai/agentNames';
import { AGENT_SLOTS, MODEL_CATALOGS, SLOT_DEFAULT_PROVIDERS } from '../ai/modelCatalog';
import { useProjectSettingsStore } from '../ai/projectSettings';
import { defaultModels, resolveAgentSlot, type SlotSource } from '../ai/routing';
import type { ProviderId } from '../ai/types';
import { useSettingsStore } from '../settings/useSettingsStore';
import { ChevronDownIcon } from '../ui/Icon';
import { Select } from '../ui/Select';
import { useComposerStore, type ComposerSlot } from './useComposerStore';

const PROVIDER_OPTIONS = [
  { value: 'anthropic', label: 'Anthropic' },
  { value: 'openai', label: 'OpenAI' },
];

const SOURCE_BADGES: Record<SlotSource, { text: string; title: string; className: string }> = {
  run: { text: 'this run', title: 'Overridden for this run', className: 'bg-accent/15 text-accent' },
  saved: { text: 'saved', title: 'Following your saved per-agent setting', className: 'bg-ok/15 text-ok' },
  default: { text: 'default', title: 'Following your per-provider default', className: 'bg-bg-3 text-ink-2' },
};

/** What will run for the slot, by the resolver's own precedence and its fallback for a missing key. */
export function effectiveEntry(slot: ComposerSlot): { provider: ProviderId; model: string; source: SlotSource } {
  try {
    const { provider, model, source } = resolveAgentSlot(slot);
    return { provider, model, source };
  } catch {
    // The resolver names an adapter that is not registered; the panel still shows the choice.
    const provider = SLOT_DEFAULT_PROVIDERS[slot];
    return { provider, model: defaultModels[provider], source: 'default' };
  }
}

function ModelOverrideRow({ slot, label }: { slot: ComposerSlot; label: string }) {
  const nicknames = useSettingsStore((s) => s.agentNicknames);
  const setOverride = useComposerStore((s) => s.setRuntimeOverride);
  // Read so that the row follows every source the resolver consults.
  useComposerStore((s) => s.runtimeOverrides[slot]);
  useSettingsStore((s) => s.agentRouting[slot]);
  useSettingsStore((s) => s.models);
  useSettingsStore((s) => s.apiKeys);
  useProjectSettingsStore((s) => s.settings);

  const { provider, model, source } = effectiveEntry(slot);
  const name = displayNameFrom(nicknames, slot);
  const badge = SOURCE_BADGES[source];
  const catalogue = MODEL_CATALOGS[provider].map((m) => ({ value: m.id, label: m.label }));
  if (!catalogue.some((o) => o.value === model)) catalogue.unshift({ value: model, label: model });

  return (
    <div data-testid="model-override-row" data-slot={slot} className="flex items-center gap-2 py-1">
      <span className="w-28 shrink-0 truncate text-xs text-ink-0" title={name === label ? label : `${label} (role)`}>
        {name}
      </span>
      <span className={clsx('shrink-0 rounded px-1.5 py-0.5 text-[10px]', badge.className)} title={badge.title}>
        {badge.text}
      </span>
      <Select
        size="xs"
        value={provider}
        options={PROVIDER_OPTIONS}
        title={`Provider for ${name}`}
        onChange={(p) => setOverride(slot, { provider: p as ProviderId, model: defaultModels[p as ProviderId] })}
      />
      <div className="min-w-0 flex-1">
        <Select
          size="xs"
          fullWidth
          value={model}
          options={catalogue}
          title={`Effective model for ${name} this run`}
          onChange={(m) => setOverride(slot, { provider, model: m })}
        />
      </div>
      {source === 'run' ? (
        <button
          type="button"
          title="Revert to your saved routing"
          aria-label={`Revert ${name} to your saved routing`}
          onClick={() => setOverride(slot, null)}
          className="shrink-0 rounded px-1.5 py-0.5 text-xs text-ink-2 hover:bg-bg-3 hover:text-ink-0"
        >
          ↺
        </button>
      ) : (
        <span className="w-6 shrink-0" />
      )}
    </div>
  );
}

export function RunModelOverrides() {
  const [open, setOpen] = useState(false);
  const count = useComposerStore((s) => Object.keys(s.runtimeOverrides).length);
  const clear = useComposerStore((s) => s.clearRuntimeOverrides);
  return (
    <div className="rounded border border-edge bg-bg-1/60" data-testid="composer-models">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-xs"
      >
        <span className="font-medium text-ink-0">Models</span>
        {count > 0 ? (
          <span className="rounded bg-accent/15 px-1.5 py-0.5 text-[10px] text-accent">{count} this run</span>
        ) : (
          <span className="text-[11px] text-ink-2">using your saved routing</span>
        )}
        <ChevronDownIcon size={12} className={clsx('ml-auto text-ink-2 transition-transform', open && 'rotate-180')} />
      </button>
      {open && (
        <div className="border-t border-edge px-3 py-2">
          <div className="mb-1 flex items-center gap-2">
            <span className="flex-1 text-[11px] text-ink-2">
              Override which model each agent uses — for this run only. Cleared when the modal closes.
            </span>
            {count > 0 && (
              <button
                type="button"
                onClick={clear}
                className="rounded px-1.5 py-0.5 text-[11px] text-accent hover:bg-accent/10"
              >
                Reset all
              </button>
            )}
          </div>
          {AGENT_SLOTS.map((s) => (
            <ModelOverrideRow key={s.slot} slot={s.slot} label={s.label} />
          ))}
        </div>
      )}
    </div>
  );
}
