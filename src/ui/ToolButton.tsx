import type { ReactNode } from 'react';

/** A view header's icon button, named by its title for the pointer and for screen readers. */
export function ToolButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className="rounded p-1 text-ink-1 transition-colors hover:bg-bg-3 hover:text-ink-0"
    >
      {children}
    </button>
  );
}
