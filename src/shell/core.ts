// The page's one way into the desktop host: the bridge object that the host injects into the
// top frame before any page script runs.

export type InvokeArgs = Record<string, unknown>;

export interface HostBridge {
  /** Resolves with the answer's value; rejects with the host's error text (a plain string). */
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  /** Every host event goes to every subscriber; returns the unsubscribe function. */
  subscribe(fn: (name: string, payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __VELMAR__?: HostBridge;
  }
}

export const NOT_IN_HOST = 'not running inside the desktop host';

export function bridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELMAR__;
}

export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const b = bridge();
  // Rejects with a string like the host does, so callers handle one kind of failure.
  if (!b) return Promise.reject(NOT_IN_HOST);
  return b.invoke(cmd, args) as Promise<T>;
}

/** The object without its undefined values: the host must see such keys as absent. */
export function defined(obj: InvokeArgs): InvokeArgs {
  const out: InvokeArgs = {};
  for (const [k, v] of Object.entries(obj)) if (v !== undefined) out[k] = v;
  return out;
}
