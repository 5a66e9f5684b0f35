import { clsx } from 'clsx';
import { useEffect, useState } from 'react';

const SIZES = { sm: 'text-[11px]', md: 'text-xs', lg: 'text-sm' } as const;

export const DOT_STEP_MS = 400;

export function WorkingIndicator({
  label = 'working',
  size = 'md',
  className,
}: {
  label?: string;
  size?: 'sm' | 'md' | 'lg';
  className?: string;
}) {
  const [dots, setDots] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setDots((d) => (d + 1) % 4), DOT_STEP_MS);
    return () => clearInterval(timer);
  }, []);
  return (
    <span
      aria-live="polite"
      aria-label={`${label} in progress`}
      className={clsx('inline-flex items-baseline font-mono text-ink-1', SIZES[size], className)}
    >
      <span className="dot-pulse text-ink-0">{'{'}</span>
      <span>{label}</span>
      <span data-testid="working-dots" className="inline-block w-[1.5em]">
        {'·'.repeat(dots)}
      </span>
      <span className="dot-pulse text-ink-0">{'}'}</span>
    </span>
  );
}
