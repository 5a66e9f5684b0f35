// A stored conversation travels between the host and the page in pieces, both ways: parsing or
// building a file of tens of megabytes in one step held the page for over a second. Each piece is
// a list of steps: {entry} is the next entry; an entry with `long` has the strings at those paths
// left empty, and they follow as {text} slices, the last slice of each marked `last`.
import { TextJoiner, textParts } from '../lib/longText';

type Path = readonly (string | number)[];

const UNREADABLE = 'invalid conversation piece';

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function own(container: unknown, key: string | number): boolean {
  if (Array.isArray(container)) return typeof key === 'number' && key >= 0 && key < container.length;
  return isRecord(container) && typeof key === 'string' && Object.prototype.hasOwnProperty.call(container, key);
}

function isPath(p: unknown): p is Path {
  return Array.isArray(p) && p.every((k) => typeof k === 'string' || (typeof k === 'number' && Number.isInteger(k)));
}

/** Puts `text` where `path` points inside entry `index`; the place must exist and hold a string. */
function place(entries: unknown[], index: number, path: Path, text: string): void {
  let at: unknown = entries;
  path = [index, ...path];
  for (const key of path.slice(0, -1)) {
    if (!own(at, key)) throw new Error(UNREADABLE);
    at = (at as Record<string | number, unknown>)[key];
  }
  const last = path[path.length - 1];
  if (!own(at, last) || typeof (at as Record<string | number, unknown>)[last] !== 'string') throw new Error(UNREADABLE);
  // Defined rather than assigned: a key such as "__proto__" is an own member of parsed JSON.
  Object.defineProperty(at, last, { value: text, writable: true, enumerable: true, configurable: true });
}

export class ConversationAssembly {
  private readonly entries: unknown[] = [];
  private open: { index: number; paths: Path[]; text: TextJoiner } | null = null;

  /** Takes the next piece; throws on anything that does not continue the conversation. */
  take(piece: unknown): void {
    if (!Array.isArray(piece)) throw new Error(UNREADABLE);
    for (const step of piece) this.step(step);
  }

  /** The entries, once every string has come whole. */
  finish(): unknown[] {
    if (this.open) throw new Error(`${UNREADABLE}: the conversation ended inside an entry`);
    return this.entries;
  }

  private step(step: unknown): void {
    if (!isRecord(step)) throw new Error(UNREADABLE);
    if ('entry' in step) {
      if (this.open) throw new Error(UNREADABLE);
      const paths = step.long === undefined ? [] : step.long;
      if (!Array.isArray(paths) || !paths.every(isPath)) throw new Error(UNREADABLE);
      this.entries.push(step.entry);
      if (paths.length > 0) this.open = { index: this.entries.length - 1, paths: [...paths], text: new TextJoiner() };
      return;
    }
    if (typeof step.text !== 'string' || !this.open) throw new Error(UNREADABLE);
    const open = this.open;
    open.text.add(step.text);
    if (step.last !== true) return;
    place(this.entries, open.index, open.paths[0], open.text.finish());
    open.paths.shift();
    if (open.paths.length === 0) this.open = null;
  }
}

export interface ConversationRead {
  read: string;
  pieces: number;
}

/**
 * The stored entries, taken piece by piece through `call`; the file's own faults come as the
 * first call's error, as a whole load gives them.
 */
export async function readInPieces(
  call: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>,
  workspaceRoot: string,
): Promise<unknown[]> {
  const { read, pieces } = await call<ConversationRead>('conversation_read', { workspaceRoot });
  const assembly = new ConversationAssembly();
  for (let piece = 0; piece < pieces; piece++)
    assembly.take(await call<unknown>('conversation_read_piece', { read, piece }));
  return assembly.finish();
}

