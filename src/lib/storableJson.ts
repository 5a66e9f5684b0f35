// Turns any value into JSON that the host accepts and can read back: a model's answer may hold
// lone surrogates (which the host's JSON reader refuses) or nest deeper than the host's limit, and
// either would get every later save of the value refused.
import { joinInSteps, textParts } from './longText';
import { runNow, type Steps } from './steps';
import { setOwnKey } from './ownKey';

export type StorableJson = null | boolean | number | string | StorableJson[] | { [key: string]: StorableJson };

/** The host refuses any call nested deeper than this (arrays and objects). */
export const HOST_JSON_DEPTH = 256;

const hasToWellFormed = typeof (String.prototype as { toWellFormed?: unknown }).toWellFormed === 'function';
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The text with every lone surrogate replaced by U+FFFD. */
export function wellFormed(text: string): string {
  if (hasToWellFormed) return (text as string & { toWellFormed(): string }).toWellFormed();
  return text.replace(LONE_SURROGATE, '\uFFFD');
}

const hasIsWellFormed = typeof (String.prototype as { isWellFormed?: unknown }).isWellFormed === 'function';
const ANY_LONE_SURROGATE = new RegExp(LONE_SURROGATE.source);

function isWellFormed(text: string): boolean {
  if (hasIsWellFormed) return (text as string & { isWellFormed(): boolean }).isWellFormed();
  return !ANY_LONE_SURROGATE.test(text);
}

/** A long text is made well formed this many UTF-16 units at a time. */
export const WELL_FORMED_PART = 256 * 1024;

/** `wellFormed`, a part at a time, yielding after each; a well-formed text comes back as itself. */
export function* wellFormedInParts(text: string, part = WELL_FORMED_PART): Steps<string> {
  if (text.length <= part) return wellFormed(text);
  const parts: string[] = [];
  let changed = false;
  for (const piece of textParts(text, part)) {
    const fine = isWellFormed(piece);
    changed ||= !fine;
    parts.push(fine ? piece : wellFormed(piece));
    yield;
  }
  return changed ? yield* joinInSteps(parts) : text;
}

type Container = unknown[] | Record<string, unknown>;
type Out = StorableJson[] | { [key: string]: StorableJson };

interface Frame {
  source: Container;
  out: Out;
  keys: string[] | null;
  at: number;
  depth: number;
}

const SKIP = Symbol('skip');

class LongText {
  constructor(readonly text: string) {}
}

/**
 * `value` as JSON.stringify would see it (toJSON honoured; undefined, functions and symbols left
 * out of objects and null in arrays; non-finite numbers null), with every string and key well
 * formed, a bigint as its decimal text, a value that contains itself null at the repeat, and every
 * array or object that would sit deeper than `maxDepth` replaced by its JSON text. Walks without
 * recursion, so any depth is fine. Undefined when the value itself is left out.
 */
export function toStorable(value: unknown, maxDepth = HOST_JSON_DEPTH): StorableJson | undefined {
  return runNow(toStorableInSteps(value, maxDepth));
}

/** `toStorable`, yielding after every part of a long string and every few hundred values. */
export function* toStorableInSteps(value: unknown, maxDepth = HOST_JSON_DEPTH): Steps<StorableJson | undefined> {
  const stack: Frame[] = [];
  let count = 0;
  const onPath = new Set<object>();

  // Long strings are left to the caller, which makes them well formed a part at a time.
  const convert = (v: unknown, key: string, depth: number): StorableJson | typeof SKIP | LongText => {
    if (v !== null && (typeof v === 'object' || typeof v === 'bigint')) {
      const toJSON = (v as { toJSON?: unknown }).toJSON;
      if (typeof toJSON === 'function') v = (toJSON as (k: string) => unknown).call(v, key);
    }
    switch (typeof v) {
      case 'string':
        return v.length > WELL_FORMED_PART ? new LongText(v) : wellFormed(v);
      case 'number':
        // JSON has no negative zero.
        return Number.isFinite(v) ? (v === 0 ? 0 : v) : null;
      case 'boolean':
        return v;
      case 'bigint':
        return v.toString();
      case 'undefined':
      case 'function':
      case 'symbol':
        return SKIP;
    }
    if (v === null) return null;
    const source = v as Container;
    if (onPath.has(source)) return null;
    if (depth > maxDepth) return storableText(source);
    const array = Array.isArray(source);
    const out: Out = array ? [] : {};
    onPath.add(source);
    stack.push({ source, out, keys: array ? null : Object.keys(source), at: 0, depth });
    return out;
  };

  const converted = convert(value, '', 1);
  const top = converted instanceof LongText ? yield* wellFormedInParts(converted.text) : converted;
  while (stack.length > 0) {
    if (++count % 256 === 0) yield;
    const frame = stack[stack.length - 1];
    const { source, out, keys } = frame;
    const length = keys ? keys.length : (source as unknown[]).length;
    if (frame.at >= length) {
      stack.pop();
      onPath.delete(source);
      continue;
    }
    const index = frame.at++;
    if (keys) {
      const key = keys[index];
      let child = convert((source as Record<string, unknown>)[key], key, frame.depth + 1);
      if (child instanceof LongText) child = yield* wellFormedInParts(child.text);
      if (child !== SKIP) setOwnKey(out, wellFormed(key), child);
    } else {
      let child = convert((source as unknown[])[index], String(index), frame.depth + 1);
      if (child instanceof LongText) child = yield* wellFormedInParts(child.text);
      (out as StorableJson[]).push(child === SKIP ? null : child);
    }
  }
  return top === SKIP ? undefined : top;
}

/** The JSON text of `value` after `toStorable` without a depth limit; written without recursion. */
export function storableText(value: unknown): string {
  const tree = toStorable(value, Infinity);
  if (tree === undefined) return 'null';
  const parts: string[] = [];
  type Step = { node: StorableJson } | { text: string };
  const todo: Step[] = [{ node: tree }];
  while (todo.length > 0) {
    const step = todo.pop()!;
    if ('text' in step) {
      parts.push(step.text);
      continue;
    }
    const node = step.node;
    if (node === null || typeof node !== 'object') {
      parts.push(JSON.stringify(node));
      continue;
    }
    // Pushed in reverse, so that they come off in order.
    const inner: Step[] = [];
    if (Array.isArray(node)) {
      inner.push({ text: '[' });
      node.forEach((child, i) => {
        if (i > 0) inner.push({ text: ',' });
        inner.push({ node: child });
      });
      inner.push({ text: ']' });
    } else {
      inner.push({ text: '{' });
      Object.keys(node).forEach((k, i) => {
        inner.push({ text: (i > 0 ? ',' : '') + JSON.stringify(k) + ':' });
        inner.push({ node: node[k] });
      });
      inner.push({ text: '}' });
    }
    for (let i = inner.length - 1; i >= 0; i--) todo.push(inner[i]);
  }
  return parts.join('');
}
