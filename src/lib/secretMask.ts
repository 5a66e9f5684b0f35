// Keeps the user's provider keys out of everything the UI shows, logs or stores. A vendor (or
// anything posing as one at a custom endpoint) may echo the request's headers back in an error
// body or an answer, so every text that comes from a provider passes through here first.

import { joinInSteps, textParts } from './longText';
import { runNow, type Steps } from './steps';
import { setOwnKey } from './ownKey';

export const KEY_MASK = '[key hidden]';

// Shorter secrets would mask ordinary words; no real key is this short.
const MIN_SECRET_LENGTH = 8;

// The keys this page has handed to a client. Kept for the page's life: a key the user replaced is
// still theirs, and an answer to an earlier request may still carry it.
const known = new Map<string, RegExp>();

export function rememberSecret(key: string | null | undefined): void {
  const k = key?.trim();
  if (!k || k.length < MIN_SECRET_LENGTH || known.has(k)) return;
  // A key typed into the settings reaches the clients at every keystroke from its 20th on: the
  // earlier states are beginnings of the one key.
  for (const earlier of known.keys()) if (k.startsWith(earlier)) known.delete(earlier);
  known.set(k, escapedForm(k));
  // Longest first, so that a key which begins another never cuts that one in two.
  const ordered = [...known].sort(([a], [b]) => b.length - a.length);
  known.clear();
  for (const [key, form] of ordered) known.set(key, form);
}

/** Forgets every key (tests only). */
export function forgetSecretsForTests(): void {
  known.clear();
}

const hex2 = (c: number) => c.toString(16).padStart(2, '0');

// The key with any of its characters written as a JSON escape (any number of backslashes, as text
// quoted once or twice) or percent-encoded: a raw body that was never decoded still shows the key
// to whoever reads it.
function escapedForm(key: string): RegExp {
  let source = '';
  for (const ch of key) {
    const code = ch.codePointAt(0)!;
    const literal = ch.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
    source +=
      code < 0x80
        ? `(?:${literal}|\\\\+u00${hex2(code)}|%${hex2(code)})`
        : `(?:${literal}|\\\\+u${code.toString(16).padStart(4, '0')})`;
  }
  return new RegExp(source, 'gi');
}

// A hyphen, raw or escaped.
const HY = String.raw`(?:-|\\+u002d|%2d)`;
// The forms of the vendors' keys and of bearer tokens, whoever they belong to:
// 1: sk-ant-…, sk-proj-…, sk-… at a word start; 2–3: a bearer token; 4–6: the value of a key header.
const FORMS = new RegExp(
  [
    String.raw`(?<![A-Za-z0-9_-])(sk${HY}(?:[A-Za-z0-9_]|${HY}){20,})`,
    String.raw`(?<![A-Za-z0-9_])(bearer\s+)([A-Za-z0-9._~+/=-]{16,})`,
    String.raw`(?<![A-Za-z0-9_-])(x-api-key|api-key|authorization)(["']?\s*[:=]\s*["']?(?:(?:bearer|basic|token)\s+)?)([A-Za-z0-9._~+/=-]{8,})`,
  ].join('|'),
  'gi',
);

// Random tokens hold digits; words and identifiers of this shape in prose or code mostly do not.
const looksRandom = (s: string) => /\d/.test(s);

function maskForms(text: string): string {
  return text.replace(
    FORMS,
    (whole, sk?: string, bearer?: string, token?: string, name?: string, sep?: string, value?: string) => {
      if (sk !== undefined) return looksRandom(sk.slice(3)) ? KEY_MASK : whole;
      if (bearer !== undefined) return looksRandom(token!) ? bearer + KEY_MASK : whole;
      return looksRandom(value!) ? name! + sep! + KEY_MASK : whole;
    },
  );
}

// Every form above holds one of these.
const FORM_HINT = /sk|bearer|key|authorization/i;

const mayBeEscaped = (text: string) => text.includes('\\') || text.includes('%');

