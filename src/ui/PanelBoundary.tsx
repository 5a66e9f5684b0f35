import { ErrorBoundary } from '@sentry/react';
import type { ReactNode } from 'react';
import { createLogger } from '../lib/logger';

const log = createLogger('workbench');

const messageOf = (error: unknown) => (error instanceof Error ? error.message || error.name : String(error));

export interface PanelBoundaryProps {
  /** What the user calls the part, as it appears in the failure notice. */
  name: string;
  children: ReactNode;
}

/**
 * Keeps a fault inside the part of the workbench where it happened: that part shows what failed
 * and can be drawn again, and every other view, panel, tab and card goes on working.
 */
export function PanelBoundary({ name, children }: PanelBoundaryProps) {
  return (
    <ErrorBoundary
      showDialog={false}
      onError={(error, componentStack) =>
        log.error(`${name} failed`, {
          message: messageOf(error),
          stack: error instanceof Error ? error.stack : undefined,
          componentStack,
        })
      }
      fallback={({ error, resetError }) => (
        <div
          role="alert"
          data-testid="panel-error"
          data-panel={name}
          className="m-2 flex flex-col gap-1.5 rounded border border-danger/40 bg-danger/10 p-3 text-xs text-ink-1"
        >
          <div className="font-medium text-ink-0">{`${name} could not be shown`}</div>
          <div className="break-words font-mono text-[11px] text-ink-2">{messageOf(error)}</div>
          <div className="text-ink-2">The rest of the window still works. Try again once the cause is gone.</div>
          <button
            type="button"
            onClick={resetError}
            className="self-start rounded border border-edge px-2 py-0.5 text-[11px] text-ink-1 hover:bg-bg-2 hover:text-ink-0"
          >
            Try again
          </button>
        </div>
      )}
    >
      {children}
    </ErrorBoundary>
  );
}
