// The vendor libraries turn a request into JSON in one JSON.stringify, which with a conversation
// of tens of megabytes held the page for over a second before anything was sent. The same text is
// written here a value at a time, long strings a slice at a time, standing aside between steps,
// and handed to the library as a Blob, which it sends as it is. A Blob made of Blobs also spares
// the page one more copy of the whole text when the request leaves.
import { textParts } from '../lib/longText';
import { runPaced, type Steps } from '../lib/steps';

/** A string longer than this is written a slice at a time, in UTF-16 units. */
export const JSON_SLICE_CHARS = 256 * 1024;

/** Text gathered before it is turned into one Blob, in UTF-16 units. */
const BLOB_CHARS = 1024 * 1024;

/** What the libraries would send beside a body they made themselves. */
export const JSON_BODY_HEADERS = { 'content-type': 'application/json' } as const;

function toJSONed(v: unknown, key: string): unknown {
  if ((typeof v === 'object' && v !== null) || typeof v === 'bigint') {
    const toJSON = (v as { toJSON?: unknown }).toJSON;
    if (typeof toJSON === 'function') return (toJSON as (k: string) => unknown).call(v, key);
  }
  return v;
}

const leftOut = (v: unknown) => v === undefined || typeof v === 'function' || typeof v === 'symbol';

// Boxed primitives are written as their values, which JSON.stringify does for them.
const isContainer = (v: unknown): v is object =>
  typeof v === 'object' &&
  v !== null &&
  !(v instanceof Number) &&
  !(v instanceof String) &&
  !(v instanceof Boolean) &&
  !(v instanceof BigInt);

class Writer {
  private count = 0;
  private readonly onPath = new Set<object>();

  constructor(
    private readonly out: (text: string) => void,
    private readonly slice: number,
    private readonly signal: AbortSignal | undefined,
  ) {}

  get stopped(): boolean {
    return this.signal?.aborted === true;
  }

  private emit(text: string): void {
    if (!this.stopped) this.out(text);
  }

  /** `v` after its toJSON; the caller has left out what JSON leaves out. */
  *value(v: unknown): Steps<void> {
    if (++this.count % 256 === 0) yield;
    if (this.stopped) return;
    if (typeof v === 'string' && v.length > this.slice) return yield* this.longString(v);
    if (!isContainer(v)) {
      this.emit(JSON.stringify(v) ?? 'null');
      return;
    }
    if (this.onPath.has(v)) throw new TypeError('Converting circular structure to JSON');
    this.onPath.add(v);
    if (Array.isArray(v)) {
      this.emit('[');
      for (let i = 0; i < v.length && !this.stopped; i++) {
        if (i > 0) this.emit(',');
        const item = toJSONed(v[i], String(i));
        if (leftOut(item)) this.emit('null');
        else yield* this.value(item);
      }
      this.emit(']');
    } else {
      let first = true;
      this.emit('{');
      for (const key of Object.keys(v)) {
        if (this.stopped) return;
        const item = toJSONed((v as Record<string, unknown>)[key], key);
        if (leftOut(item)) continue;
        this.emit(`${first ? '' : ','}${JSON.stringify(key)}:`);
        first = false;
        yield* this.value(item);
      }
      this.emit('}');
    }
    this.onPath.delete(v);
  }

  private *longString(text: string): Steps<void> {
    // Never between the halves of a pair: each half alone would be written as an escape.
    let at = 0;
    for (const part of textParts(text, this.slice)) {
      const quoted = JSON.stringify(part);
      at += part.length;
      this.emit(quoted.slice(at === part.length ? 0 : 1, at === text.length ? quoted.length : -1));
      yield;
      if (this.stopped) return;
    }
  }
}

/**
 * The text of `JSON.stringify(value)`, handed to `emit` in parts, a step of the work between
 * yields. Once `signal` is aborted it stops where it is.
 */
export function* jsonInSteps(
  value: unknown,
  emit: (text: string) => void,
  { slice = JSON_SLICE_CHARS, signal }: { slice?: number; signal?: AbortSignal } = {},
): Steps<void> {
  const top = toJSONed(value, '');
  if (leftOut(top)) return;
  yield* new Writer(emit, Math.max(2, slice), signal).value(top);
}

/**
 * The JSON of `value` as a Blob whose bytes are those of JSON.stringify's text, built across
 * tasks. Once `signal` is aborted the rest is not written: the library refuses to send a request
 * whose signal has been aborted.
 */
export async function jsonBody(value: unknown, signal?: AbortSignal): Promise<Blob> {
  const blobs: Blob[] = [];
  let parts: string[] = [];
  let length = 0;
  const emit = (text: string) => {
    parts.push(text);
    length += text.length;
    if (length < BLOB_CHARS) return;
    blobs.push(new Blob(parts));
    parts = [];
    length = 0;
  };
  await runPaced(jsonInSteps(value, emit, { signal }));
  if (parts.length > 0) blobs.push(new Blob(parts));
  return new Blob(blobs);
}