// `escaped`: whether the whole text holds an escape, of which this may be a part.
function maskText(text: string, escaped: boolean): string {
  let out = text;
  for (const [key, form] of known) {
    if (out.includes(key)) out = out.split(key).join(KEY_MASK);
    if (escaped) out = out.replace(form, KEY_MASK);
  }
  return FORM_HINT.test(out) ? maskForms(out) : out;
}

/** The text with every known key, and anything of a key's form, replaced by the mask. */
export function maskSecrets(text: string): string {
  if (text.length < MIN_SECRET_LENGTH) return text;
  return maskText(text, mayBeEscaped(text));
}

/** Where a long text is cut to be masked a part at a time; each part is about this long. */
export const MASK_PART_CHARS = 256 * 1024;

// ASCII punctuation that no key form, escape or known key can hold: nothing masked spans one, and
// the forms' look-behind sees one as it sees the start of a text, so a text cut just after one
// masks, part by part, exactly as it does whole.
const CUTS = '!#$&()*,;<>?@[]^`{|}';

// The cut characters that no configured key holds.
function cutUnits(): Set<number> {
  const usable = [...CUTS].filter((c) => ![...known.keys()].some((key) => key.includes(c)));
  return new Set(usable.map((c) => c.charCodeAt(0)));
}

/** Where the last of the cut characters is in `text`, or -1. */
function lastCut(text: string, cuts: Set<number>): number {
  for (let i = text.length - 1; i >= 0; i--) if (cuts.has(text.charCodeAt(i))) return i;
  return -1;
}

/**
 * `maskSecrets` of a long text, a part at a time: it yields after each part, and a text in which
 * nothing is masked comes back as the same string. A stretch of the text without any of the cut
 * characters is masked whole.
 */
export function* maskSecretsInParts(text: string, part = MASK_PART_CHARS): Steps<string> {
  if (text.length <= part) return maskSecrets(text);
  const cuts = cutUnits();
  // Each part ends just after the last cut character of its slices; what follows it goes on into
  // the next part.
  const parts: string[] = [];
  let escaped = false;
  let rest = '';
  for (const slice of textParts(text, part)) {
    const found = lastCut(slice, cuts);
    if (found < 0) {
      rest += slice;
    } else {
      const end = found + 1;
      parts.push(rest + slice.slice(0, end));
      rest = slice.slice(end);
      escaped ||= mayBeEscaped(parts[parts.length - 1]);
    }
    yield;
  }
  if (rest !== '') {
    parts.push(rest);
    escaped ||= mayBeEscaped(rest);
  }
  let changed = false;
  for (let i = 0; i < parts.length; i++) {
    const masked = maskText(parts[i], escaped);
    if (masked !== parts[i]) {
      changed = true;
      parts[i] = masked;
    }
    yield;
  }
  return changed ? yield* joinInSteps(parts) : text;
}

type Json = unknown;

/**
 * A JSON value with every string masked. Parts without a secret are kept as they are (the same
 * objects); the walk needs no stack of its own depth, so a value nested 100,000 levels deep is fine.
 */
export function maskJson<T extends Json>(value: T): T {
  return runNow(maskJsonInSteps(value));
}

