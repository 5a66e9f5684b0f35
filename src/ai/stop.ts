// A run the user stopped is its own outcome, not a failure: the adapters turn an abort through the
// caller's signal into one "aborted" error event, the stream consumers turn that event into
// `RunStopped`, and each flow lets `RunStopped` pass every failure handler up to the one place
// that says "stopped".
import { showToast } from '../ui/useToastStore';
import type { ProviderErrorEvent } from './types';

export class RunStopped extends Error {
  constructor() {
    super('Stopped.');
    this.name = 'RunStopped';
  }
}

export const isStopped = (e: unknown): e is RunStopped => e instanceof RunStopped;

/** The run's signal was aborted: stop here, before anything else is started or written. */
export function throwIfStopped(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new RunStopped();
}

/**
 * For a failure handler: a stop (or anything that went wrong after the run's signal was aborted,
 * which the stop caused) passes through as `RunStopped`; only a real failure stays for the handler.
 */
export function passStop(e: unknown, signal?: AbortSignal): void {
  if (isStopped(e)) throw e;
  if (signal?.aborted) throw new RunStopped();
}

export const ABORTED_EVENT: ProviderErrorEvent = { kind: 'error', code: 'aborted', error: 'Stopped.' };

export const isAbortedEvent = (event: ProviderErrorEvent): boolean => event.code === 'aborted';

/** The one notice of a stopped run in a dialog that the stop closed or left (Composer, Genesis, Brainstorm). */
export function announceStopped(what: string): void {
  showToast({ tone: 'info', title: 'Stopped', body: `${what} was stopped before it finished; nothing was changed.` });
}
