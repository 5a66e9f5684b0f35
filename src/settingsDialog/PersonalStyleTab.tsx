import { clsx } from 'clsx';
import { useState } from 'react';
import {
  STYLE_DIMENSIONS,
  DEFAULT_STYLE_OVERLAY,
  clearStyleOverlay,
  loadStyleOverlay,
  saveStyleOverlay,
  type StyleOverlay,
} from '../knowledge/styleOverlay';
import { Select } from '../ui/Select';

export function PersonalStyleTab() {
  const [overlay, setOverlay] = useState<StyleOverlay>(loadStyleOverlay);
  const customized = (Object.keys(overlay) as (keyof StyleOverlay)[]).filter(
    (k) => overlay[k] !== DEFAULT_STYLE_OVERLAY[k],
  ).length;

  const choose = (key: keyof StyleOverlay, value: string) => {
    const next = { ...overlay, [key]: value };
    saveStyleOverlay(next);
    setOverlay(next);
  };

  return (
    <div className="flex flex-col gap-3">
      <div>
        <div className="text-sm font-medium text-ink-0">Personal taste preferences</div>
        <div className="text-ink-2">
          Five knobs that adjust how the agents speak + structure their output FOR YOU specifically. These ride on top
          of Team Standards — they never override the team's architecture decisions, just shape the surface texture of
          generated code. Stored per-machine; not synced across devices.
        </div>
      </div>
      <span
        data-testid="style-customized"
        className={clsx('self-start rounded px-2 py-0.5', customized ? 'bg-ok/15 text-ok' : 'bg-bg-3 text-ink-1')}
      >
        {customized ? `${customized} of 5 customized` : 'All defaults — no Layer 3 contribution'}
      </span>
      {STYLE_DIMENSIONS.map((d) => {
        const selected = d.options.find((o) => o.value === overlay[d.key]) ?? d.options[1];
        return (
          <div key={d.key} data-testid={`style-${d.key}`} className="rounded border border-edge bg-bg-inset/40 p-2">
            <div className="flex items-start justify-between gap-3">
              <div className="min-w-0">
                <div className="text-ink-0">{d.label}</div>
                <div className="text-ink-2">{d.description}</div>
              </div>
              <div className="min-w-[140px]">
                <Select
                  value={overlay[d.key]}
                  onChange={(v) => choose(d.key, v)}
                  options={d.options.map((o) => ({ value: o.value, label: o.label }))}
                  title={d.label}
                  size="xs"
                  fullWidth
                />
              </div>
            </div>
            <div className="pt-1 text-ink-2">{selected.hint}</div>
          </div>
        );
      })}
      <button
        type="button"
        disabled={!customized}
        title="Reset all 5 knobs to their defaults"
        className="self-start rounded border border-edge px-2.5 py-1 text-ink-0 hover:bg-bg-2 disabled:opacity-50"
        onClick={() => {
          clearStyleOverlay();
          setOverlay({ ...DEFAULT_STYLE_OVERLAY });
        }}
      >
        Reset to defaults
      </button>
      <div className="text-ink-2">
        <em>Five knobs maximum.</em> Personalization beyond this fragments the team's codebase. If a knob you want isn't
        here, raise it as a Team Standards rule (in<span className="font-mono"> .velmar/standards.md</span>) so the
        whole team adopts it together.
      </div>
    </div>
  );
}
