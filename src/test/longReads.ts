// Records every read of a long text that takes in more than one part of it at once. In the web
// view such a read of a joined text (a search, a character lookup, a slice across two parts) first
// copies the whole text into one string, in one step.
import { vi } from 'vitest';
import { TEXT_PART } from '../lib/longText';

/** Texts at least this long are watched. */
export const WATCHED_LENGTH = 4 * TEXT_PART;

const STRING_READS = [
  'at',
  'charAt',
  'charCodeAt',
  'codePointAt',
  'endsWith',
  'includes',
  'indexOf',
  'isWellFormed',
  'lastIndexOf',
  'localeCompare',
  'match',
  'matchAll',
  'normalize',
  'replace',
  'replaceAll',
  'search',
  'slice',
  'split',
  'startsWith',
  'substr',
  'substring',
  'toLowerCase',
  'toUpperCase',
  'toWellFormed',
  'trim',
  'trimEnd',
  'trimStart',
] as const;

const long = (v: unknown): v is string => typeof v === 'string' && v.length >= WATCHED_LENGTH;

// A slice inside one part of the grid that joined texts are made of.
function inOnePart(text: string, args: unknown[]): boolean {
  const norm = (v: unknown, fallback: number) => {
    const n = v === undefined ? fallback : Math.trunc(Number(v));
    return n < 0 ? Math.max(0, text.length + n) : Math.min(n, text.length);
  };
  const start = norm(args[0], 0);
  const end = norm(args[1], text.length);
  return end <= start || Math.floor(start / TEXT_PART) === Math.floor((end - 1) / TEXT_PART);
}

/** Starts recording; the returned list holds one line per read of a watched text across parts. */
export function watchLongReads(): string[] {
  const seen: string[] = [];
  const proto = String.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  for (const name of STRING_READS) {
    const original = proto[name];
    vi.spyOn(proto, name as never).mockImplementation(function (this: unknown, ...args: unknown[]) {
      const text = typeof this === 'string' ? this : this instanceof String ? this.valueOf() : null;
      if (long(text) && !(name === 'slice' && inOnePart(text, args))) seen.push(`${name} of ${text.length} units`);
      return original.apply(this, args);
    } as never);
  }
  const regexp = RegExp.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  for (const name of ['exec', 'test'] as const) {
    const original = regexp[name];
    vi.spyOn(regexp, name as never).mockImplementation(function (this: RegExp, text: unknown) {
      if (long(text)) seen.push(`${name} of ${text.length} units`);
      return original.call(this, text);
    } as never);
  }
  return seen;
}
