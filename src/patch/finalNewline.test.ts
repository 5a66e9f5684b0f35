// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { keepMissingFinalNewline } from './finalNewline';

describe('keepMissingFinalNewline', () => {
  it.each<[string, string | null, string, string]>([
    ['no file: as written', null, 'a\nb\n', 'a\nb\n'],
    ['a file with a final line break: as written', 'a\nb\n', 'a\nc', 'a\nc'],
    ['an empty file: as written', '', 'a\n', 'a\n'],
    ['no final line break, last line kept: still none', 'a\nb', 'x\nb\n', 'x\nb'],
    ['no final line break, last line changed: as written', 'a\nb', 'a\nc\n', 'a\nc\n'],
    ['no final line break, a line added after the last: as written', 'a\nb', 'a\nb\nc\n', 'a\nb\nc\n'],
    ['no final line break, an empty line added after the last: as written', 'a\nb', 'a\nb\n\n', 'a\nb\n\n'],
    ['no final line break, written without one: as written', 'a\nb', 'a\nb', 'a\nb'],
    ['a one-line file', 'only', 'only\n', 'only'],
    ['CRLF, last line kept', 'a\r\nb', 'a\r\nb\r\nc\r\nb\r\n', 'a\r\nb\r\nc\r\nb'],
    ['CRLF, last line changed', 'a\r\nb', 'a\r\nc\r\n', 'a\r\nc\r\n'],
    // What the old reader left behind: a CRLF file whose last line ends in a lone carriage return.
    ['a last line ending in a carriage return is mended', 'a\r\nb\r', 'a\r\nb\r\n', 'a\r\nb\r\n'],
  ])('%s', (_, current, next, written) => {
    expect(keepMissingFinalNewline(current, next)).toBe(written);
  });
});
