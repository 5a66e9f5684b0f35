import { clsx } from 'clsx';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ChevronDownIcon } from './Icon';

export interface SelectOption {
  value: string;
  label: string;
  icon?: ReactNode;
  hint?: string;
  disabled?: boolean;
}

export interface SelectProps {
  value: string;
  onChange: (value: string) => void;
  options: SelectOption[];
  className?: string;
  title?: string;
  placeholder?: string;
  size?: 'xs' | 'sm' | 'md';
  fullWidth?: boolean;
  disabled?: boolean;
}

const SIZES = {
  xs: 'px-2 py-1 text-xs',
  sm: 'px-2.5 py-1.5 text-xs',
  md: 'px-3 py-2 text-sm',
} as const;

export function Select({
  value,
  onChange,
  options,
  className,
  title,
  placeholder = 'Select…',
  size = 'sm',
  fullWidth = false,
  disabled = false,
}: SelectProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const selected = options.find((o) => o.value === value);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);

  return (
    <div ref={root} className={clsx('relative', fullWidth ? 'w-full' : 'inline-block', className)}>
      <button
        type="button"
        title={title}
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={clsx(
          'flex items-center gap-1.5 rounded border bg-bg-inset text-ink-0',
          SIZES[size],
          fullWidth && 'w-full',
          open ? 'border-accent' : 'border-edge hover:border-accent',
          disabled && 'cursor-not-allowed opacity-50',
        )}
      >
        {selected ? (
          <>
            {selected.icon}
            <span className="min-w-0 flex-1 truncate text-left">{selected.label}</span>
          </>
        ) : (
          <span className="min-w-0 flex-1 truncate text-left text-ink-2">{placeholder}</span>
        )}
        <ChevronDownIcon size={12} className={clsx('transition-transform', open && 'rotate-180')} />
      </button>
      {open && (
        <div
          role="listbox"
          className="absolute left-0 right-0 top-full z-50 mt-1 max-h-[280px] overflow-y-auto rounded border border-edge bg-bg-1 shadow-lg"
        >
          {options.map((o) => {
            const isSelected = o.value === value;
            return (
              <div
                key={o.value}
                role="option"
                aria-selected={isSelected}
                aria-disabled={!!o.disabled}
                onClick={() => {
                  if (o.disabled) return;
                  onChange(o.value);
                  setOpen(false);
                }}
                className={clsx(
                  'flex items-center gap-1.5',
                  SIZES[size],
                  isSelected
                    ? 'bg-accent text-white'
                    : o.disabled
                      ? 'cursor-not-allowed text-ink-2 opacity-50'
                      : 'cursor-pointer text-ink-1 hover:bg-bg-2 hover:text-ink-0',
                )}
              >
                {o.icon}
                <span className="min-w-0 flex-1 truncate" title={o.label}>
                  {o.label}
                </span>
                {o.hint && (
                  <span className={clsx('font-mono text-[10px]', isSelected && 'text-white/70')}>{o.hint}</span>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
