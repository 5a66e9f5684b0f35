import { clsx } from 'clsx';
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { BrainIcon, CodeIcon } from '../../ui/Icon';

export type ShellTone = 'claude' | 'openai' | 'neutral' | 'ok' | 'warn' | 'danger';
export type NoteTone = 'ok' | 'warn' | 'danger';

export const TONE_TEXT: Record<NoteTone, string> = { ok: 'text-ok', warn: 'text-warn', danger: 'text-danger' };
const TONE_DOT: Record<NoteTone, string> = { ok: 'bg-ok', warn: 'bg-warn', danger: 'bg-danger' };

export function CardShell({ tone, header, children }: { tone: ShellTone; header: ReactNode; children?: ReactNode }) {
  return (
    <div className="rounded-md border border-edge bg-bg-1 text-xs" data-card-tone={tone}>
      <div className="flex items-center gap-1.5 border-b border-edge px-2.5 py-1.5 text-ink-1">
        {tone === 'claude' && <BrainIcon size={12} className="text-accent-claude" />}
        {tone === 'openai' && <CodeIcon size={12} className="text-accent-openai" />}
        {(tone === 'ok' || tone === 'warn' || tone === 'danger') && (
          <span className={clsx('inline-block h-1.5 w-1.5 rounded-full', TONE_DOT[tone])} />
        )}
        <span className="min-w-0 truncate font-medium tabular-nums" data-testid="card-header">
          {header}
        </span>
      </div>
      <div className="flex flex-col gap-2 px-2.5 py-2 text-ink-0">{children}</div>
    </div>
  );
}

export function CardSection({
  label,
  tone = 'default',
  children,
}: {
  label: string;
  tone?: 'default' | 'warn';
  children?: ReactNode;
}) {
  return (
    <section className="flex flex-col gap-1">
      <div
        className={clsx(
          'text-[10px] font-semibold uppercase tracking-wide',
          tone === 'warn' ? 'text-warn' : 'text-ink-2',
        )}
      >
        {label}
      </div>
      {children}
    </section>
  );
}

export function CardActions({ children }: { children?: ReactNode }) {
  return <div className="flex flex-wrap items-center gap-1.5">{children}</div>;
}

export function CardNote({ tone, children }: { tone: NoteTone; children?: ReactNode }) {
  return <div className={clsx('text-xs', TONE_TEXT[tone])}>{children}</div>;
}

export function CardButton({
  primary = false,
  children,
  ...rest
}: { primary?: boolean; children?: ReactNode } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      {...rest}
      className={clsx(
        'rounded px-2 py-1 text-xs disabled:opacity-50',
        primary ? 'bg-accent text-white hover:bg-accent/90' : 'border border-edge bg-bg-2 text-ink-0 hover:bg-bg-3',
        rest.className,
      )}
    >
      {children}
    </button>
  );
}

export function Code({ children, title }: { children?: ReactNode; title?: string }) {
  return (
    <code className="rounded bg-bg-inset px-1 py-px font-mono text-[11px] text-ink-0" title={title}>
      {children}
    </code>
  );
}

/** Model text: line breaks kept, long words wrapped. */
export function Prose({ children, className }: { children?: ReactNode; className?: string }) {
  return <div className={clsx('whitespace-pre-wrap break-words', className)}>{children}</div>;
}

export function Pre({ children, className }: { children?: ReactNode; className?: string }) {
  return (
    <pre
      className={clsx(
        'overflow-auto whitespace-pre-wrap break-all rounded bg-bg-inset p-2 font-mono text-[11px] text-ink-1',
        className,
      )}
    >
      {children}
    </pre>
  );
}
