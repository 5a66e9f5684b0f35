import { clsx } from 'clsx';
import { useEffect, useState } from 'react';
import { NICKNAME_MAX_LENGTH, NICKNAME_SLOTS, displayNameFrom, type NicknameSlot } from '../ai/agentNames';
import {
  AGENT_SLOTS,
  ANTHROPIC_MODELS,
  MODEL_CATALOGS,
  OPENAI_MODELS,
  findModel,
  type ModelInfo,
} from '../ai/modelCatalog';
import type { ProviderId, RoutingEntry } from '../ai/types';
import { useSettingsStore, type Models } from '../settings/useSettingsStore';
import { CheckIcon, ChevronDownIcon } from '../ui/Icon';
import { Select } from '../ui/Select';

const SECTION = 'rounded border border-edge bg-bg-inset/30 p-3';
const CHIP = 'rounded bg-bg-2 px-1.5 font-mono text-[10px] text-ink-2';

export function SpeedTag({ speed }: { speed: string }) {
  const text = speed === 'slow' ? 'slow' : speed === 'medium' ? 'med' : 'fast';
  return <span className="shrink-0 rounded bg-bg-inset px-1.5 font-mono text-xs text-ink-2">{text}</span>;
}

export interface ModelPickerProps {
  label: string;
  current: string;
  options: readonly ModelInfo[];
  onChange: (id: string) => void;
}

export function ModelPicker({ label, current, options, onChange }: ModelPickerProps) {
  const [open, setOpen] = useState(false);
  const entry = options.find((m) => m.id === current);
  const custom = findModel(current) === null;

  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center justify-between">
        <span className="text-xs text-ink-0">{label}</span>
        <span className="font-mono text-xs text-ink-2/70">{current}</span>
      </div>
      <div className="relative">
        <button
          type="button"
          aria-label={`${label} model`}
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="flex w-full items-center gap-2 rounded border border-edge bg-bg-1 px-2 py-1.5 text-xs text-ink-0 outline-none hover:border-accent focus:border-ink-2"
        >
          {entry ? (
            <>
              <SpeedTag speed={entry.speed} />
              <span className="min-w-0 flex-1 truncate text-left">{entry.label}</span>
            </>
          ) : (
            <span className="min-w-0 flex-1 truncate text-left">
              Custom: <span className="text-ink-2">{current}</span>
            </span>
          )}
          <ChevronDownIcon size={12} className={clsx('transition-transform', open && 'rotate-180')} />
        </button>
        {open && (
          <div
            role="listbox"
            aria-label={`${label} models`}
            className="mt-1 rounded border border-edge bg-bg-1 shadow-lg"
          >
            {custom && (
              <div className="border-b border-edge px-2.5 py-2 text-xs text-ink-2">
                Custom: <span className="font-mono">{current}</span>
              </div>
            )}
            {options.map((m, i) => {
              const selected = m.id === current;
              return (
                <button
                  key={m.id}
                  type="button"
                  role="option"
                  aria-selected={selected}
                  onClick={() => {
                    onChange(m.id);
                    setOpen(false);
                  }}
                  className={clsx(
                    'flex w-full flex-col items-start px-2.5 py-2 text-left hover:bg-bg-2',
                    i < options.length - 1 && 'border-b border-edge',
                    selected && 'bg-bg-2/50',
                  )}
                >
                  <span className="flex items-center gap-2">
                    <SpeedTag speed={m.speed} />
                    <span className="text-ink-0">{m.label}</span>
                    {selected && <CheckIcon size={10} className="text-accent" />}
                  </span>
                  <span className="text-xs text-ink-2/80">{m.description}</span>
                </button>
              );
            })}
          </div>
        )}
      </div>
      {!open && entry && <div className="text-xs text-ink-2/70">{entry.description}</div>}
    </div>
  );
}