// In UTF-16 code units. Handing a piece to the host (the bridge's copy, its JSON and the message
// to the other process) holds the page in one task, 16-30 ms for a megabyte on a loaded machine,
// on top of the building done before it: a quarter of a megabyte keeps each send short. A
// conversation that fits one piece goes in one call.
export const PIECE_CHARS = 256 * 1024;
// Longer strings leave their entry and follow in slices; a slice's JSON, at most six times its
// length, stays well inside a piece.
export const SLICE_CHARS = 16 * 1024;
// How long building pieces may hold the page before it lets a frame and other calls through.
const STEP_MS = 8;
// Pieces on their way at once: the host takes a write's pieces in the order sent, so the next one
// is built and sent while the last is answered. Four kept the host's threads busy beside the
// page, and on a loaded machine its frames came later than with two.
const IN_FLIGHT = 2;

/** The entry with every string longer than a slice left empty; the paths and strings taken out. */
function strip(
  v: unknown,
  path: (string | number)[],
  longs: { paths: Path[]; texts: string[] },
  slice: number,
): unknown {
  if (typeof v === 'string') {
    if (v.length <= slice) return v;
    longs.paths.push([...path]);
    longs.texts.push(v);
    return '';
  }
  if (v === null || typeof v !== 'object') return v;
  const each = (k: string | number, x: unknown) => {
    path.push(k);
    const kept = strip(x, path, longs, slice);
    path.pop();
    return kept;
  };
  if (Array.isArray(v)) return v.map((x, i) => each(i, x));
  const out: Record<string, unknown> = {};
  for (const [k, x] of Object.entries(v))
    Object.defineProperty(out, k, { value: each(k, x), writable: true, enumerable: true, configurable: true });
  return out;
}

/** The steps that carry one entry, each as JSON text. */
export function* entrySteps(entry: unknown, slice = SLICE_CHARS): Generator<string> {
  const longs = { paths: [] as Path[], texts: [] as string[] };
  const kept = strip(entry, [], longs, slice);
  if (longs.paths.length === 0) {
    yield `{"entry":${JSON.stringify(entry)}}`;
    return;
  }
  yield `{"entry":${JSON.stringify(kept)},"long":${JSON.stringify(longs.paths)}}`;
  for (const text of longs.texts) {
    // Never between the halves of a pair: each slice is read as a string of its own.
    let done = 0;
    for (const part of textParts(text, slice)) {
      done += part.length;
      yield `{"text":${JSON.stringify(part)}${done === text.length ? ',"last":true' : ''}}`;
    }
  }
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Saves `entries` through `call` piece by piece; each piece is built across tasks. A save that
 * `superseded` says a newer one replaced stops where it is and commits nothing.
 */
export async function writeInPieces(
  call: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>,
  workspaceRoot: string,
  entries: readonly unknown[],
  superseded: () => boolean,
  sizes = { piece: PIECE_CHARS, slice: SLICE_CHARS },
): Promise<void> {
  const { write } = await call<{ write: string }>('conversation_write', { workspaceRoot });
  let piece = 0;
  let steps: string[] = [];
  let length = 0;
  let since = performance.now();
  // Answered in order; the first refusal is the save's.
  const sent: Promise<null>[] = [];
  const answered = async (left: number) => {
    while (sent.length > left) await sent.shift();
  };
  const send = async () => {
    // In a task of its own, apart from the building just done.
    await nextTask();
    await answered(IN_FLIGHT - 1);
    if (superseded()) return false;
    const reply = call<null>('conversation_write_piece', { write, piece: piece++, steps: `[${steps.join(',')}]` });
    // Taken up in order by `answered`; one left behind when the save stops is nobody's fault.
    reply.catch(() => {});
    sent.push(reply);
    steps = [];
    length = 0;
    since = performance.now();
    return true;
  };
  for (const entry of entries) {
    for (const step of entrySteps(entry, sizes.slice)) {
      if (steps.length > 0 && length + step.length + 2 > sizes.piece && !(await send())) return;
      steps.push(step);
      length += step.length + 1;
      if (performance.now() - since > STEP_MS) {
        await nextTask();
        since = performance.now();
      }
    }
  }
  if (steps.length > 0 && !(await send())) return;
  await answered(0);
  if (superseded()) return;
  await call<null>('conversation_write_commit', { write, pieces: piece });
}
