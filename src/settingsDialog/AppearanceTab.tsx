import { clsx } from 'clsx';
import { useSettingsStore, type ThemeMode } from '../settings/useSettingsStore';

const SWATCHES: Record<'dark' | 'light', { fill: string; border: string }> = {
  light: { fill: 'rgb(244, 244, 245)', border: 'rgb(212, 212, 216)' },
  dark: { fill: 'rgb(24, 24, 27)', border: 'rgb(63, 63, 70)' },
};

export interface ThemeCardProps {
  mode: 'dark' | 'light';
  label: string;
  current: ThemeMode;
  onPick: (mode: ThemeMode) => void;
}

export function ThemeCard({ mode, label, current, onPick }: ThemeCardProps) {
  const active = current === mode;
  const swatch = SWATCHES[mode];
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={() => onPick(mode)}
      className={clsx(
        'flex h-20 flex-col items-center justify-center gap-1 rounded border text-xs transition-colors',
        active ? 'border-accent bg-accent/15 text-ink-0' : 'border-edge bg-bg-inset/40 text-ink-1 hover:bg-bg-2',
      )}
    >
      <span
        data-testid={`swatch-${mode}`}
        className="h-8 w-12 rounded border"
        style={{ backgroundColor: swatch.fill, borderColor: swatch.border }}
      />
      {label}
    </button>
  );
}

export function AppearanceTab() {
  const theme = useSettingsStore((s) => s.theme);
  const setTheme = useSettingsStore((s) => s.setTheme);
  return (
    <div className="flex flex-col gap-5">
      <div className="text-xs text-ink-2">
        Dark is a neutral dark grey workbench. Light puts a pure white editor on light grey panels.
      </div>
      <div className="grid grid-cols-2 gap-2">
        <ThemeCard mode="dark" label="Dark" current={theme} onPick={setTheme} />
        <ThemeCard mode="light" label="Light" current={theme} onPick={setTheme} />
      </div>
    </div>
  );
}