export function DefaultModelsSection() {
  const models = useSettingsStore((s) => s.models);
  const setModel = useSettingsStore((s) => s.setModel);
  return (
    <div className={SECTION}>
      <div className="text-xs text-ink-2">AI Models</div>
      <div className="mb-3 text-xs text-ink-2/70">
        Pick which model each provider uses by default. The Planner agent and chat use the Anthropic choice; the
        Implementer agent uses the OpenAI choice. Changes take effect on the next message — no restart.
      </div>
      <div className="flex flex-col gap-3">
        <ModelPicker
          label="Anthropic"
          current={models.anthropic}
          options={ANTHROPIC_MODELS}
          onChange={(id) => setModel('anthropic', id)}
        />
        <ModelPicker
          label="OpenAI"
          current={models.openai}
          options={OPENAI_MODELS}
          onChange={(id) => setModel('openai', id)}
        />
      </div>
    </div>
  );
}

export interface AgentModelRowProps {
  slot: string;
  label: string;
  defaultLabel: string;
  description: string;
  defaultProvider: ProviderId;
  entry: RoutingEntry | null;
  providerDefaults: Models;
  onSet: (entry: RoutingEntry | null) => void;
}

const PROVIDER_OPTIONS = [
  { value: 'anthropic', label: 'Anthropic' },
  { value: 'openai', label: 'OpenAI' },
];

export function AgentModelRow({
  slot,
  label,
  defaultLabel,
  description,
  defaultProvider,
  entry,
  providerDefaults,
  onSet,
}: AgentModelRowProps) {
  const provider = entry?.provider ?? defaultProvider;
  const model = entry?.model ?? providerDefaults[provider];
  const modelOptions = MODEL_CATALOGS[provider].map((m) => ({ value: m.id, label: m.label }));

  return (
    <div data-testid={`agent-row-${slot}`} className="rounded border border-edge/60 bg-bg-1/40 p-2.5">
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <div className="flex flex-wrap items-center gap-1.5">
            <span className="text-xs font-medium text-ink-0">{label}</span>
            {label !== defaultLabel && (
              <span className={CHIP} title={`Canonical role: ${defaultLabel}`}>
                {defaultLabel}
              </span>
            )}
            {entry ? (
              <span className="rounded bg-accent/15 px-1.5 font-mono text-[10px] text-accent">override</span>
            ) : (
              <span className={CHIP}>default</span>
            )}
          </div>
          <div className="text-[11px] text-ink-2/80">{description}</div>
        </div>
        {entry && (
          <button
            type="button"
            title={`Reset ${label} to provider default`}
            onClick={() => onSet(null)}
            className="shrink-0 rounded border border-edge px-2 py-0.5 text-[11px] text-ink-2 hover:bg-bg-2"
          >
            Use default
          </button>
        )}
      </div>
      <div className="mt-2 flex flex-wrap items-center gap-2">
        <Select
          className="min-w-[120px]"
          value={provider}
          options={PROVIDER_OPTIONS}
          onChange={(p) => onSet({ provider: p as ProviderId, model: providerDefaults[p as ProviderId] })}
        />
        <Select
          className="min-w-0 flex-1"
          fullWidth
          value={model}
          options={modelOptions}
          title={
            entry
              ? `Override active for ${label}`
              : `Currently following per-provider default (${providerDefaults[provider]})`
          }
          onChange={(m) => onSet({ provider, model: m })}
        />
        {findModel(model) === null && <span className="font-mono text-[10px] text-ink-2">({model})</span>}
      </div>
    </div>
  );
}

export function PerAgentModelSection() {
  const models = useSettingsStore((s) => s.models);
  const routing = useSettingsStore((s) => s.agentRouting);
  const nicknames = useSettingsStore((s) => s.agentNicknames);
  const setAgentRouting = useSettingsStore((s) => s.setAgentRouting);
  return (
    <div className={SECTION}>
      <div className="text-xs text-ink-0">Per-agent model</div>
      <div className="text-xs text-ink-2/70">
        Pin specific agents in the Composer pipeline to a model that differs from your provider default above. Useful
        for
        {
          ' "use Opus only for Planner" or "send Reviewer through GPT-4o for a second opinion." Slots left on "Use default" follow the per-provider picker.'
        }
      </div>
      <div className="mt-2.5 flex flex-col gap-2.5">
        {AGENT_SLOTS.map((s) => (
          <AgentModelRow
            key={s.slot}
            slot={s.slot}
            label={displayNameFrom(nicknames, s.slot)}
            defaultLabel={s.label}
            description={s.description}
            defaultProvider={s.defaultProvider}
            entry={routing[s.slot] ?? null}
            providerDefaults={models}
            onSet={(e) => setAgentRouting(s.slot, e)}
          />
        ))}
      </div>
    </div>
  );
}

