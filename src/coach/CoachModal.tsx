import { clsx } from 'clsx';
import { useEffect, useMemo, useState } from 'react';
import { useBrainstormStore } from '../brainstorm/useBrainstormStore';
import { useChatStore } from '../chat/useChatStore';
import { useComposerStore } from '../composer/useComposerStore';
import { HelpCircleIcon, XIcon } from '../ui/Icon';
import { Select } from '../ui/Select';
import { useSettingsDialogStore } from '../ui/useSettingsDialogStore';
import { featureActions } from '../workbench/features';
import {
  COACH_SURFACE_IDS,
  coachSurface,
  coachSurfaces,
  type CoachAction,
  type CoachCard,
  type CoachSurfaceId,
  type ProjectState,
} from './coachContent';
import { probeProjectState } from './probe';
import { useCoachStore } from './useCoachStore';

export function runCoachAction(action: CoachAction): void {
  useCoachStore.getState().closeCoach();
  switch (action.kind) {
    case 'navigate':
      window.dispatchEvent(new CustomEvent('velmar:navigate', { detail: { view: action.view } }));
      break;
    case 'openComposer':
      window.dispatchEvent(new CustomEvent('velmar:open-composer'));
      break;
    case 'openSettings':
      useSettingsDialogStore.getState().openTo(action.tab);
      break;
    case 'setChatDraft':
      useChatStore.getState().pushDraft(action.text);
      break;
    case 'openBrainstorm':
      useBrainstormStore.getState().open();
      break;
    case 'openGenesis':
      featureActions.openGenesis?.();
      break;
    case 'noop':
      break;
  }
}

export function CoachActions({ actions, onClose }: { actions: readonly CoachCard[]; onClose: () => void }) {
  return (
    <div className="space-y-2">
      {actions.map((card) => (
        <div
          key={card.title}
          data-testid="coach-card"
          className="flex items-start gap-3 rounded border border-edge p-3"
        >
          <div className="min-w-0 flex-1">
            <div data-testid="coach-card-title" className="text-[14px] font-semibold text-ink-0">
              {card.title}
            </div>
            <div className="mt-0.5 text-[13px] text-ink-1">{card.body}</div>
          </div>
          <button
            type="button"
            onClick={() => {
              runCoachAction(card.action);
              onClose();
            }}
            className="shrink-0 rounded bg-accent px-3 py-1 text-[12px] font-semibold text-white hover:bg-accent/90"
          >
            {card.cta ?? 'Try it'}
          </button>
        </div>
      ))}
    </div>
  );
}

export const COACH_FOOTER =
  "Suggestions adapt to your project state (Blueprint, Standards, active file, uncommitted changes). The “What is this?” explainers are hand-written per surface — they describe the panel, not your project, so they don't need to be dynamic.";

export function CoachPanel({ surface }: { surface: CoachSurfaceId }) {
  const open = useCoachStore((s) => s.open);
  const mode = useCoachStore((s) => s.mode);
  const openings = useCoachStore((s) => s.openings);
  const { closeCoach, setMode } = useCoachStore.getState();
  const surfaces = useMemo(() => coachSurfaces(), []);
  const [picked, setPicked] = useState<{ opening: number; surface: CoachSurfaceId } | null>(null);
  const [probe, setProbe] = useState<{ opening: number; state: ProjectState } | null>(null);

  useEffect(() => {
    if (!open) return;
    const opening = openings;
    void probeProjectState().then((state) => {
      // Only the opening that asked may use the answer: a closed Coach, or one opened again since, drops it.
      const now = useCoachStore.getState();
      if (now.open && now.openings === opening) setProbe({ opening, state });
    });
  }, [open, openings]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      closeCoach();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, closeCoach]);

  if (!open) return null;
  const shown = picked?.opening === openings ? picked.surface : surface;
  const entry = surfaces[shown];
  const state = probe?.opening === openings ? probe.state : null;
  const cards = typeof entry.suggest === 'function' ? (state ? entry.suggest(state) : null) : entry.suggest;

  return (
    <div
      className="fixed inset-0 z-[120] flex items-center justify-center bg-black/40 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) closeCoach();
      }}
    >
      <div
        role="dialog"
        aria-label="Coach"
        className="flex h-[70vh] max-h-[70vh] w-[640px] max-w-[92vw] flex-col overflow-hidden rounded-lg border border-edge bg-bg-1 shadow-xl"
      >
        <div className="flex items-center gap-2 border-b border-edge px-4 py-3">
          <HelpCircleIcon size={16} className="text-accent" />
          <span className="text-[14px] font-semibold text-ink-0">Coach</span>
          <span className="text-ink-2">·</span>
          <div className="w-[200px]">
            <Select
              fullWidth
              size="xs"
              title="Switch which panel you want help on"
              value={shown}
              onChange={(v) => setPicked({ opening: openings, surface: v as CoachSurfaceId })}
              options={COACH_SURFACE_IDS.map((id) => ({ value: id, label: surfaces[id].label }))}
            />
          </div>
          <span className="flex-1" />
          <button
            type="button"
            title="Close (esc)"
            aria-label="Close (esc)"
            onClick={closeCoach}
            className="rounded p-1 text-ink-2 hover:bg-bg-2 hover:text-ink-0"
          >
            <XIcon size={14} />
          </button>
        </div>
        <div role="tablist" className="grid grid-cols-2 border-b border-edge">
          {(
            [
              ['what', 'What is this?'],
              ['suggest', 'What should I try?'],
            ] as const
          ).map(([m, label]) => (
            <button
              key={m}
              type="button"
              role="tab"
              aria-selected={mode === m}
              onClick={() => setMode(m)}
              className={clsx(
                'py-2 text-[13px]',
                mode === m ? 'border-b-2 border-accent font-semibold text-ink-0' : 'text-ink-2 hover:text-ink-0',
              )}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-4">
          {mode === 'what' ? (
            <p data-testid="coach-explainer" className="text-[14px] leading-[1.7] text-ink-1">
              {entry.what}
            </p>
          ) : cards ? (
            <CoachActions actions={cards} onClose={closeCoach} />
          ) : (
            <div className="flex h-full items-center justify-center text-[13px] text-ink-2">
              Reading your project state…
            </div>
          )}
        </div>
        <div className="border-t border-edge px-4 py-2 text-[11px] text-ink-2">{COACH_FOOTER}</div>
      </div>
    </div>
  );
}

export function CoachModal({ activeView }: { activeView: string }) {
  const composerOpen = useComposerStore((s) => s.status !== 'closed');
  const settingsOpen = useSettingsDialogStore((s) => s.open);
  return <CoachPanel surface={coachSurface(activeView, composerOpen, settingsOpen)} />;
}
