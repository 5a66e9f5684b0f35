// One terminal attached to one host session: start-up line, early output, input and resizes,
// and the exit line. Written against small interfaces so that it runs with fakes in tests.
import type { PtyData, PtyExit, PtySpawnArgs } from '../lib/hostCommands';

export interface Disposable {
  dispose(): void;
}

export interface TerminalLike {
  readonly cols: number;
  readonly rows: number;
  /** `parsed` runs once the emulator has taken the data in. */
  write(data: string | Uint8Array, parsed?: () => void): void;
  /** Empties the screen and scroll-back, start-up line included. */
  reset(): void;
  focus(): void;
  onData(listener: (data: string) => void): Disposable;
  onResize(listener: (size: { cols: number; rows: number }) => void): Disposable;
}

type Unlisten = () => unknown;

export interface PtyHost {
  ptySpawn(args: PtySpawnArgs): Promise<{ id: string }>;
  ptyWrite(id: string, data: string): Promise<unknown>;
  ptyResize(id: string, cols: number, rows: number): Promise<unknown>;
  ptyKill(id: string): Promise<unknown>;
  ptyAck(id: string, chunks: number): Promise<unknown>;
  onData(handler: (e: PtyData) => void): Promise<Unlisten>;
  onExit(handler: (e: PtyExit) => void): Promise<Unlisten>;
}

export interface SessionStore {
  getState(): {
    activePtyId: string | null;
    pendingCommand: string | null;
    setActivePtyId(id: string | null): void;
    runInTerminal(command: string): void;
    clearPending(): void;
  };
}

export const PENDING_COMMAND_DELAY_MS = 250;

const GREY = '\x1b[90m';
const RED = '\x1b[31m';
const YELLOW = '\x1b[33m';
const RESET = '\x1b[0m';

export const OUTSIDE_HOST_LINES = [
  `${YELLOW}[velmar]${RESET} the terminal is disabled: this page runs outside the desktop host.`,
  'Run ./scripts/run.sh to start the desktop app with the integrated terminal.',
];
export const NO_FOLDER_LINE = `${GREY}[velmar]${RESET} open a folder to start the terminal.`;
export const STARTING_LINE = `${GREY}[velmar] starting shell…${RESET}`;

/** The part of a terminal emulator that parses output, telling when it has taken a piece in. */
export interface ParsingTerminal {
  write(data: string | Uint8Array, parsed?: () => void): void;
}

/**
 * Output held back while this much is still waiting to be parsed. The emulator throws away what
 * arrives beyond its own limit (tens of megabytes) and the host cannot be asked to slow the
 * shell down, so a flood (`cat` of a large log) waits here instead of being lost.
 */
export const PARSE_AHEAD_BYTES = 1 << 20;

/**
 * The most handed to the emulator in one write. It parses a write whole, and checks its time
 * budget (yielding to timers, input and painting) only between writes: a 128 KiB batch as one
 * write kept a keystroke's echo waiting behind it.
 */
export const PARSE_SLICE = 1 << 14;

type Piece = { data: string | Uint8Array; parsed?: () => void };

/** A `write` that keeps every byte, in order, and never lets the emulator's queue overflow. */
export function pacedWriter(
  term: ParsingTerminal,
  limit = PARSE_AHEAD_BYTES,
  slice = PARSE_SLICE,
): (data: string | Uint8Array, parsed?: () => void) => void {
  const backlog: Piece[] = [];
  let head = 0;
  let pending = 0;
  const send = ({ data, parsed }: Piece) => {
    const size = data.length;
    pending += size;
    const done = () => {
      pending -= size;
      parsed?.();
      while (head < backlog.length && pending < limit) send(backlog[head++]);
      if (head === backlog.length) {
        backlog.length = 0;
        head = 0;
      }
    };
    if (size <= slice) {
      term.write(data, done);
      return;
    }
    // Slices of a string may part a surrogate pair and those of bytes a UTF-8 sequence: the
    // emulator's decoders carry an unfinished character over to the next write.
    for (let at = 0; at < size; at += slice) {
      const end = Math.min(size, at + slice);
      const part = typeof data === 'string' ? data.slice(at, end) : data.subarray(at, end);
      term.write(part, end === size ? done : undefined);
    }
  };
  return (data, parsed) => {
    if (pending < limit && head === backlog.length) send({ data, parsed });
    else backlog.push({ data, parsed });
  };
}

