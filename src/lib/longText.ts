// A text of tens of megabytes is never made flat in one step. Copying it whole into one new
// string (a join, or the first read of a string built by concatenation) took a quarter of a second
// on a loaded machine, most of it in touching the new memory. A text joined here is the engine's
// rope of parts of exactly `TEXT_PART` units, and the engine reads a slice that lies inside one
// part without copying the rest. So every pass over a long text reads it through `textParts`,
// slices on the same grid, and never searches or indexes the text itself: one such read, or one
// slice across two parts, would copy all of it at once.
import type { Steps } from './steps';

/** The length of every part of a joined text but the last, in UTF-16 units. */
export const TEXT_PART = 256 * 1024;

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/** Builds a long text from pieces of any length; each `add` copies no more than its piece and a part. */
export class TextJoiner {
  private text = '';
  private rest = '';

  add(piece: string): void {
    this.rest += piece;
    while (this.rest.length >= TEXT_PART) {
      this.text += this.rest.slice(0, TEXT_PART);
      this.rest = this.rest.slice(TEXT_PART);
    }
  }

  finish(): string {
    const text = this.text + this.rest;
    this.text = this.rest = '';
    return text;
  }
}

/** The pieces as one text, built a part at a time. */
export function* joinInSteps(pieces: Iterable<string>): Steps<string> {
  const joiner = new TextJoiner();
  for (const piece of pieces) {
    joiner.add(piece);
    yield;
  }
  return joiner.finish();
}

/**
 * The text in consecutive parts of at most `size` units (at least two; a divisor of `TEXT_PART`
 * keeps each inside one part of a joined text), never between the halves of a surrogate pair: a
 * part that would end between them gives its last unit to the next one.
 */
export function* textParts(text: string, size = TEXT_PART): Generator<string> {
  if (text.length <= size) {
    yield text;
    return;
  }
  let carried = '';
  for (let at = 0; at < text.length; at += size) {
    // The pair's first half is the slice's own last unit, so the text itself is never indexed.
    const slice = text.slice(at, Math.min(text.length, at + size));
    let part = carried + slice;
    carried = '';
    const last = part.charCodeAt(part.length - 1);
    if (at + size < text.length && isHigh(last) && isLow(text.slice(at + size, at + size + 1).charCodeAt(0))) {
      carried = part.slice(-1);
      part = part.slice(0, -1);
    }
    if (part !== '') yield part;
  }
}
