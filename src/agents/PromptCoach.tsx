import { clsx } from 'clsx';
import { useEffect, useState } from 'react';
import { computeHints, type CoachMode, type PromptHint } from './promptCoach';

export const COACH_DELAY_MS = 400;

export interface PromptCoachProps {
  prompt: string;
  mode: CoachMode;
  onApplyHint(nextPrompt: string, inserted: string): void;
  /** Replaces the default top margin. */
  className?: string;
}

export function PromptCoach({ prompt, mode, onApplyHint, className }: PromptCoachProps) {
  const [hints, setHints] = useState<PromptHint[]>([]);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(new Set());
  const [hidden, setHidden] = useState(false);

  useEffect(() => {
    if (!prompt.trim()) {
      setHints([]);
      setDismissed(new Set());
      return;
    }
    const timer = setTimeout(() => {
      const next = computeHints(prompt, mode);
      setHints(next);
      // A dismissal lasts while its hint keeps firing, so a hint can come back later.
      setDismissed((d) => new Set([...d].filter((id) => next.some((h) => h.id === id))));
    }, COACH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [prompt, mode]);

  const visible = hints.filter((h) => !dismissed.has(h.id));
  if (hidden || !visible.length) return null;
  const dismiss = (id: string) => setDismissed((d) => new Set([...d, id]));

  return (
    <div
      role="region"
      aria-label="Prompt hints"
      className={clsx('flex flex-wrap items-center gap-1.5 text-xs', className ?? 'mt-1.5')}
    >
      <span className="text-ink-2">Coach</span>
      {visible.map((h) => (
        <span
          key={h.id}
          title={h.explanation}
          className={clsx(
            'inline-flex items-center gap-1 rounded px-1.5 py-0.5',
            h.severity === 'warn' ? 'bg-accent/15 text-accent' : 'bg-bg-inset text-ink-1',
          )}
        >
          <button
            type="button"
            className={clsx(h.insertText ? 'hover:underline' : 'cursor-help')}
            onClick={() => {
              if (h.insertText) onApplyHint(prompt + h.insertText, h.insertText);
              dismiss(h.id);
            }}
          >
            {h.label}
          </button>
          <button type="button" aria-label="Dismiss hint" onClick={() => dismiss(h.id)}>
            ×
          </button>
        </span>
      ))}
      <button
        type="button"
        title="Hide coach for this session"
        className="ml-auto text-ink-2"
        onClick={() => setHidden(true)}
      >
        hide
      </button>
    </div>
  );
}