/** `maskJson`, yielding after every part of a long string and every few hundred values. */
export function* maskJsonInSteps<T extends Json>(value: T): Steps<T> {
  if (typeof value === 'string') return (yield* maskSecretsInParts(value)) as T;
  if (typeof value !== 'object' || value === null) return value;
  interface Frame {
    value: Record<string, Json> | Json[];
    parent: number;
    key: string | number;
    changes?: [string | number, Json][];
    copy?: Record<string, Json> | Json[];
  }
  const frames: Frame[] = [{ value: value as Record<string, Json>, parent: -1, key: '' }];
  const dirty = new Set<number>();
  const mark = (at: number, key: string | number, next: Json) => {
    (frames[at].changes ??= []).push([key, next]);
    for (let i = at; i >= 0 && !dirty.has(i); i = frames[i].parent) dirty.add(i);
  };
  for (let i = 0; i < frames.length; i++) {
    const v = frames[i].value;
    const entries: [string | number, Json][] = Array.isArray(v) ? v.map((x, k) => [k, x]) : Object.entries(v);
    for (const [k, child] of entries) {
      if (typeof child === 'string') {
        const masked = child.length > MASK_PART_CHARS ? yield* maskSecretsInParts(child) : maskSecrets(child);
        if (masked !== child) mark(i, k, masked);
      } else if (typeof child === 'object' && child !== null) {
        frames.push({ value: child as Record<string, Json>, parent: i, key: k });
      }
    }
    if (i % 256 === 255) yield;
  }
  if (dirty.size === 0) return value;
  // Children come after their parents, so copies are made from the leaves up.
  for (let i = frames.length - 1; i >= 0; i--) {
    if (!dirty.has(i)) continue;
    const f = frames[i];
    const copy = (Array.isArray(f.value) ? [...f.value] : { ...f.value }) as Record<string | number, Json>;
    for (const [k, next] of f.changes ?? []) copy[k] = next;
    f.copy = copy as Frame['copy'];
    if (f.parent >= 0) mark(f.parent, f.key, copy);
  }
  return frames[0].copy as T;
}

const VALUE_DEPTH = 8;

const isMapLike = (v: object): v is Map<unknown, unknown> =>
  v instanceof Map || (typeof Headers !== 'undefined' && v instanceof Headers);

// The strings a value shows, as far as `maskValue` looks.
function* shownStrings(value: unknown, depth: number, seen: Set<object>): Generator<string> {
  if (typeof value === 'string') {
    yield value;
    return;
  }
  if (typeof value !== 'object' || value === null || seen.has(value) || depth >= VALUE_DEPTH) return;
  seen.add(value);
  if (isMapLike(value)) {
    for (const [k, v] of value.entries()) {
      yield String(k);
      yield* shownStrings(v, depth + 1, seen);
    }
    return;
  }
  if (value instanceof Error) {
    for (const k of ['name', 'message', 'stack'] as const) if (typeof value[k] === 'string') yield value[k]!;
    if ('cause' in value) yield* shownStrings(value.cause, depth + 1, seen);
  }
  for (const v of Object.values(value)) yield* shownStrings(v, depth + 1, seen);
}

/**
 * Any value (for the developer console, or an error to throw on) with every string masked. A value
 * without a secret is answered as it is; otherwise a copy, in which errors and class instances keep
 * their prototype so the console still shows them as what they are, and maps and header lists
 * become plain objects. Cycles and depth are bounded.
 */
export function maskValue(value: unknown): unknown {
  if (typeof value === 'string') return maskSecrets(value);
  for (const text of shownStrings(value, 0, new Set())) {
    if (maskSecrets(text) !== text) return maskedCopy(value, 0, new WeakMap());
  }
  return value;
}

function maskedCopy(value: unknown, depth: number, seen: WeakMap<object, unknown>): unknown {
  if (typeof value === 'string') return maskSecrets(value);
  if (typeof value !== 'object' || value === null) return value;
  if (seen.has(value)) return seen.get(value);
  if (depth >= VALUE_DEPTH) return '[…]';
  const next = (v: unknown) => maskedCopy(v, depth + 1, seen);
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    seen.set(value, out);
    for (const v of value) out.push(next(v));
    return out;
  }
  if (isMapLike(value)) {
    const out: Record<string, unknown> = {};
    seen.set(value, out);
    for (const [k, v] of value.entries()) setOwnKey(out, maskSecrets(String(k)), next(v));
    return out;
  }
  const out = Object.create(Object.getPrototypeOf(value)) as Record<string, unknown>;
  seen.set(value, out);
  if (value instanceof Error) {
    for (const k of ['name', 'message', 'stack'] as const) {
      if (typeof value[k] === 'string')
        Object.defineProperty(out, k, { value: maskSecrets(value[k]!), writable: true, configurable: true });
    }
    if ('cause' in value)
      Object.defineProperty(out, 'cause', { value: next(value.cause), writable: true, configurable: true });
  }
  for (const [k, v] of Object.entries(value)) setOwnKey(out, k, next(v));
  return out;
}

