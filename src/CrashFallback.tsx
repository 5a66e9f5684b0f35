import type { CSSProperties } from 'react';
import { requestReload } from './workspace/closeGuard';

export interface CrashFallbackProps {
  error: unknown;
  resetError: () => void;
}

function describe(error: unknown): { message: string; stack: string } {
  if (error instanceof Error) return { message: error.message, stack: error.stack ?? '' };
  return { message: String(error), stack: '' };
}

const page: CSSProperties = {
  minHeight: '100vh',
  height: '100%',
  boxSizing: 'border-box',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  padding: 32,
  background: '#1B1B1B',
  color: '#E6E6E6',
  fontFamily: 'system-ui, -apple-system, BlinkMacSystemFont, "Inter Variable", Inter, sans-serif',
};

const column: CSSProperties = { width: '100%', maxWidth: 520, textAlign: 'center' };

const badge: CSSProperties = {
  width: 48,
  height: 48,
  borderRadius: 12,
  background: 'rgba(231, 76, 60, 0.15)',
  color: '#E74C3C',
  fontSize: 24,
  fontWeight: 600,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  margin: '0 auto 16px',
};

const detail: CSSProperties = {
  background: '#262626',
  border: '1px solid #1A1A1A',
  borderRadius: 6,
  padding: 12,
  fontFamily: '"JetBrains Mono", "SF Mono", Menlo, Consolas, monospace',
  fontSize: 11,
  lineHeight: 1.4,
  color: '#B8B8B8',
  textAlign: 'left',
  whiteSpace: 'pre-wrap',
  wordBreak: 'break-word',
  maxHeight: 200,
  overflow: 'auto',
  margin: '0 0 20px',
};

const copyButton: CSSProperties = {
  background: 'transparent',
  border: '1px solid #1A1A1A',
  borderRadius: 4,
  color: '#B8B8B8',
  fontSize: 12,
  padding: '6px 12px',
  cursor: 'pointer',
};

const reloadButton: CSSProperties = {
  background: '#1473E6',
  border: 'none',
  borderRadius: 4,
  color: '#FFFFFF',
  fontSize: 12,
  fontWeight: 600,
  padding: '6px 12px',
  cursor: 'pointer',
};

export default function CrashFallback({ error, resetError }: CrashFallbackProps) {
  const { message, stack } = describe(error);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(`${message}\n\n${stack}`);
    } catch {
      // Nothing to offer beyond the text already on screen.
    }
  };

  const reload = () => {
    // Unsaved tabs and a running agent outlive the crash in their stores: the same question as
    // quitting guards them, and No leaves the crash screen up.
    requestReload().then(
      (reloads) => {
        if (reloads) resetError();
      },
      () => {},
    );
  };

  return (
    <div style={page} role="alert">
      <div style={column}>
        <div style={badge}>!</div>
        <div style={{ fontSize: 18, marginBottom: 8 }}>Something broke in the UI</div>
        <div style={{ fontSize: 13, color: '#B8B8B8', marginBottom: 20 }}>
          Your code and projects are safe — Velmar just hit an unexpected error in the workbench. Reload to recover.
        </div>
        <pre style={detail} data-testid="crash-detail">
          {stack ? `${message}\n\n${stack}` : message}
        </pre>
        <div style={{ display: 'flex', gap: 8, justifyContent: 'center' }}>
          <button type="button" style={copyButton} onClick={() => void copy()}>
            Copy error
          </button>
          <button type="button" style={reloadButton} onClick={reload}>
            Reload Velmar
          </button>
        </div>
      </div>
    </div>
  );
}
