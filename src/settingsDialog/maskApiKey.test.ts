// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { maskApiKey } from './maskApiKey';

describe('maskApiKey', () => {
  const key108 = 'sk-ant-' + 'a'.repeat(97) + 'WXYZ';
  const cases: [string, string, string][] = [
    ['empty', '', ''],
    ['one character', 'x', '•'],
    ['ten characters, all hidden', 'abcdefghij', '••••••••••'],
    ['eleven characters, all shown', 'abcdefghijk', 'abcdefghijk'],
    ['twelve characters, one bullet', 'abcdefghijkl', 'abcdefg•ijkl'],
    ['23 characters, twelve bullets', 'abcdefg' + 'm'.repeat(12) + 'wxyz', 'abcdefg' + '•'.repeat(12) + 'wxyz'],
    ['108 characters, capped at twelve bullets', key108, 'sk-ant-' + '•'.repeat(12) + 'WXYZ'],
  ];
  it.each(cases)('%s', (_name, key, want) => {
    expect(maskApiKey(key)).toBe(want);
  });
});
