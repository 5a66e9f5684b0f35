// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { CRITIQUE_STOP_WORDS, critiqueFingerprint, isRepeatedCritique, jaccardIndex } from './critique';

const sorted = (s: Set<string>) => [...s].sort();

describe('critiqueFingerprint', () => {
  it.each([
    [
      'paths need a slash and an extension',
      'See src/app/page.tsx and ./lib/x.ts, not page.tsx or src/app',
      ['./lib/x.ts', 'src/app/page.tsx'],
    ],
    ['matching is greedy and lower-cased', 'Fix A/B/C.Test.TS please', ['a/b/c.test.ts']],
    ['an extension is letters, digits or underscore', 'bump config/v2.d_1 and docs/readme.', ['config/v2.d_1']],
    ['no path at all', 'Handle the empty list', []],
  ])('%s', (_label, comments, paths) => {
    expect(sorted(critiqueFingerprint('needs_changes', comments).citedPaths)).toEqual(paths);
  });

  it.each([
    ['stop words and short words are dropped', 'The patch should also handle null input', ['handle', 'input', 'null']],
    [
      'punctuation, underscores and dots split words; digits count',
      'snake_case page.tsx v8engine — ok!',
      ['case', 'page', 'snake', 'v8engine'],
    ],
    [
      'suggested changes join the comments',
      ['Rename helper', 'Export widget'],
      ['export', 'helper', 'rename', 'widget'],
    ],
    ['a word counts once', 'guard guard GUARD', ['guard']],
  ])('%s', (_label, input, words) => {
    const [comments, suggested] = Array.isArray(input) ? input : [input, undefined];
    expect(sorted(critiqueFingerprint('needs_changes', comments, suggested).tokens)).toEqual(words);
  });

  it('keeps the verdict and has all seventy stop words', () => {
    expect(critiqueFingerprint('needs_changes', 'x').verdict).toBe('needs_changes');
    expect(CRITIQUE_STOP_WORDS.size).toBe(70);
  });
});

describe('jaccardIndex', () => {
  it.each([
    [[], [], 1],
    [['a'], [], 0],
    [['a', 'b'], ['a', 'b'], 1],
    [['a', 'b'], ['b', 'c'], 1 / 3],
    [['a', 'b', 'c'], ['a', 'b', 'c', 'd', 'e'], 0.6],
  ])('%j vs %j is %d', (a, b, j) => {
    expect(jaccardIndex(new Set(a), new Set(b))).toBeCloseTo(j, 10);
  });
});

describe('isRepeatedCritique', () => {
  const fp = (comments: string) => critiqueFingerprint('needs_changes', comments);
  it.each([
    ['the same comments without paths', 'Missing null check in parser loop', 'Missing null check in parser loop', true],
    [
      'three of five words shared is exactly the threshold',
      'alpha bravo charlie delta echo',
      'alpha bravo charlie',
      true,
    ],
    ['two of four words shared is below it', 'alpha bravo charlie delta', 'alpha bravo', false],
    ['the same words citing different paths', 'Missing guard in src/a.ts', 'Missing guard in src/b.ts', false],
    ['the same words citing the same path', 'Missing guard in src/a.ts', 'missing GUARD in src/a.ts!', true],
    ['different words', 'Rename the export', 'Add error handling around fetch', false],
  ])('%s: %s', (_label, a, b, repeated) => {
    expect(isRepeatedCritique(fp(a), fp(b))).toBe(repeated);
  });
});
