import { ErrorBoundary } from '@sentry/react';
import type { ReactNode } from 'react';
import CrashFallback from './CrashFallback';

// Only the boundary of the crash-reporting library is used: no client is set up, so a caught
// error swaps in the crash screen and nothing leaves the machine.
export default function AppBoundary({ children }: { children: ReactNode }) {
  return (
    <ErrorBoundary
      showDialog={false}
      fallback={({ error, resetError }) => <CrashFallback error={error} resetError={resetError} />}
    >
      {children}
    </ErrorBoundary>
  );
}
