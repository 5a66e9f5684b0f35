// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildMatcher,
  escapeRegex,
  expandReplacement,
  findMatches,
  replaceMatches,
  type MatchOptions,
} from './matcher';

const built = (q: string, o: MatchOptions = {}) => {
  const r = buildMatcher(q, o);
  if (!r.ok) throw new Error(r.error);
  return r.matcher;
};
const spans = (text: string, q: string, o: MatchOptions = {}) =>
  findMatches(text, built(q, o)).map((m) => text.slice(m.index, m.index + m.length) + '@' + m.index);

describe('findMatches', () => {
  it.each<[string, string, string, MatchOptions, string[]]>([
    ['literal, case-sensitive', 'foo Foo foo', 'foo', { caseSensitive: true }, ['foo@0', 'foo@8']],
    ['literal, case-insensitive finds Foo', 'foo Foo', 'foo', {}, ['foo@0', 'Foo@4']],
    ['non-overlapping', 'aaaa', 'aa', { caseSensitive: true }, ['aa@0', 'aa@2']],
    ['trimmed query', 'a foo b', '  foo ', {}, ['foo@2']],
    // Lower-casing "İ" gives two code units; offsets after it must still point at the text.
    ['İ before the match keeps offsets', 'İİ foo', 'FOO', {}, ['foo@3']],
    ['İ itself is not a case variant of i', 'İ i I', 'i', {}, ['i@2', 'I@4']],
    // Simple case folding, as other search tools do it: pairs that the legacy "i" flag keeps apart.
    ['capital sharp s is a case variant of ß', 'STRAẞE straße', 'straße', {}, ['STRAẞE@0', 'straße@7']],
    ['the Kelvin sign is a case variant of k', '\u212Aelvin kelvin', 'KELVIN', {}, ['\u212Aelvin@0', 'kelvin@7']],
    ['long s is a case variant of s', 'ſtore Store', 'store', {}, ['ſtore@0', 'Store@6']],
    ['letters beyond the BMP fold too', 'x𐐀 𐐨', '𐐨', {}, ['𐐀@1', '𐐨@4']],
    ['folding does not join ß and ss', 'STRASSE', 'straße', {}, []],
    ['case-sensitive keeps them apart', 'STRAẞE straße', 'straße', { caseSensitive: true }, ['straße@7']],
    ['regex special characters are literal', 'a.b axb', 'a.b', {}, ['a.b@0']],
    ['whole word', 'id userId id_x idx (id)', 'id', { wholeWord: true, caseSensitive: true }, ['id@0', 'id@20']],
    ['whole word escapes the query', 'a.b a.bc', 'a.b', { wholeWord: true }, ['a.b@0']],
    ['regex', 'foo-bar x-y', '(\\w+)-(\\w+)', { regex: true }, ['foo-bar@0', 'x-y@8']],
    ['zero-length regex matches are skipped', 'axxbx', 'x*', { regex: true }, ['xx@1', 'x@4']],
    ['a regex matching only empty text finds nothing', 'abc', '^', { regex: true }, []],
    ['regex over lines', 'a\nb', 'a\\nb', { regex: true }, ['a\nb@0']],
    [
      'identifier: $store is a word',
      '$store a$store $store2 ($store)',
      '$store',
      { identifier: true, caseSensitive: true },
      ['$store@0', '$store@24'],
    ],
    ['identifier: id inside $id is not a word', '$id id', 'id', { identifier: true, caseSensitive: true }, ['id@4']],
    ['empty query finds nothing', 'abc', '', {}, []],
  ])('%s', (_name, text, q, o, want) => {
    expect(spans(text, q, o)).toEqual(want);
  });

  // The unicode-aware pattern as the oracle for every needle, ASCII or not, on text full of the
  // characters that fold differently under the legacy rules.
  const FOLD_TEXT =
    'Kelvin \u212Aelvin kelvin KELVIN ſtore Store STORE sS \u017F\u212A İstanbul ıi I straße STRAẞE ' +
    '𐐀𐐨 \uD801 \uDC00x a\\k A\\K a.b (x) $s 0k1 a\r\nb tab\there ﬀ ǅ Ǆ ǆ µ Μ μ';
  it.each([
    'k',
    'K',
    's',
    'S',
    'kelvin',
    'STORE',
    'ss',
    'sk',
    'a\\k',
    'A.B',
    '(x)',
    '$s',
    '0K1',
    'A\r\nB',
    'TAB\tHERE',
    'i',
    'I',
    'x',
    'ß',
    'ẞ',
    'İ',
    'ı',
    '\u212A',
    'ſ',
    'µ',
    'ǅ',
    '𐐨',
    'mu µ',
    'absent',
  ])('case-insensitive %j matches what simple case folding matches', (needle) => {
    const oracle = new RegExp(escapeRegex(needle), 'giu');
    const want: string[] = [];
    for (let m = oracle.exec(FOLD_TEXT); m; m = oracle.exec(FOLD_TEXT)) want.push(`${m[0]}@${m.index}`);
    expect(
      findMatches(FOLD_TEXT, built(needle)).map((m) => `${FOLD_TEXT.slice(m.index, m.index + m.length)}@${m.index}`),
    ).toEqual(want);
  });

  it('reports an invalid pattern with the engine message', () => {
    const r = buildMatcher('(a', { regex: true });
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(/\S/);
  });
});

