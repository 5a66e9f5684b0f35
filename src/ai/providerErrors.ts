// One error event out of anything a client library throws, and the one reaction to it that
// every stream consumer shares.
import { showToast } from '../ui/useToastStore';
import { retryAfterSeconds as retryAfterHeader } from './retryAfter';
import type { ProviderErrorEvent } from './types';

export const STREAM_ENDED_EARLY = 'stream ended before completion';

// A quota or billing refusal also arrives as a 429, but waiting will not help: it is an ordinary error.
const QUOTA_CODES = new Set(['insufficient_quota', 'billing_hard_limit_reached', 'billing_not_active']);
const RATE_LIMIT_CODES = new Set(['rate_limit_exceeded', 'rate_limited']);

const asObject = (v: unknown): Record<string, unknown> | undefined =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;

const firstString = (...values: unknown[]): string | undefined =>
  values.find((v): v is string => typeof v === 'string');

export function normalizeProviderError(thrown: unknown): ProviderErrorEvent {
  const obj = asObject(thrown);
  const status = typeof obj?.status === 'number' ? obj.status : undefined;
  const body = asObject(obj?.error);
  const inner = asObject(body?.error);

  const code = firstString(body?.error, body?.code, body?.type, inner?.type);
  let message = firstString(body?.message, inner?.message);
  if (message === undefined) message = typeof obj?.message === 'string' ? obj.message : String(thrown);

  const quota = [body?.code, body?.type, inner?.type, inner?.code].some(
    (c) => typeof c === 'string' && QUOTA_CODES.has(c),
  );
  if (!quota && (status === 429 || (code !== undefined && RATE_LIMIT_CODES.has(code)))) {
    const event: ProviderErrorEvent = {
      kind: 'error',
      code: 'rate_limited',
      error: message || 'Rate limit hit — slow down',
    };
    if (body && 'retry_after_seconds' in body) event.detail = { retry_after_seconds: body.retry_after_seconds };
    else {
      // The vendors themselves send the wait as a header, not in the body.
      const wait = retryAfterHeader(obj?.headers);
      if (wait !== undefined) event.detail = { retry_after_seconds: wait };
    }
    return event;
  }

  const prefix = status !== undefined && !message.startsWith(String(status)) ? `${status} ` : '';
  return { kind: 'error', error: prefix + message };
}

function retryAfterSeconds(detail: Record<string, unknown> | undefined): number | undefined {
  const raw = detail?.retry_after_seconds;
  if (typeof raw === 'number') return Number.isFinite(raw) ? raw : undefined;
  if (typeof raw === 'string' && raw.trim() !== '') {
    const n = Number(raw);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

export function handleStreamError(event: ProviderErrorEvent): { inlineInChat: boolean } {
  // A stop is no error: each flow says "stopped" in its own place.
  if (event.code === 'aborted') return { inlineInChat: false };
  if (event.code !== 'rate_limited') return { inlineInChat: true };
  const seconds = retryAfterSeconds(event.detail);
  showToast({
    tone: 'warn',
    title: 'Rate limit hit',
    body: seconds
      ? `Slow down — try again in ~${seconds}s. Usually this means a runaway loop, check the chat history.`
      : 'Slow down — too many requests in a short window.',
  });
  return { inlineInChat: false };
}
