import { vi } from 'vitest';
import type { HostBridge } from '../shell/core';

export interface SentCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

type Answer = (cmd: string, args: Record<string, unknown> | undefined) => unknown;

/** Installs a stand-in for the host's bridge on `window`; `answer` may throw a string to reject. */
export function installFakeBridge(answer: Answer = () => null) {
  const calls: SentCall[] = [];
  const sinks = new Set<(name: string, payload: unknown) => void>();
  const bridge = {
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      return answer(cmd, args);
    }),
    subscribe: vi.fn((fn: (name: string, payload: unknown) => void) => {
      sinks.add(fn);
      return () => {
        sinks.delete(fn);
      };
    }),
  } satisfies HostBridge;
  window.__VELMAR__ = bridge;
  return {
    bridge,
    calls,
    deliver(name: string, payload: unknown) {
      sinks.forEach((fn) => fn(name, payload));
    },
  };
}

export function removeFakeBridge() {
  delete window.__VELMAR__;
}

export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