function NicknameRow({ slot }: { slot: NicknameSlot }) {
  const stored = useSettingsStore((s) => s.agentNicknames[slot.slot] ?? '');
  const setAgentNickname = useSettingsStore((s) => s.setAgentNickname);
  // The store trims, so the field keeps the typed text: otherwise the space in "Big Bob" could never be typed.
  const [text, setText] = useState(stored);
  useEffect(() => {
    setText((t) => (t.trim() === stored ? t : stored));
  }, [stored]);

  const change = (value: string) => {
    setText(value);
    setAgentNickname(slot.slot, value);
  };

  return (
    <div className="flex items-center gap-3 rounded border border-edge/60 bg-bg-1/40 p-2.5">
      <div className="w-24 shrink-0">
        <div className="text-xs font-medium text-ink-0">{slot.defaultLabel}</div>
        <div className="text-[10px] leading-tight text-ink-2/80">{slot.role}</div>
      </div>
      <input
        type="text"
        aria-label={`${slot.defaultLabel} nickname`}
        value={text}
        placeholder={slot.defaultLabel}
        maxLength={NICKNAME_MAX_LENGTH}
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        onChange={(e) => change(e.target.value.slice(0, NICKNAME_MAX_LENGTH))}
        className="min-w-0 flex-1 rounded border border-edge bg-bg-1 px-2 py-1 font-mono text-xs text-ink-0 outline-none placeholder:text-ink-2/60 focus:border-ink-2"
      />
      {stored && (
        <button
          type="button"
          title={`Reset ${slot.defaultLabel} to default name`}
          onClick={() => change('')}
          className="shrink-0 rounded border border-edge px-2 py-0.5 text-[11px] text-ink-2 hover:bg-bg-2 hover:text-ink-0"
        >
          Clear
        </button>
      )}
    </div>
  );
}

export function AgentNicknamesSection() {
  return (
    <div className={SECTION}>
      <div className="text-xs text-ink-0">Agent nicknames</div>
      <div className="text-xs text-ink-2/70">
        Give each of your agents a personal name. They’ll show up with the new name in the Composer status, per-run
        picker, UAT card, and apply-decision pill. Leave blank to use the canonical role name.
      </div>
      <div className="mt-2 flex flex-col gap-2">
        {NICKNAME_SLOTS.map((s) => (
          <NicknameRow key={s.slot} slot={s} />
        ))}
      </div>
      <div className="mt-2 text-[11px] text-ink-2/70">
        Tip: nicknames are display-only — logs always show the canonical role so audits stay readable.
      </div>
    </div>
  );
}

export function ModelsTab() {
  return (
    <div className="flex flex-col gap-4">
      <div>
        <div className="text-base text-ink-0">AI Models</div>
        <div className="text-xs text-ink-2">
          Pick which language model each provider uses by default. The Planner agent and chat use the Anthropic choice;
          the Implementer agent uses the OpenAI choice. Changes take effect on the very next message — no restart
          needed.
        </div>
      </div>
      <DefaultModelsSection />
      <div className="rounded border border-edge bg-bg-inset/40 p-3 text-xs text-ink-2/80">
        <span className="text-ink-1">Tip:</span> Sonnet models are ~3–5× faster than Opus and cost a fraction. Opus is
        worth it for complex multi-step planning where reasoning depth matters; for everyday plans Sonnet is the sweet
        spot.
      </div>
      <PerAgentModelSection />
      <AgentNicknamesSection />
    </div>
  );
}
