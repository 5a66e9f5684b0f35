import { clsx } from 'clsx';
import { useAutocompleteStore, utcDate } from './useAutocompleteStore';

/** 2500000 → "2.5M", 1500 → "2k", 999 → "999". */
export function shortTokenCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1000) return `${Math.round(n / 1000)}k`;
  return String(n);
}

export function toggleTooltip(on: boolean, tokensToday: number, cap: number, locale?: string): string {
  if (!on) return 'AI Autocomplete: OFF. Click to turn on — ghost-text suggestions appear as you type.';
  const fmt = (n: number) => n.toLocaleString(locale);
  return `AI Autocomplete: ON. ${fmt(tokensToday)} of ${fmt(cap)} tokens used today. Click to turn off.`;
}

export function AutocompleteToggle() {
  const enabled = useAutocompleteStore((s) => s.enabled);
  const cap = useAutocompleteStore((s) => s.dailyTokenCap);
  // A count left from an earlier UTC day is not today's.
  const used = useAutocompleteStore((s) => (s.tokensTodayDate === utcDate() ? s.tokensToday : 0));
  return (
    <button
      type="button"
      data-testid="autocomplete-toggle"
      aria-pressed={enabled}
      title={toggleTooltip(enabled, used, cap)}
      onClick={() => useAutocompleteStore.getState().setEnabled(!enabled)}
      className={clsx(
        'flex items-center gap-1.5 rounded px-2 py-1 text-xs transition-colors',
        enabled ? 'bg-bg-3 text-ink-0' : 'text-ink-1 hover:bg-bg-2',
      )}
    >
      <span className={clsx('h-1.5 w-1.5 rounded-full', enabled ? 'bg-accent' : 'bg-ink-2 opacity-50')} />
      AI Autocomplete
      {enabled && (
        <span className="font-mono text-[10.5px] text-ink-2">
          {shortTokenCount(used)} / {shortTokenCount(cap)}
        </span>
      )}
    </button>
  );
}