// What a key or a JSON or percent escape of one may hold.
const isTokenChar = (c: number) =>
  (c >= 48 && c <= 57) ||
  (c >= 65 && c <= 90) ||
  (c >= 97 && c <= 122) ||
  c === 45 ||
  c === 95 ||
  c === 43 ||
  c === 47 ||
  c === 61 ||
  c === 46 ||
  c === 126 ||
  c === 37 ||
  c === 92;

const HOLD_MAX = 512;
// The beginning of the sk form at a word start, still growing at the end of the text.
const SK_TAIL = /(?<![A-Za-z0-9_-])s(?:k(?:[-\\%][A-Za-z0-9_\-\\%]*)?)?$/i;
// A bearer scheme or key header whose value has not ended yet.
const NAME_TAIL =
  /(?:bearer|x-api-key|api-key|authorization)["']?\s*[:=]?\s*["']?(?:(?:bearer|basic|token)\s*)?[A-Za-z0-9._~+/=-]*$/i;

const NAMES = ['bearer', 'authorization', 'x-api-key', 'api-key'];
const NAME_HINT = /bearer|key|authorization/i;
const PARTIAL_NAME = /(?<![A-Za-z0-9_-])[A-Za-z-]{1,12}$/;

// Where the part of the text that a later piece could still turn into a secret begins.
// `continuing`: the text goes on a run of key characters already let through, which was judged
// then; only a configured key, which may start anywhere, can still begin in it.
function holdFrom(text: string, continuing: boolean): number {
  const floor = Math.max(0, text.length - HOLD_MAX);
  let run = text.length;
  while (run > floor && isTokenChar(text.charCodeAt(run - 1))) run--;
  let hold = text.length;
  if (!(continuing && run === 0)) {
    if (run < text.length) {
      const m = SK_TAIL.exec(text.slice(Math.max(floor, run - 1)));
      if (m) hold = text.length - m[0].length;
      // A header name or scheme cut by the piece's end, as in "Bear" before "er sk-…".
      const word = PARTIAL_NAME.exec(text.slice(Math.max(floor, run - 1)));
      if (word && NAMES.some((n) => n.startsWith(word[0].toLowerCase())))
        hold = Math.min(hold, text.length - word[0].length);
    }
    const near = text.slice(Math.max(floor, run - 40));
    if (NAME_HINT.test(near)) {
      const m = NAME_TAIL.exec(near);
      if (m) hold = Math.min(hold, text.length - m[0].length);
    }
  }
  for (const key of known.keys()) {
    // The earliest start of a proper prefix of the key that ends the text.
    const first = key.charCodeAt(0);
    for (let p = Math.max(0, text.length - key.length + 1); p < text.length && p < hold; p++) {
      if (text.charCodeAt(p) === first && key.startsWith(text.slice(p))) {
        hold = p;
        break;
      }
    }
  }
  return hold;
}

export interface StreamMasker {
  /** The part of the text so far that no later piece can change, masked. */
  push(piece: string): string;
  /** Whatever was held back, masked: the stream has ended. */
  flush(): string;
}

/**
 * Masks a text that arrives in pieces: a key is always cut across several pieces, so the end of
 * the text that could still become one is held back until the next piece shows what it is.
 */
export function createStreamMasker(): StreamMasker {
  let held = '';
  // The text let through so far ends inside a run of key characters.
  let inRun = false;
  const release = (text: string) => {
    if (text === '') return '';
    inRun = isTokenChar(text.charCodeAt(text.length - 1));
    return maskSecrets(text);
  };
  return {
    push(piece) {
      if (piece === '') return '';
      const text = held + piece;
      const at = holdFrom(text, held === '' && inRun);
      held = text.slice(at);
      // Nothing that long is a key: let it go rather than hold the answer back.
      if (held.length > HOLD_MAX) {
        held = '';
        return release(text);
      }
      return release(text.slice(0, at));
    },
    flush() {
      const text = held;
      held = '';
      return release(text);
    },
  };
}
