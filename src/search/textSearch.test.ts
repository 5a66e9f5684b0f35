// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { MatchTimeoutError, type MatchEngine } from './matchEngine';
import { memoryFs } from './testFs';
import { cutLine, READ_AHEAD, replaceInFiles, searchWorkspaceText, walkWorkspaceTextFiles } from './textSearch';

const ROOT = '/w';

describe('walkWorkspaceTextFiles', () => {
  it('keeps indexable text files and skips tool and hidden folders', async () => {
    const fs = memoryFs(ROOT, {
      'src/a.ts': 'a',
      'src/deep/b.tsx': 'b',
      'README.md': 'r',
      'logo.png': 'x',
      Makefile: 'm',
      'node_modules/x/index.js': 'n',
      '.hidden/c.ts': 'h',
      'dist/out.js': 'd',
      '__pycache__/m.py': 'p',
      'big.txt': 'x'.repeat(204_801),
      'edge.txt': 'x'.repeat(204_800),
      '.env.ts': 'dot-file kept',
    });
    const files = await walkWorkspaceTextFiles(ROOT, fs.deps);
    expect(files.map((f) => f.relPath)).toEqual(['src/deep/b.tsx', 'src/a.ts', '.env.ts', 'edge.txt', 'README.md']);
    expect(files[0]).toMatchObject({ path: '/w/src/deep/b.tsx', content: 'b' });
  });

  it('skips unreadable files and stops when aborted', async () => {
    const fs = memoryFs(ROOT, { 'a.ts': 'a', 'b.ts': 'b' });
    fs.failRead.add(fs.abs('a.ts'));
    expect((await walkWorkspaceTextFiles(ROOT, fs.deps)).map((f) => f.relPath)).toEqual(['b.ts']);
    const ctl = new AbortController();
    ctl.abort();
    await expect(walkWorkspaceTextFiles(ROOT, fs.deps, ctl.signal)).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('cutLine', () => {
  it.each([
    ['trailing space  \t', 'trailing space'],
    // The white space of "\s": carriage return, no-break and ideographic spaces, BOM, separators.
    ['crlf\r', 'crlf'],
    ['wide \u00A0\u3000\uFEFF\u2028\u2029\u205F\u1680', 'wide'],
    // Not white space to it: next line, zero-width space, Mongolian vowel separator.
    ['kept\u0085', 'kept\u0085'],
    ['kept\u200B', 'kept\u200B'],
    ['kept\u180E', 'kept\u180E'],
    ['  inner  spaces stay', '  inner  spaces stay'],
    ['x'.repeat(200), 'x'.repeat(200)],
    ['x'.repeat(201), 'x'.repeat(200) + '…'],
  ])('%#', (line, want) => expect(cutLine(line)).toBe(want));
});

describe('searchWorkspaceText', () => {
  const fs = memoryFs(ROOT, {
    'a.ts': 'const foo = 1;\n  let x = Foo + foo;   \n',
    'b.ts': 'no match here\n',
    'c.md': 'İİ foo\n',
  });

  it('reports line from 1, col from 0, length and the trimmed line', async () => {
    const r = await searchWorkspaceText(ROOT, ' foo ', { caseSensitive: true }, fs.deps);
    expect(r.hits.map((h) => [h.relPath, h.line, h.col, h.matchLen, h.lineText])).toEqual([
      ['a.ts', 1, 6, 3, 'const foo = 1;'],
      ['a.ts', 2, 16, 3, '  let x = Foo + foo;'],
      ['c.md', 1, 3, 3, 'İİ foo'],
    ]);
    expect(r).toMatchObject({ totalMatches: 3, fileCount: 2, truncated: false });
    expect(r.hits[0].absPath).toBe('/w/a.ts');
  });

  it('case-insensitive finds Foo too and keeps columns after İ', async () => {
    const r = await searchWorkspaceText(ROOT, 'FOO', {}, fs.deps);
    expect(r.hits.map((h) => `${h.relPath}:${h.line}:${h.col}`)).toEqual([
      'a.ts:1:6',
      'a.ts:2:10',
      'a.ts:2:16',
      'c.md:1:3',
    ]);
  });

  it('many matches on one long line share its cut text', async () => {
    // A minified file: one line at the size cap, 200,000 matches.
    const big = memoryFs(ROOT, { 'min.js': `${'x'.repeat(204_000)}\nx y\n` });
    const r = await searchWorkspaceText(ROOT, 'x', { caseSensitive: true, maxResults: 1_000_000 }, big.deps);
    expect(r.totalMatches).toBe(204_001);
    expect(r.hits[203_999]).toMatchObject({ line: 1, col: 203_999, matchLen: 1, lineText: 'x'.repeat(200) + '…' });
    expect(r.hits[204_000]).toMatchObject({ line: 2, col: 0, lineText: 'x y' });
  });

  it('a blank query and an invalid regex search nothing', async () => {
    const spy = vi.spyOn(fs.deps, 'listFiles');
    expect(await searchWorkspaceText(ROOT, '   ', {}, fs.deps)).toEqual({
      hits: [],
      totalMatches: 0,
      fileCount: 0,
      truncated: false,
      matchedFiles: [],
    });
    const bad = await searchWorkspaceText(ROOT, '(', { regex: true }, fs.deps);
    expect(bad.regexError).toBeTruthy();
    expect(bad.hits).toEqual([]);
    expect(spy).not.toHaveBeenCalled();
  });

  it('a match spanning lines is reported on its first line', async () => {
    const r = await searchWorkspaceText(ROOT, 'foo = 1;\\n\\s+let', { regex: true }, fs.deps);
    expect(r.hits.map((h) => [h.line, h.col])).toEqual([[1, 6]]);
  });

  it('past the limit counts every match and file without listing them, and keeps every file for a replace', async () => {
    const many = memoryFs(ROOT, { 'a.txt': 'x\n'.repeat(3), 'b.txt': 'x\n'.repeat(4), 'c.txt': 'x', 'd.txt': 'none' });
    for (const regex of [false, true]) {
      const r = await searchWorkspaceText(ROOT, regex ? 'x+' : 'x', { maxResults: 5, regex }, many.deps);
      expect(r.hits.map((h) => `${h.relPath}:${h.line}`)).toEqual([
        'a.txt:1',
        'a.txt:2',
        'a.txt:3',
        'b.txt:1',
        'b.txt:2',
      ]);
      expect(r).toMatchObject({ totalMatches: 8, fileCount: 3, truncated: true });
      expect(r.matchedFiles.map((f) => f.relPath)).toEqual(['a.txt', 'b.txt', 'c.txt']);
    }
  });

  it('leaves binary files out without a word and counts files it could not read', async () => {
    const fs = memoryFs(ROOT, {
      'bin.dat': 'x\0x',
      'huge.txt': 'x',
      'locked.txt': 'x',
      'ok.txt': 'x',
    });
    const deps = {
      ...fs.deps,
      readFile: async (p: string) => {
        if (p.endsWith('huge.txt')) throw `file too large to open: ${p} is 70000000 bytes, the limit is 67108864 bytes`;
        if (p.endsWith('locked.txt')) throw 'Permission denied (os error 13)';
        return fs.deps.readFile(p);
      },
    };
    // A regular expression is matched in the page, so the page's own walk reads the files.
    const r = await searchWorkspaceText(ROOT, 'x+', { regex: true }, deps);
    expect(r).toMatchObject({ totalMatches: 1, fileCount: 1, oversize: 1, unreadable: 1 });
    expect(r.hits.map((h) => h.relPath)).toEqual(['ok.txt']);
    const clean = await searchWorkspaceText(ROOT, 'x+', { regex: true }, fs.deps);
    expect(clean).not.toHaveProperty('oversize');
    expect(clean).not.toHaveProperty('unreadable');
  });

  it('reads a few files ahead, at most READ_AHEAD at once, and still hands them out in listing order', async () => {
    const names = Array.from({ length: 30 }, (_, i) => `f${String(i).padStart(2, '0')}.txt`);
    const many = memoryFs(ROOT, { ...Object.fromEntries(names.map((n) => [n, n])), 'sub/inner.txt': 'inner' });
    let running = 0;
    let most = 0;
    const deps = {
      ...many.deps,
      // Later files answer sooner, as reads that overtake each other would.
      readFile: async (path: string) => {
        running++;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, 30 - names.findIndex((n) => path.endsWith(n))));
        running--;
        return many.deps.readFile(path);
      },
    };
    const order = (await walkWorkspaceTextFiles(ROOT, deps)).map((f) => f.relPath);
    expect(order).toEqual(['sub/inner.txt', ...names]);
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(READ_AHEAD);
  });

  it('exactly the limit in the last file is not truncated', async () => {
    const many = memoryFs(ROOT, { 'a.txt': 'x x' });
    expect((await searchWorkspaceText(ROOT, 'x', { maxResults: 2 }, many.deps)).truncated).toBe(false);
  });

  it('rejects with an abort error when the signal fires between files', async () => {
    const ctl = new AbortController();
    const engine: MatchEngine = {
      find: async () => {
        ctl.abort();
        return [{ index: 0, length: 1, groups: [] }];
      },
      replace: async () => ({ text: '', count: 0 }),
    };
    await expect(
      searchWorkspaceText(ROOT, 'f', { regex: true, signal: ctl.signal }, { ...fs.deps, engine }),
    ).rejects.toMatchObject({
      name: 'AbortError',
    });
  });

  it('a pattern that runs too long becomes a regex error naming the file', async () => {
    const engine: MatchEngine = {
      find: async () => {
        throw new MatchTimeoutError(2000);
      },
      replace: async () => ({ text: '', count: 0 }),
    };
    const r = await searchWorkspaceText(ROOT, '(a+)+$', { regex: true }, { ...fs.deps, engine });
    expect(r.regexError).toMatch(/longer than 2 s.*a\.ts/);
    expect(r.hits).toEqual([]);
  });

  it('only a user regex goes to the worker engine', async () => {
    const engine: MatchEngine = { find: vi.fn(async () => []), replace: vi.fn() };
    await searchWorkspaceText(ROOT, 'foo', { wholeWord: true }, { ...fs.deps, engine });
    expect(engine.find).not.toHaveBeenCalled();
    await searchWorkspaceText(ROOT, 'foo', { regex: true }, { ...fs.deps, engine });
    expect(engine.find).toHaveBeenCalledTimes(3);
  });
});

describe('replaceInFiles', () => {
  const refs = (fs: ReturnType<typeof memoryFs>, ...rel: string[]) =>
    rel.map((r) => ({ relPath: r, absPath: fs.abs(r) }));

  it('rewrites every file, reporting per file in input order', async () => {
    const fs = memoryFs(ROOT, { 'a.ts': 'foo Foo', 'b.ts': 'none', 'c.ts': 'foo', 'd.ts': 'foo' });
    fs.failRead.add(fs.abs('c.ts'));
    fs.failWrite.add(fs.abs('d.ts'));
    const r = await replaceInFiles('foo', 'bar', refs(fs, 'a.ts', 'b.ts', 'c.ts', 'd.ts'), {}, fs.deps);
    expect(r).toEqual({
      filesChanged: 1,
      filesSkipped: 2,
      matchesReplaced: 2,
      perFile: [
        { relPath: 'a.ts', status: 'changed', matchesReplaced: 2 },
        { relPath: 'b.ts', status: 'no-matches', matchesReplaced: 0 },
        { relPath: 'c.ts', status: 'read-failed', matchesReplaced: 0 },
        { relPath: 'd.ts', status: 'write-failed', matchesReplaced: 0 },
      ],
    });
    expect(fs.disk.get(fs.abs('a.ts'))).toBe('bar bar');
    expect(fs.writes.map((w) => w.path)).toEqual([fs.abs('a.ts')]);
  });

  it.each<[string, string, string, object, string]>([
    ['İ before a case-insensitive literal', 'İİ foo; İ foo', 'FOO', {}, 'İİ X; İ X'],
    ['zero-length regex matches skipped', 'axxb', 'x*', { regex: true }, 'aXb'],
    ['$1 literal without regex or whole word', 'foo', 'foo', {}, 'X'],
  ])('%s', async (_n, text, q, o, want) => {
    const fs = memoryFs(ROOT, { 'f.ts': text });
    await replaceInFiles(q, 'X', refs(fs, 'f.ts'), o, fs.deps);
    expect(fs.disk.get(fs.abs('f.ts'))).toBe(want);
  });

  it.each<[string, object, string]>([
    ['literal', {}, 'a $1 b'],
    ['whole word (no groups)', { wholeWord: true }, 'a $1 b'],
    ['regex with $$', { regex: true }, 'a $1 b'],
  ])('replacement "$1" / "$$1" with %s', async (_n, o, want) => {
    const fs = memoryFs(ROOT, { 'f.ts': 'a foo b' });
    const rep = 'regex' in o ? '$$1' : '$1';
    await replaceInFiles('foo', rep, refs(fs, 'f.ts'), o, fs.deps);
    expect(fs.disk.get(fs.abs('f.ts'))).toBe(want);
  });

  it('an invalid regex reports every file read-failed and writes nothing', async () => {
    const fs = memoryFs(ROOT, { 'a.ts': 'x' });
    const r = await replaceInFiles('(', 'y', refs(fs, 'a.ts'), { regex: true }, fs.deps);
    expect(r).toMatchObject({ filesSkipped: 1, perFile: [{ status: 'read-failed' }] });
    expect(fs.reads).toEqual([]);
  });

  it('skips files with unsaved tabs and reloads clean ones after writing', async () => {
    const fs = memoryFs(ROOT, { 'dirty.ts': 'foo', 'clean.ts': 'foo', 'closed.ts': 'foo' });
    const order: string[] = [];
    const editors = {
      isDirty: (p: string) => p === fs.abs('dirty.ts'),
      reload: vi.fn(async (p: string) => {
        order.push(`reload ${p} sees ${fs.disk.get(p)}`);
      }),
    };
    const r = await replaceInFiles(
      'foo',
      'bar',
      refs(fs, 'dirty.ts', 'clean.ts', 'closed.ts'),
      {},
      { ...fs.deps, editors },
    );
    expect(r.perFile.map((f) => f.status)).toEqual(['unsaved', 'changed', 'changed']);
    expect(r.filesSkipped).toBe(1);
    expect(r.perFile.filter((f) => f.status === 'unsaved').map((f) => f.relPath)).toEqual(['dirty.ts']);
    expect(fs.disk.get(fs.abs('dirty.ts'))).toBe('foo');
    expect(fs.reads).not.toContain(fs.abs('dirty.ts'));
    expect(order).toEqual(['reload /w/clean.ts sees bar', 'reload /w/closed.ts sees bar']);
  });

  it('a tab that became dirty while its file was read is not written under', async () => {
    const fs = memoryFs(ROOT, { 'a.ts': 'foo' });
    let dirty = false;
    const read = fs.deps.readFile;
    fs.deps.readFile = async (p) => {
      dirty = true;
      return read(p);
    };
    const editors = { isDirty: () => dirty, reload: vi.fn(async () => {}) };
    const r = await replaceInFiles('foo', 'bar', refs(fs, 'a.ts'), {}, { ...fs.deps, editors });
    expect(r.perFile[0].status).toBe('unsaved');
    expect(fs.writes).toEqual([]);
    expect(editors.reload).not.toHaveBeenCalled();
  });

  it('a failed reload does not fail the replace', async () => {
    const fs = memoryFs(ROOT, { 'a.ts': 'foo' });
    const editors = { isDirty: () => false, reload: async () => Promise.reject('read failed') };
    const r = await replaceInFiles('foo', 'bar', refs(fs, 'a.ts'), {}, { ...fs.deps, editors });
    expect(r.filesChanged).toBe(1);
  });

  it('a file whose pattern times out is skipped and the rest go on', async () => {
    const fs = memoryFs(ROOT, { 'slow.ts': 'aaaa', 'fast.ts': 'b' });
    const engine: MatchEngine = {
      find: async () => [],
      replace: async (text) => {
        if (text === 'aaaa') throw new MatchTimeoutError(2000);
        return { text: 'B', count: 1 };
      },
    };
    const r = await replaceInFiles(
      '(a+)+b|b',
      'B',
      refs(fs, 'slow.ts', 'fast.ts'),
      { regex: true },
      { ...fs.deps, engine },
    );
    expect(r.perFile.map((f) => f.status)).toEqual(['timed-out', 'changed']);
    expect(fs.disk.get(fs.abs('fast.ts'))).toBe('B');
  });

  it('rewrites matches beyond the search limit and the re-search shows the new state', async () => {
    const fs = memoryFs(ROOT, { 'a.txt': 'x '.repeat(250) });
    const before = await searchWorkspaceText(ROOT, 'x', {}, fs.deps);
    expect(before.truncated).toBe(true);
    const r = await replaceInFiles('x', 'y', refs(fs, 'a.txt'), {}, fs.deps);
    expect(r.matchesReplaced).toBe(250);
    expect((await searchWorkspaceText(ROOT, 'x', {}, fs.deps)).totalMatches).toBe(0);
  });
});
