import { clsx } from 'clsx';
import { createPortal } from 'react-dom';
import { CheckIcon, InfoIcon, XIcon } from './Icon';
import { useToastStore, type Toast } from './useToastStore';

const TONES = {
  ok: { border: 'border-ok/50', disc: 'bg-ok/15 text-ok', Glyph: CheckIcon },
  warn: { border: 'border-warn/50', disc: 'bg-warn/15 text-warn', Glyph: InfoIcon },
  danger: { border: 'border-danger/50', disc: 'bg-danger/15 text-danger', Glyph: InfoIcon },
  info: { border: 'border-accent/40', disc: 'bg-accent/15 text-accent', Glyph: InfoIcon },
} as const;

function toneOf(tone: string) {
  return Object.hasOwn(TONES, tone) ? TONES[tone as keyof typeof TONES] : TONES.info;
}

function ToastCard({ toast, dismiss }: { toast: Toast; dismiss: (id: string) => void }) {
  const tone = toneOf(toast.tone);
  return (
    <div
      role="status"
      className={clsx(
        'pointer-events-auto flex items-start gap-3 rounded-lg border bg-bg-1 p-3 text-sm shadow-lg',
        tone.border,
      )}
    >
      <span className={clsx('flex h-7 w-7 shrink-0 items-center justify-center rounded-full', tone.disc)}>
        <tone.Glyph size={14} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="text-ink-0">{toast.title}</div>
        {toast.body && <div className="mt-0.5 whitespace-pre-line text-ink-2">{toast.body}</div>}
        {toast.action && (
          <button
            type="button"
            className="mt-2 rounded bg-accent px-2 py-1 text-xs font-semibold text-white"
            onClick={() => {
              toast.action!.onClick();
              dismiss(toast.id);
            }}
          >
            {toast.action.label}
          </button>
        )}
      </div>
      <button
        type="button"
        title="Dismiss"
        aria-label="Dismiss"
        className="flex h-5 w-5 shrink-0 items-center justify-center rounded text-ink-2 hover:bg-bg-2 hover:text-ink-0"
        onClick={() => dismiss(toast.id)}
      >
        <XIcon size={12} />
      </button>
    </div>
  );
}

export function ToastStack() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  if (toasts.length === 0) return null;
  // Bottom left, over the side view: the chat's input is at the bottom right and the editor's
  // text fills the middle, and neither may lose a click to a notice.
  return createPortal(
    <div aria-live="polite" className="pointer-events-none fixed bottom-8 left-14 z-[90] flex w-80 flex-col gap-2">
      {toasts.map((t) => (
        <ToastCard key={t.id} toast={t} dismiss={dismiss} />
      ))}
    </div>,
    document.body,
  );
}
