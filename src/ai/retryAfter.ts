// The wait a rate-limited answer asks for, from its HTTP headers: both vendors send it as
// `retry-after`, in whole seconds or (as the header allows) an HTTP date. Anything that is not a
// wait counts as absent.

type HeaderSource = { get(name: string): string | null } | Record<string, unknown>;

function header(headers: unknown, name: string): string | undefined {
  if (typeof headers !== 'object' || headers === null) return undefined;
  const source = headers as HeaderSource;
  if (typeof (source as { get?: unknown }).get === 'function') {
    const v = (source as { get(name: string): string | null }).get(name);
    return typeof v === 'string' ? v : undefined;
  }
  const key = Object.keys(source).find((k) => k.toLowerCase() === name);
  const v = key === undefined ? undefined : (source as Record<string, unknown>)[key];
  return typeof v === 'string' ? v : undefined;
}

/** Whole seconds to wait, or undefined. */
export function retryAfterSeconds(headers: unknown, now: number = Date.now()): number | undefined {
  const value = header(headers, 'retry-after')?.trim();
  if (!value) return undefined;
  if (/^\d+$/.test(value)) return Number(value);
  // An HTTP date names a weekday and a month; a bare number or a word is not one.
  if (!/^[A-Za-z]{3}, \d{1,2} [A-Za-z]{3} \d{4} \d{2}:\d{2}:\d{2} GMT$/.test(value)) return undefined;
  const at = Date.parse(value);
  if (!Number.isFinite(at)) return undefined;
  return Math.max(0, Math.ceil((at - now) / 1000));
}
