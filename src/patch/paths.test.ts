// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { toAbsolutePath } from './paths';

describe('toAbsolutePath', () => {
  it.each([
    ['src/a.ts', '/w/', '/w/src/a.ts'],
    ['src/a.ts', '/w//', '/w/src/a.ts'],
    ['/x/a.ts', '/w', '/x/a.ts'],
    ['src/a.ts', null, 'src/a.ts'],
  ])('%s under %s is %s', (p, root, want) => {
    expect(toAbsolutePath(p, root)).toBe(want);
  });
});
