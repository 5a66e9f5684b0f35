// How to add the dev-server plugin to the user's project: shown, copyable and runnable in the
// terminal, but never written into the user's files by the IDE.
import { useEffect, useState } from 'react';
// eslint-disable-next-line import-x/no-restricted-paths -- the copy button is a shared control, kept with the chat's cards until it moves to src/ui
import { CopyButton } from '../chat/components/CopyButton';
import { hostCommands } from '../lib/hostCommands';
import { runInTerminal } from '../terminal/useTerminalStore';
import { XIcon } from '../ui/Icon';
import { useBottomPanelStore } from '../workbench/useBottomPanelStore';
import { errorText } from './previewSession';

/** The path in single quotes for a POSIX shell; a quote inside it is closed, escaped and reopened. */
export const shellQuote = (s: string): string => `'${s.replace(/'/g, `'\\''`)}'`;

export const installCommand = (pluginPath: string): string => `npm install -D ${shellQuote(pluginPath)}`;

// The plugin comes first, so it marks source lines before the React plugin rewrites the file.
export const VITE_CONFIG_LINES = [
  "import velmarCanvas from 'velmar-canvas-vite';",
  'plugins: [velmarCanvas(), react()],',
] as const;

function CopyRow({ label, text }: { label: string; text: string }) {
  return (
    <div className="flex flex-col gap-0.5">
      <div className="text-[10px] font-semibold uppercase tracking-wide text-ink-2">{label}</div>
      <div className="flex items-center gap-1.5">
        <code
          className="min-w-0 flex-1 truncate rounded bg-bg-inset px-1.5 py-1 font-mono text-[11px] text-ink-0"
          title={text}
        >
          {text}
        </code>
        <CopyButton
          text={text}
          title={`Copy ${label.toLowerCase()}`}
          className="rounded border border-edge px-2 py-0.5 text-[11px] text-ink-1 hover:bg-bg-2"
        >
          {(copied) => (copied ? 'Copied' : 'Copy')}
        </CopyButton>
      </div>
    </div>
  );
}

export function EnableCanvasPanel({ onClose }: { onClose: () => void }) {
  const [path, setPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    hostCommands.getVelmarCanvasPluginPath().then(
      (p) => live && setPath(p),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  const command = path === null ? null : installCommand(path);
  return (
    <div data-testid="enable-canvas" className="flex flex-col gap-2 border-b border-edge bg-bg-2 px-3 py-2 text-xs">
      <div className="flex items-center gap-2">
        <span className="font-semibold text-ink-0">Enable Canvas</span>
        <span className="text-ink-2">
          Add the velmar-canvas-vite plugin to your project's dev server so Edit UI and acceptance runs can reach the
          page.
        </span>
        <button
          type="button"
          title="Close"
          className="ml-auto rounded p-0.5 text-ink-2 hover:bg-bg-3"
          onClick={onClose}
        >
          <XIcon size={12} />
        </button>
      </div>
      {error !== null && <div className="text-danger">{error}</div>}
      {path !== null && command !== null && (
        <>
          <CopyRow label="Plugin path" text={path} />
          <div className="text-ink-2" data-testid="enable-canvas-local">
            This is Velmar's own copy of the plugin on this computer, kept up to date as Velmar updates. The dependency
            it adds to package.json points at this folder, so it is local to this machine: on another machine, install
            the plugin from Velmar there.
          </div>
          <div className="flex items-end gap-1.5">
            <div className="min-w-0 flex-1">
              <CopyRow label="Install command" text={command} />
            </div>
            <button
              type="button"
              title="Run the install command in the integrated terminal"
              className="rounded bg-accent px-2 py-0.5 text-[11px] font-medium text-white hover:bg-accent/90"
              onClick={() => {
                runInTerminal(command);
                useBottomPanelStore.getState().setBottomTab('terminal');
              }}
            >
              Run in terminal
            </button>
          </div>
          <div className="text-ink-2">
            Then add these two lines to vite.config (the import at the top, the plugin first in the list):
          </div>
          {VITE_CONFIG_LINES.map((line, i) => (
            <CopyRow key={line} label={i === 0 ? 'vite.config import' : 'vite.config plugins'} text={line} />
          ))}
        </>
      )}
    </div>
  );
}
