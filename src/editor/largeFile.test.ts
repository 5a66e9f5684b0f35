// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { editorLanguageFor, LARGE_FILE_CHARS } from './largeFile';

describe('editorLanguageFor', () => {
  it.each([
    ['a small file keeps its language', 'typescript', 10, 'typescript'],
    ['a file at the limit keeps it', 'typescript', LARGE_FILE_CHARS, 'typescript'],
    ['a file one character over opens as plain text', 'typescript', LARGE_FILE_CHARS + 1, 'plaintext'],
    ['whatever its language', 'json', 5 * LARGE_FILE_CHARS, 'plaintext'],
  ])('%s', (_, language, size, expected) => {
    expect(editorLanguageFor({ language, baseline: 'x'.repeat(size) })).toBe(expected);
  });

  it('goes by the text on disk, so typing past the limit does not switch the language under the cursor', () => {
    const tab = { language: 'typescript', baseline: 'x', content: 'x'.repeat(LARGE_FILE_CHARS + 1) };
    expect(editorLanguageFor(tab)).toBe('typescript');
  });
});