/** What a "pty:data" chunk carries, as the emulator takes it. */
export function chunkData(e: PtyData): string | Uint8Array {
  return 'data' in e ? e.data : decodeBase64(e.data_b64);
}

/**
 * Tells the host, in one call per turn of the event loop, how many chunks have been parsed: the
 * host reads the shell's output only while little of what it sent is still unparsed, which keeps
 * keystrokes from queueing behind a flood.
 */
export function chunkAcker(send: (chunks: number) => void): () => void {
  let count = 0;
  return () => {
    if (count++ > 0) return;
    queueMicrotask(() => {
      const n = count;
      count = 0;
      send(n);
    });
  };
}

export function decodeBase64(data: string): Uint8Array {
  const bin = atob(data);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

export function exitLine(code: number | null): string {
  return `\r\n${GREY}[exit ${code ?? '?'}]${RESET}`;
}

export function errorLine(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  return `\r\n${RED}[error]${RESET} ${text}`;
}

/**
 * Starts a shell in `cwd` on `term` and returns its tear-down. A tear-down that comes before the
 * host has answered still kills the session when its id arrives, so none is left behind.
 */
export function attachShell(term: TerminalLike, host: PtyHost, cwd: string, store: SessionStore): () => void {
  let id: string | null = null;
  let cleared = false;
  let disposed = false;
  const early: { id: string; data: string | Uint8Array }[] = [];
  const unlisten: Unlisten[] = [];
  const disposables: Disposable[] = [];
  let pendingTimer: ReturnType<typeof setTimeout> | null = null;
  let ack = () => {};

  const clearOnce = () => {
    if (cleared) return;
    cleared = true;
    term.reset();
  };
  const keep = (u: Unlisten) => {
    if (disposed) void u();
    else unlisten.push(u);
  };

  term.write(STARTING_LINE);
  term.focus();
  // Keys typed while the shell starts wait for it instead of being dropped.
  let typedEarly = '';
  disposables.push(
    term.onData((data) => {
      if (id === null) typedEarly += data;
      else void host.ptyWrite(id, data).catch(() => {});
    }),
  );

  const run = async () => {
    keep(
      await host.onData((e) => {
        if (disposed) return;
        if (id === null) {
          early.push({ id: e.id, data: chunkData(e) });
          return;
        }
        if (e.id !== id) return;
        clearOnce();
        term.write(chunkData(e), ack);
      }),
    );
    keep(
      await host.onExit((e) => {
        if (disposed || id === null || e.id !== id) return;
        term.write(exitLine(e.code));
      }),
    );
    const spawned = await host.ptySpawn({ cwd, cols: term.cols, rows: term.rows });
    if (disposed) {
      host.ptyKill(spawned.id).catch(() => {});
      return;
    }
    id = spawned.id;
    const sid = id;
    ack = chunkAcker((n) => void host.ptyAck(sid, n).catch(() => {}));
    const mine = early.filter((c) => c.id === id);
    early.length = 0;
    if (mine.length) clearOnce();
    for (const c of mine) term.write(c.data, ack);

    const state = store.getState();
    state.setActivePtyId(id);
    const pending = state.pendingCommand;
    if (pending !== null) {
      pendingTimer = setTimeout(() => {
        pendingTimer = null;
        store.getState().runInTerminal(pending);
        store.getState().clearPending();
      }, PENDING_COMMAND_DELAY_MS);
    }
    if (typedEarly) void host.ptyWrite(sid, typedEarly).catch(() => {});
    typedEarly = '';
    disposables.push(term.onResize(({ cols, rows }) => void host.ptyResize(sid, cols, rows).catch(() => {})));
  };

  run().catch((e) => {
    if (!disposed) term.write(errorLine(e));
  });

  return () => {
    disposed = true;
    if (pendingTimer) clearTimeout(pendingTimer);
    for (const d of disposables) d.dispose();
    for (const u of unlisten) void u();
    if (id !== null) {
      if (store.getState().activePtyId === id) store.getState().setActivePtyId(null);
      host.ptyKill(id).catch(() => {});
    }
  };
}
