import { invoke } from './core';
import { listen, type UnlistenFn } from './event';

/**
 * How long a way out waits for what must be done first (the pending saves). A save the host
 * never answers must not keep the user from quitting, and 3 s covers a settings file and a long
 * conversation on a slow disk.
 */
export const LEAVE_FLUSH_BOUND_MS = 3000;

let beforeLeaving: () => Promise<void> = () => Promise.resolve();

/** Set once by the composition root: what every way out of the process waits for. */
export function setBeforeLeaving(work: () => Promise<void>): void {
  beforeLeaving = work;
}

async function settleBeforeLeaving(): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, LEAVE_FLUSH_BOUND_MS);
  });
  try {
    await Promise.race([beforeLeaving().catch(() => {}), bound]);
  } finally {
    clearTimeout(timer);
  }
}

export async function relaunch(): Promise<void> {
  await settleBeforeLeaving();
  return invoke<void>('plugin:process|restart');
}

export async function exit(code = 0): Promise<void> {
  await settleBeforeLeaving();
  return invoke<void>('plugin:process|exit', { code });
}

/** Loads the application's own document afresh, once the pending saves are out. */
export async function reloadDocument(): Promise<void> {
  await settleBeforeLeaving();
  window.location.reload();
}

/** The session asks the process to end (SIGTERM at logout): the host waits a little for `exit`. */
export function onTerminationRequested(handler: () => void): Promise<UnlistenFn> {
  return listen('app:terminate-requested', () => handler());
}
