import { clsx } from 'clsx';
import { useState, type ReactNode } from 'react';
import { Prose } from './CardShell';

/** One finding of a deterministic guard: a dot, a head and a summary that open onto the detail. */
export function GuardFindingRow({
  dot,
  head,
  title,
  wide = false,
  summary,
  detail,
  initiallyOpen,
  children,
}: {
  dot: string;
  head: string;
  title?: string;
  wide?: boolean;
  summary: string;
  detail: string;
  initiallyOpen: boolean;
  children?: ReactNode;
}) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <div className="rounded border border-edge/60 bg-bg-1/60">
      <button
        type="button"
        className="flex w-full items-center gap-1.5 px-2 py-1 text-left"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className={clsx('inline-block h-1.5 w-1.5 shrink-0 rounded-full', dot)} />
        <span className={clsx('min-w-0 truncate font-mono', wide ? 'max-w-[50%]' : 'max-w-[40%]')} title={title}>
          {head}
        </span>
        <span className="min-w-0 flex-1 truncate text-ink-1">{summary}</span>
        <span className="text-ink-2">{open ? '▾' : '▸'}</span>
      </button>
      {open && (
        <div className="flex flex-col gap-1.5 border-t border-edge/60 px-2 py-1.5">
          <Prose className="text-ink-1">{detail}</Prose>
          {children}
        </div>
      )}
    </div>
  );
}
