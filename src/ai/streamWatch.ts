// Every provider request runs under a watch: the caller's signal ends it at once, and so does a
// stream that sends nothing but keep-alives (or nothing at all) for `streamStallMs()`.
import { ABORTED_EVENT } from './stop';
import { normalizeProviderError } from './providerErrors';
import type { ProviderErrorEvent } from './types';

/**
 * Two minutes without content. Long enough for a reasoning model that sends nothing while it
 * thinks; a server that only pings is given up well before the libraries' own ten-minute limit.
 */
export const STREAM_STALL_MS = 120_000;

let stallMs = STREAM_STALL_MS;

export const streamStallMs = (): number => stallMs;

/** For tests only: a shorter stall time; no value restores the default. */
export function setStreamStallMs(ms?: number): void {
  stallMs = ms !== undefined && Number.isFinite(ms) && ms > 0 ? ms : STREAM_STALL_MS;
}

export function stalledText(ms: number): string {
  const seconds = ms / 1000;
  const shown = seconds >= 1 ? String(Math.round(seconds)) : seconds.toFixed(1);
  return `the model sent no content for ${shown} s — the stream was ended`;
}

export class StreamWatch {
  /** The signal to give the vendor library: aborted by the caller's signal or by a stall. */
  readonly signal: AbortSignal;
  private readonly inner = new AbortController();
  private readonly ms = stallMs;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private stalled = false;
  private readonly onOuterAbort = () => this.inner.abort();

  constructor(private readonly outer?: AbortSignal) {
    this.signal = this.inner.signal;
    if (outer?.aborted) this.inner.abort();
    else outer?.addEventListener('abort', this.onOuterAbort, { once: true });
  }

  /** The request is about to be sent (the clock starts), or content arrived (it starts again). */
  progress(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    if (this.inner.signal.aborted) return;
    this.timer = setTimeout(() => {
      this.stalled = true;
      this.inner.abort();
    }, this.ms);
  }

  /** True when the request was ended by the caller or by a stall, whatever the library did then. */
  get ended(): boolean {
    return this.inner.signal.aborted;
  }

  /** The one error event for a request that failed or was ended: a stop, a stall, or the library's error. */
  failure(thrown: unknown): ProviderErrorEvent {
    if (this.outer?.aborted) return { ...ABORTED_EVENT };
    if (this.stalled) return { kind: 'error', error: stalledText(this.ms) };
    return normalizeProviderError(thrown);
  }

  close(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.outer?.removeEventListener('abort', this.onOuterAbort);
  }
}
