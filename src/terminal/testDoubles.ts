// A terminal and a host that record what the session does with them.
import { vi } from 'vitest';
import type { PtyData, PtyExit } from '../lib/hostCommands';
import { deferred } from '../test/fakeBridge';
import type { PtyHost, TerminalLike } from './terminalSession';

export function fakeTerminal(cols = 80, rows = 24) {
  const screen: string[] = [];
  const dataListeners = new Set<(d: string) => void>();
  const resizeListeners = new Set<(s: { cols: number; rows: number }) => void>();
  const decoder = new TextDecoder();
  const term: TerminalLike & {
    screen: string[];
    type(d: string): void;
    resize(c: number, r: number): void;
    text(): string;
  } = {
    cols,
    rows,
    screen,
    write: (d, parsed) => {
      screen.push(typeof d === 'string' ? d : decoder.decode(d, { stream: true }));
      parsed?.();
    },
    reset: () => screen.splice(0, screen.length),
    focus: vi.fn(),
    onData: (l) => (dataListeners.add(l), { dispose: () => dataListeners.delete(l) }),
    onResize: (l) => (resizeListeners.add(l), { dispose: () => resizeListeners.delete(l) }),
    type: (d) => dataListeners.forEach((l) => l(d)),
    resize: (c, r) => resizeListeners.forEach((l) => l({ cols: c, rows: r })),
    text: () => screen.join(''),
  };
  return term;
}

export function fakePtyHost() {
  const spawn = deferred<{ id: string }>();
  const dataHandlers = new Set<(e: PtyData) => void>();
  const exitHandlers = new Set<(e: PtyExit) => void>();
  const host = {
    ptySpawn: vi.fn(() => spawn.promise),
    ptyWrite: vi.fn(async () => null),
    ptyResize: vi.fn(async () => null),
    ptyKill: vi.fn(async () => null),
    ptyAck: vi.fn(async () => null),
    onData: vi.fn(async (h: (e: PtyData) => void) => (dataHandlers.add(h), () => dataHandlers.delete(h))),
    onExit: vi.fn(async (h: (e: PtyExit) => void) => (exitHandlers.add(h), () => exitHandlers.delete(h))),
  } satisfies PtyHost;
  const b64 = (text: string | Uint8Array) =>
    btoa(String.fromCharCode(...(typeof text === 'string' ? new TextEncoder().encode(text) : text)));
  return {
    host,
    spawn,
    listeners: () => dataHandlers.size + exitHandlers.size,
    /** Text goes as the host sends valid UTF-8, bytes as it sends anything else. */
    data: (id: string, text: string | Uint8Array) =>
      dataHandlers.forEach((h) => h(typeof text === 'string' ? { id, data: text } : { id, data_b64: b64(text) })),
    exit: (id: string, code: number | null) => exitHandlers.forEach((h) => h({ id, code })),
  };
}
