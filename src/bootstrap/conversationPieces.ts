// A stored conversation arrives from the host in pieces of about a megabyte: parsing a file of
// tens of megabytes in one step held the page for over a second. Each piece is a list of steps:
// {entry} is the next entry; an entry with `long` has the strings at those paths left empty, and
// they follow as {text} slices, the last slice of each marked `last`.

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
  private open: { index: number; paths: Path[]; parts: string[] } | null = null;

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
      if (paths.length > 0) this.open = { index: this.entries.length - 1, paths: [...paths], parts: [] };
      return;
    }
    if (typeof step.text !== 'string' || !this.open) throw new Error(UNREADABLE);
    const open = this.open;
    open.parts.push(step.text);
    if (step.last !== true) return;
    place(this.entries, open.index, open.paths[0], open.parts.join(''));
    open.paths.shift();
    open.parts = [];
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
  for (let piece = 0; piece < pieces; piece++) assembly.take(await call<unknown>('conversation_read_piece', { read, piece }));
  return assembly.finish();
}
