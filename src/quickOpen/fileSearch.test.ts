import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { installWorkspaceHost } from '../workspace/testHost';
import { isIndexedFile, rankPaths, scorePath, scoreText } from './fileSearch';

describe('scorePath', () => {
  it.each([
    // Start of the file name (1 + 3), then a run (1 + 2), plus 50 for the file name.
    ['ut', '/w/utils.ts', 57],
    ['ab', '/w/a_b.ts', 58],
    // Only the whole path holds s, r, c, b in order: no 50.
    ['srcb', '/w/src/button.tsx', 14],
    // Greedy: the "c" of "src", not the start of "components".
    ['cmp', '/w/src/components/Button.tsx', 5],
    ['UT', '/w/UTILS.ts', 57],
    ['', '/w/anything', 0],
    ['x', '/w/abc', null],
    ['tsu', '/w/utils.ts', null],
  ])('%j against %s scores %j', (query, path, score) => {
    expect(scorePath(query, path)).toBe(score);
  });

  it.each([
    ['abc', 'abc', 1 + 3 + 1 + 2 + 1 + 2],
    ['ac', 'abc', 1 + 3 + 1],
    ['bc', 'a.bc', 1 + 3 + 1 + 2],
    ['b', 'a-b', 4],
    ['aa', 'a', null],
  ])('scoreText(%j, %j) = %j', (query, text, score) => {
    expect(scoreText(query, text)).toBe(score);
  });
});

describe('rankPaths', () => {
  it('orders by score, then shorter path, then walk order; at most the limit', () => {
    const paths = ['/w/deep/folder/app.ts', '/w/app.ts', '/w/lib/app.ts', '/w/xx/app.ts', '/w/zapper.ts'];
    expect(rankPaths('app', paths).map((r) => r.path)).toEqual([
      '/w/app.ts',
      '/w/xx/app.ts',
      '/w/lib/app.ts',
      '/w/deep/folder/app.ts',
      '/w/zapper.ts',
    ]);
    expect(rankPaths('app', paths, 2)).toHaveLength(2);
  });

  it('an empty query lists the first 30 in walk order with score 0; no paths give nothing', () => {
    const paths = Array.from({ length: 40 }, (_, i) => `/w/f${i}`);
    const ranked = rankPaths('', paths);
    expect(ranked).toHaveLength(30);
    expect(ranked[29]).toEqual({ path: '/w/f29', score: 0 });
    expect(rankPaths('a', [])).toEqual([]);
  });

  it('drops paths that do not match', () => {
    expect(rankPaths('zz', ['/w/a.ts', '/w/zz.ts']).map((r) => r.path)).toEqual(['/w/zz.ts']);
  });
});

describe('isIndexedFile', () => {
  it.each([
    ['logo.PNG', false],
    ['Makefile', true],
    ['package-lock.json', true],
    ['yarn.lock', false],
    ['app.js.map', false],
    ['archive.tar.gz', false],
    ['.env', true],
    ['lib.a', false],
  ])('%s: %s', (name, kept) => {
    expect(isIndexedFile(name)).toBe(kept);
  });
});

describe('walkWorkspace', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => removeFakeBridge());

  const load = async () => {
    vi.resetModules();
    return import('./fileSearch');
  };

  it("lists the host's files, shallower first, leaving out binary names; every folder is the host's to judge", async () => {
    installWorkspaceHost({
      '/w/src/deep/x.ts': '',
      '/w/src/a.ts': '',
      '/w/README.md': '',
      '/w/Build/keep.ts': '',
      '/w/.github/ci.yml': '',
      '/w/logo.PNG': '',
      '/w/Makefile': '',
      '/w/Dockerfile': '',
    });
    const { walkWorkspace } = await load();
    expect(await walkWorkspace('/w')).toEqual([
      '/w/Dockerfile',
      '/w/Makefile',
      '/w/README.md',
      '/w/.github/ci.yml',
      '/w/Build/keep.ts',
      '/w/src/a.ts',
      '/w/src/deep/x.ts',
    ]);
    expect(await walkWorkspace(null)).toEqual([]);
  });

  it('has no bound on how many files it lists', async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 12_000; i++) files[`/w/d${i % 3}/f${i}.ts`] = '';
    installWorkspaceHost(files);
    const { walkWorkspace } = await load();
    const found = await walkWorkspace('/w');
    expect(found).toHaveLength(12_000);
    expect(new Set(found).size).toBe(12_000);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it('rejects when the host cannot list the workspace', async () => {
    const host = installWorkspaceHost({ '/w/a.ts': '' });
    host.fail.set('list_workspace_files', 'no workspace open');
    const { walkWorkspace } = await load();
    await expect(walkWorkspace('/w')).rejects.toBe('no workspace open');
  });
});
