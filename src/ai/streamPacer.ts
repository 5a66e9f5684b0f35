// Turns a model's bursts into an even typing effect, after a short "thinking" hold.
import { STREAM_ENDED_EARLY, handleStreamError } from './providerErrors';
import { RunStopped, isAbortedEvent } from './stop';
import type { ProviderEvent, ProviderUsage } from './types';
import { TEXT_CUT } from '../ui/textCut';

export type PacePhase = 'thinking' | 'streaming' | 'done';

export interface PaceOptions {
  charsPerSecond?: number;
  minThinkingMs?: number;
  minBufferToStart?: number;
  /** Characters typed out at the steady rate before the rest is handed on at once (`PACED_CHARS`). */
  pacedChars?: number;
  /** On abort the timer stops, nothing more is handed out, and the call fails with `RunStopped`. */
  signal?: AbortSignal;
}

export interface PaceCallbacks {
  onText: (piece: string) => void;
  onPhase?: (phase: PacePhase) => void;
}

export interface PaceResult {
  text: string;
  usage?: ProviderUsage;
}

export const PACE_TICK_MS = 16;

/**
 * Characters typed out at the steady rate; whatever follows is handed on at the next tick, however
 * much it is. Typing a megabyte at 375 characters a second would take three quarters of an hour,
 * and a view shows no more than its first `TEXT_CUT` characters until asked for the rest anyway.
 */
export const PACED_CHARS = TEXT_CUT;

export async function paceStream(
  events: AsyncIterable<ProviderEvent>,
  callbacks: PaceCallbacks,
  options: PaceOptions = {},
): Promise<PaceResult> {
  const {
    charsPerSecond = 400,
    minThinkingMs = 600,
    minBufferToStart = 20,
    pacedChars = PACED_CHARS,
    signal,
  } = options;
  if (signal?.aborted) throw new RunStopped();
  const msPerChar = 1000 / charsPerSecond;
  const start = Date.now();
  // Received, not yet shown: the chunks as they came, read from `head` on. Slicing one string of
  // everything pending would copy it on every tick once more text was appended to it.
  const pending: string[] = [];
  let head = 0;
  let headAt = 0;
  let pendingLength = 0;
  let shownLength = 0;
  const received: string[] = [];
  let usage: ProviderUsage | undefined;
  let ended = false;
  let phase: PacePhase = 'thinking';
  let lastRelease = 0;
  let timer: ReturnType<typeof setInterval> | undefined;
  let drained!: () => void;
  let cancelled!: (err: Error) => void;
  const allShown = new Promise<void>((resolve) => (drained = resolve));
  const aborted = new Promise<never>((_, reject) => (cancelled = reject));
  // Whichever of the events and the pacing is in progress loses the race against an abort.
  aborted.catch(() => {});
  let stopped = false;

  const report = (p: PacePhase) => {
    phase = p;
    callbacks.onPhase?.(p);
  };
  const stop = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };

  const tick = () => {
    if (stopped) return;
    const now = Date.now();
    const paced = Math.floor((now - lastRelease) / msPerChar);
    const n = shownLength >= pacedChars ? pendingLength : Math.min(paced, pacedChars - shownLength);
    if (paced > 0 || n > 0) {
      if (pendingLength && n > 0) callbacks.onText(takePending(n));
      // Reset even when idle, so no burst builds up while waiting for text.
      lastRelease = now;
    }
    if (ended && !pendingLength) {
      stop();
      report('done');
      drained();
    }
  };

  const takePending = (n: number): string => {
    const parts: string[] = [];
    while (n > 0 && head < pending.length) {
      const chunk = pending[head];
      const end = Math.min(chunk.length, headAt + n);
      parts.push(headAt === 0 && end === chunk.length ? chunk : chunk.slice(headAt, end));
      n -= end - headAt;
      pendingLength -= end - headAt;
      shownLength += end - headAt;
      if (end === chunk.length) {
        head += 1;
        headAt = 0;
      } else {
        headAt = end;
      }
    }
    if (head > 1024 && head * 2 > pending.length) {
      pending.splice(0, head);
      head = 0;
    }
    return parts.join('');
  };

  const startRelease = () => {
    if (phase !== 'thinking') return;
    report('streaming');
    lastRelease = Date.now();
    timer = setInterval(tick, PACE_TICK_MS);
  };

  const onAbort = () => {
    stopped = true;
    stop();
    cancelled(new RunStopped());
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    report('thinking');
    await Promise.race([consume(), aborted]);
    // Short or quick answers never met the thresholds: show them anyway.
    startRelease();
    // The tick reports "done" itself, once everything pending has been shown.
    await Promise.race([allShown, aborted]);
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
  const text = received.join('');
  return usage ? { text, usage } : { text };

  async function consume() {
    try {
      for await (const event of events) {
        if (stopped) return;
        if (event.kind === 'text' && event.text) {
          pending.push(event.text);
          pendingLength += event.text.length;
          received.push(event.text);
          if (phase === 'thinking' && Date.now() - start >= minThinkingMs && pendingLength >= minBufferToStart)
            startRelease();
        } else if (event.kind === 'done') {
          usage = event.usage;
          ended = true;
        } else if (event.kind === 'error') {
          stop();
          if (isAbortedEvent(event)) throw new RunStopped();
          handleStreamError(event);
          throw new Error(event.error);
        }
      }
      // Adapters always close with done or error; anything else would otherwise wait forever.
      if (!ended && !stopped) throw new Error(STREAM_ENDED_EARLY);
    } catch (err) {
      stop();
      throw err;
    }
  }
}