describe('expandReplacement', () => {
  // match "foo-bar" at offset 4 of "say foo-bar now", groups foo and bar
  const text = 'say foo-bar now';
  it.each<[string, string]>([
    ['$2-$1', 'bar-foo'],
    ['$$', '$'],
    ['$0', '$0'],
    ['$', '$'],
    ['x$', 'x$'],
    ['$&!', 'foo-bar!'],
    ['[$`]', '[say ]'],
    ["[$']", '[ now]'],
    ['$3', '$3'],
    ['$12', 'foo2'],
    ['$x', '$x'],
    ['a$$1', 'a$1'],
  ])('%s -> %s', (replacement, want) => {
    expect(expandReplacement(replacement, 'foo-bar', ['foo', 'bar'], 4, text)).toBe(want);
  });

  it('takes two digits when they name a group', () => {
    const groups = Array.from({ length: 12 }, (_, i) => `g${i + 1}`);
    expect(expandReplacement('$12|$1', 'm', groups, 0, 'm')).toBe('g12|g1');
  });

  it('gives empty text for a group that took no part', () => {
    expect(expandReplacement('[$1]', 'b', [undefined], 0, 'b')).toBe('[]');
  });
});

describe('replaceMatches', () => {
  it.each<[string, string, string, string, MatchOptions, string, number]>([
    ['literal keeps $1 unchanged', 'a foo b', 'foo', '$1', {}, 'a $1 b', 1],
    ['whole word expands, no groups leaves $1', 'foo food', 'foo', '$1', { wholeWord: true }, '$1 food', 1],
    ['regex swaps words', 'foo-bar', '(\\w+)-(\\w+)', '$2-$1', { regex: true }, 'bar-foo', 1],
    ['case-insensitive literal', 'Foo foo', 'foo', 'x', {}, 'x x', 2],
    ['İ before the match', 'İİ foo İ', 'FOO', 'bar', {}, 'İİ bar İ', 1],
    ['zero-length matches are not replaced', 'axxb', 'x*', '-', { regex: true }, 'a-b', 1],
    ['no match leaves text', 'abc', 'z', 'y', {}, 'abc', 0],
    ['empty replacement deletes', 'a-b-c', '-', '', {}, 'abc', 2],
  ])('%s', (_n, text, q, rep, o, want, count) => {
    expect(replaceMatches(text, built(q, o), rep)).toEqual({ text: want, count });
  });

  it('inserts literally when asked, even for a regex matcher', () => {
    expect(replaceMatches('id x', built('id', { identifier: true }), '$$id', true)).toEqual({
      text: '$$id x',
      count: 1,
    });
  });
});
