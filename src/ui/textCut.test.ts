// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { TEXT_CUT, TextBlocks, blockEnd } from './textCut';

const SIZE = 10;

describe('blockEnd', () => {
  it.each([
    ['a text that fits whole', 'abcdefghij', 0, 10],
    ['the rest when it fits', 'abcdefghijklm', 5, 13],
    ['after the last line break of the second half', 'abcdef\nhij\nmnop', 0, 7],
    ['a line break only in the first half is ignored', 'ab\ndefghijklmn', 0, 10],
    ['one long line cut at the size', 'x'.repeat(25), 10, 20],
    ['never between the halves of a surrogate pair', `${'x'.repeat(9)}😀yyy`, 0, 9],
    ['a pair that ends at the cut stays whole', `${'x'.repeat(8)}😀yyy`, 0, 10],
  ])('%s', (_, text, from, end) => {
    expect(blockEnd(text, from, SIZE)).toBe(end);
  });
});

describe('TextBlocks', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i} of a long answer\n`).join('');

  it('cuts a text into blocks that together are the text, each at most the size', () => {
    for (const text of [lines(5000), 'x'.repeat(3 * TEXT_CUT + 17), `${'😀'.repeat(TEXT_CUT)}`]) {
      const blocks = new TextBlocks().take(text, Infinity);
      expect(blocks.join('')).toBe(text);
      expect(Math.max(...blocks.map((b) => b.length))).toBeLessThanOrEqual(TEXT_CUT);
      // No block starts with the second half of a pair.
      for (const b of blocks) expect(b.charCodeAt(0) >= 0xdc00 && b.charCodeAt(0) <= 0xdfff).toBe(false);
    }
  });

  it.each([
    ['checked', false],
    ['vouched for by the owner', true],
  ])(
    'keeps the cut blocks while the text grows at its end (%s), and re-cuts only the unfinished last one',
    (_, onlyGrows) => {
      const whole = lines(400);
      const blocks = new TextBlocks(1000);
      let seen: readonly string[] = [];
      for (let at = 7; at <= whole.length; at += 331) {
        const now = blocks.take(whole.slice(0, at), Infinity, onlyGrows);
        // What was a full block before is the same string object now: nothing cut again.
        for (let i = 0; i < seen.length - 1; i++) expect(now[i]).toBe(seen[i]);
        expect(now.join('')).toBe(whole.slice(0, at));
        seen = [...now];
      }
      expect(blocks.take(whole, Infinity).join('')).toBe(whole);
      expect(blocks.take(whole, Infinity)).toEqual(new TextBlocks(1000).take(whole, Infinity));
    },
  );

  it('starts over when the text changes other than at its end', () => {
    const blocks = new TextBlocks(10);
    blocks.take('a'.repeat(35), Infinity);
    expect(blocks.take('b'.repeat(35), Infinity).join('')).toBe('b'.repeat(35));
    expect(blocks.take('short', Infinity)).toEqual(['short']);
  });

  it.each([
    ['checked', false],
    ['vouched for by the owner', true],
  ])('searches and indexes only the blocks it cuts, never the whole text (%s)', (_, onlyGrows) => {
    // Built piece by piece, as a restored or streamed answer is.
    let text = '';
    for (let i = 0; i < 2000; i++) text += `${'word '.repeat(100)}${i % 7 === 0 ? '\n' : ''}`;
    const methods = [
      'startsWith',
      'endsWith',
      'indexOf',
      'lastIndexOf',
      'charCodeAt',
      'codePointAt',
      'includes',
      'search',
      'match',
    ];
    const spies = methods.map((m) => vi.spyOn(String.prototype, m as 'indexOf'));
    const blocks = new TextBlocks(1000);
    try {
      blocks.take(text, 1, onlyGrows);
      blocks.take(`${text}more`, 3, onlyGrows);
      let longest = 0;
      for (const spy of spies) for (const self of spy.mock.contexts) longest = Math.max(longest, String(self).length);
      expect(longest).toBeLessThanOrEqual(1000);
    } finally {
      for (const spy of spies) spy.mockRestore();
    }
    expect(blocks.take(`${text}more`, Infinity, onlyGrows).join('')).toBe(`${text}more`);
  });

  it('cuts only as many blocks as asked for, and counts what they hold', () => {
    const blocks = new TextBlocks(10);
    const text = 'x'.repeat(1_000_000);
    expect(blocks.take(text, 2)).toEqual(['x'.repeat(10), 'x'.repeat(10)]);
    expect(blocks.shownLength(2)).toBe(20);
    expect(blocks.take(text, 1)).toHaveLength(1);
    expect(blocks.shownLength(1)).toBe(10);
  });
});
