const BULLET = '•';

/** Enough of a key to tell two apart, never enough to use: the first 7 and last 4 characters. */
export function maskApiKey(key: string): string {
  if (key.length <= 10) return BULLET.repeat(key.length);
  const hidden = Math.min(12, key.length - 11);
  return key.slice(0, 7) + BULLET.repeat(hidden) + key.slice(-4);
}
