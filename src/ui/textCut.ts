// Where a long model text is cut for display. Stores keep every text whole; the view lays out one
// block at a time, because a layout of the whole text (and every re-layout while it streams) costs
// time in proportion to its length, and a streamed megabyte re-laid out per chunk froze the window
// for minutes.

/** Characters (UTF-16 units) shown before the "Show all" control, and the size of each block after. */
export const TEXT_CUT = 32_000;

/**
 * The end of the block that starts at `from`: the whole rest when it fits, else just after the
 * last line break in the block's second half, else `size` units on, never between the two halves
 * of a surrogate pair.
 */
export function blockEnd(text: string, from: number, size = TEXT_CUT): number {
  const limit = from + size;
  if (text.length <= limit) return text.length;
  // Only the block is read: a text built piece by piece (a streamed or restored answer) is copied
  // whole into one string by the first search or index across it, tens of megabytes in one step.
  const block = text.slice(from, limit);
  const newline = block.lastIndexOf('\n');
  if (newline >= size / 2) return from + newline + 1;
  const unit = block.charCodeAt(size - 1);
  return unit >= 0xd800 && unit <= 0xdbff ? limit - 1 : limit;
}

/**
 * The blocks of a text that only ever grows at its end (an answer while it streams), cut once:
 * a block that ended before the text's end keeps its bounds when more text arrives, so showing
 * more or receiving more slices only what is new.
 */
export class TextBlocks {
  private text = '';
  private readonly blocks: string[] = [];
  // The last block reached the text's end when it was cut, so more text may lengthen it.
  private lastOpen = false;

  constructor(private readonly size = TEXT_CUT) {}

  /**
   * The first `count` blocks of `text` (fewer when the text has fewer). `onlyGrows`: the owner
   * vouches that a longer text is the last one continued, so it is not read again to find out;
   * a streamed answer is a string built piece by piece, and any read of it first copies all of
   * it into one, every frame.
   */
  take(text: string, count: number, onlyGrows = false): readonly string[] {
    if (text !== this.text) this.follow(text, onlyGrows);
    let from = this.blocks.reduce((n, b) => n + b.length, 0);
    while (this.blocks.length < count && from < text.length) {
      const end = blockEnd(text, from, this.size);
      this.blocks.push(text.slice(from, end));
      this.lastOpen = end === text.length;
      from = end;
    }
    return this.blocks.length > count ? this.blocks.slice(0, count) : this.blocks;
  }

  /** How many characters the first `count` blocks hold. */
  shownLength(count: number): number {
    let n = 0;
    for (let i = 0; i < Math.min(count, this.blocks.length); i++) n += this.blocks[i].length;
    return n;
  }

  private follow(text: string, onlyGrows: boolean): void {
    const was = this.text;
    this.text = text;
    // The last block may have been the text's unfinished end: cut it again. Any other change
    // than growth at the end starts over.
    const grew =
      text.length >= was.length &&
      this.blocks.length > 0 &&
      (onlyGrows || text.slice(0, this.blocks[0].length) === this.blocks[0]);
    if (!grew) {
      this.blocks.length = 0;
      this.lastOpen = false;
      return;
    }
    if (!this.lastOpen) return;
    this.blocks.pop();
    this.lastOpen = false;
  }
}
