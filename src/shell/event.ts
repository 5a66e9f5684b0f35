import { NOT_IN_HOST, bridge, defined, invoke } from './core';

export type UnlistenFn = () => Promise<void>;
export type EventHandler<T> = (payload: T) => void;

// One local entry per event name. The host delivers a name only while the page listens to it,
// so the host subscription is shared and reference-counted across the page's listeners.
interface Channel {
  refs: number; // listeners holding or waiting for the host subscription
  handlers: Set<EventHandler<unknown>>;
  ready: Promise<unknown>;
}

const channels = new Map<string, Channel>();
let routed = false;

function route(name: string, payload: unknown): void {
  const ch = channels.get(name);
  if (!ch) return;
  // A copy: a handler may unlisten (or listen) while we deliver.
  for (const h of [...ch.handlers]) {
    try {
      h(payload);
    } catch (err) {
      // One failing handler must not starve the others.
      console.error('[error] shell: event handler failed', err);
    }
  }
}

async function release(name: string, ch: Channel, subscribed: boolean): Promise<void> {
  ch.refs -= 1;
  if (ch.refs > 0) return;
  if (channels.get(name) === ch) channels.delete(name);
  if (subscribed) await invoke('plugin:event|unlisten', { event: name });
}

export async function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) throw NOT_IN_HOST;
  if (!routed) {
    b.subscribe(route);
    routed = true;
  }

  let ch = channels.get(name);
  if (!ch) {
    const created: Channel = {
      refs: 0,
      handlers: new Set(),
      ready: invoke('plugin:event|listen', { event: name }),
    };
    // A failed subscription is forgotten at once, so the next listen asks the host again.
    created.ready.catch(() => {
      if (channels.get(name) === created) channels.delete(name);
    });
    channels.set(name, created);
    ch = created;
  }
  const joined = ch;
  joined.refs += 1;
  try {
    await joined.ready;
  } catch (err) {
    await release(name, joined, false);
    throw err;
  }

  // A wrapper per call, so the same function listening twice is two listeners.
  const h: EventHandler<unknown> = (payload) => handler(payload as T);
  joined.handlers.add(h);
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    joined.handlers.delete(h);
    await release(name, joined, true);
  };
}

export function emit(name: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', defined({ event: name, payload }));
}
