import type { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { useEffect, useRef, useState } from 'react';
import { createLogger } from '../lib/logger';
import { hostCommands, insideHost, listenHostEvent } from '../lib/hostCommands';
import { useSettingsStore } from '../settings/useSettingsStore';
import { featureStores, useFeature } from '../workbench/features';
import {
  attachShell,
  NO_FOLDER_LINE,
  OUTSIDE_HOST_LINES,
  pacedWriter,
  type PacedWriter,
  type PtyHost,
  type TerminalLike,
} from './terminalSession';
import { FLOOD_BACKLOG, paceRepaints, xtermRefresher } from './framePace';
import { DARK_SCHEME_QUERY, terminalThemeFor } from './terminalTheme';
import { useTerminalStore } from './useTerminalStore';

const log = createLogger('terminal');

const hostPty: PtyHost = {
  ptySpawn: (args) => hostCommands.ptySpawn(args),
  ptyWrite: (id, data) => hostCommands.ptyWrite(id, data),
  ptyResize: (id, cols, rows) => hostCommands.ptyResize(id, cols, rows),
  ptyKill: (id) => hostCommands.ptyKill(id),
  ptyAck: (id, chunks) => hostCommands.ptyAck(id, chunks),
  onData: (handler) => listenHostEvent('pty:data', handler),
  onExit: (handler) => listenHostEvent('pty:exit', handler),
};

type Xterm = [typeof import('@xterm/xterm'), typeof import('@xterm/addon-fit'), typeof import('@xterm/addon-canvas')];
let xterm: Promise<Xterm> | null = null;
let loaded: Xterm | null = null;

/** The emulator's code, loaded when the first terminal opens rather than at start-up. */
export function loadXterm(): Promise<Xterm> {
  xterm ??= Promise.all([import('@xterm/xterm'), import('@xterm/addon-fit'), import('@xterm/addon-canvas')]).then(
    (lib) => (loaded = lib),
  );
  return xterm;
}

function asTerminalLike(term: Terminal, writer: PacedWriter): TerminalLike {
  return {
    get cols() {
      return term.cols;
    },
    get rows() {
      return term.rows;
    },
    write: writer.write,
    reset: () => term.reset(),
    focus: () => term.focus(),
    onData: (l) => term.onData(l),
    onResize: (l) => term.onResize(l),
  };
}

interface OpenOptions {
  inHost: boolean;
  root: string | null;
  host: PtyHost;
  terminal: { current: Terminal | null };
  setFailure(text: string): void;
}

/** Opens one terminal in `el` for one root; returns its tear-down. */
function openTerminal(
  el: HTMLElement,
  [{ Terminal }, { FitAddon }, { CanvasAddon }]: Xterm,
  opts: OpenOptions,
): (() => void) | undefined {
  const term = new Terminal({
    fontFamily: 'JetBrains Mono, SF Mono, Menlo, monospace',
    fontSize: 13,
    cursorBlink: true,
    convertEol: true,
    theme: terminalThemeFor(useSettingsStore.getState().theme),
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  try {
    term.open(el);
  } catch (e) {
    // A page without the layout services xterm needs must still show the rest of the workbench.
    log.warn('terminal failed to open', e);
    opts.setFailure(e instanceof Error ? e.message : String(e));
    term.dispose();
    return undefined;
  }
  try {
    // Painting rows as DOM text costs the page tens of milliseconds a frame when the window paints
    // without GPU help, which starves the parser during a flood; a canvas costs a few.
    term.loadAddon(new CanvasAddon());
  } catch (e) {
    log.warn('terminal canvas renderer unavailable, painting rows as text', e);
  }
  const refit = () => {
    // A hidden tab has no size; fitting it would shrink the shell to nothing.
    if (el.clientWidth > 0 && el.clientHeight > 0) fit.fit();
  };
  refit();
  opts.terminal.current = term;

  if (!opts.inHost) {
    for (const line of OUTSIDE_HOST_LINES) term.writeln(line);
    return () => {
      opts.terminal.current = null;
      term.dispose();
    };
  }
  const observer = new ResizeObserver(refit);
  if (!opts.root) {
    term.writeln(NO_FOLDER_LINE);
    observer.observe(el);
    return () => {
      observer.disconnect();
      opts.terminal.current = null;
      term.dispose();
    };
  }
  const writer = pacedWriter(term);
  const refresher = xtermRefresher(term);
  if (!refresher) log.warn('terminal repaints are not paced: the emulator has no render debouncer');
  const unpace = refresher ? paceRepaints(refresher, () => writer.pending() > FLOOD_BACKLOG) : () => {};
  const detach = attachShell(asTerminalLike(term, writer), opts.host, opts.root, useTerminalStore);
  observer.observe(el);
  return () => {
    observer.disconnect();
    detach();
    unpace();
    opts.terminal.current = null;
    term.dispose();
  };
}

export function TerminalPanel({ inHost = insideHost, host = hostPty }: { inHost?: boolean; host?: PtyHost } = {}) {
  const root = useFeature(featureStores.workspace, (s) => s.root, null);
  const theme = useSettingsStore((s) => s.theme);
  const element = useRef<HTMLDivElement>(null);
  const terminal = useRef<Terminal | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    const open = (lib: Xterm) => {
      const el = element.current;
      if (gone || !el) return;
      stop = openTerminal(el, lib, { inHost, root, host, terminal, setFailure });
    };
    // Once the code is there, a new root gets its terminal in the same turn, as the panel always did.
    if (loaded) open(loaded);
    else void loadXterm().then(open);
    return () => {
      gone = true;
      stop?.();
    };
  }, [root, inHost, host]);

  useEffect(() => {
    const apply = () => {
      if (terminal.current) terminal.current.options.theme = terminalThemeFor(theme);
    };
    apply();
    const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_SCHEME_QUERY) : null;
    media?.addEventListener('change', apply);
    return () => media?.removeEventListener('change', apply);
  }, [theme]);

  // Each cursor move repositions xterm's hidden textarea. Without size containment that layout
  // starts at the document and WebKit repaints the whole window for it, every frame of a flood.
  return (
    <div data-testid="terminal-panel" className="relative h-full w-full bg-bg-0 p-1 [contain:strict]">
      {/* xterm owns this element's children; React renders nothing inside it. */}
      <div ref={element} className="h-full w-full" />
      {failure && (
        <div className="absolute inset-0 p-2 font-mono text-xs text-danger">
          [error] the terminal could not start: {failure}
        </div>
      )}
    </div>
  );
}
