import { afterEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';
import { fakeSearchHost, memoryFs } from './testFs';
import type { SearchHitsFile } from '../lib/hostCommands';
import type { HostTextSearch, SearchDeps, SearchHit, SearchOptions, SearchResult } from './textSearch';

type SearchDone = Awaited<ReturnType<HostTextSearch['run']>>;

/** A host search that hands on what the test emits, and ends when the test finishes it. */
function heldTextSearch() {
  const held = {
    emit: null as ((files: SearchHitsFile[]) => void) | null,
    finish: null as ((done: SearchDone) => void) | null,
    cancelled: [] as string[],
    textSearch: null as unknown as HostTextSearch,
  };
  held.textSearch = {
    run: (_id, _root, _needle, _cs, onFiles) => {
      held.emit = onFiles;
      return new Promise((resolve) => (held.finish = resolve));
    },
    cancel: async (id) => void held.cancelled.push(id),
  };
  return held;
}

// The page's walk (the listed files read with readFile) is the oracle for the search that the host walks.
const CASES: [string, SearchOptions][] = [
  ['foo', {}],
  ['foo', { caseSensitive: true }],
  ['FOO', {}],
  ['foo', { wholeWord: true }],
  ['foo', { wholeWord: true, caseSensitive: true }],
  ['$store', { identifier: true }],
  ['straße', {}],
  ['key', {}],
  ['x', { maxResults: 3 }],
  ['x', { maxResults: 4 }],
  ['o', { maxResults: 1 }],
  ['absent', {}],
  ['fo+', { regex: true }],
];

const FILES: Record<string, string> = {
  'src/a.ts': 'const foo = 1;\n  let x = Foo + foo;   \nfoobar food\n',
  'src/deep/b.tsx': 'x x x\nFOO\n',
  'c.md': 'İİ foo\nSTRAẞE and Straße\n\u212Aey KEY\n',
  'd.txt': `${'x'.repeat(300)} foo\n`,
  'e.ts': 'let $store = 1; store$store $store\r\nfoo\r\n',
  'notes/long.md': Array.from({ length: 50 }, (_, i) => `line ${i} foo x`).join('\n'),
  'node_modules/m/index.js': 'foo\n',
  '.hidden/h.ts': 'foo\n',
  'logo.png': 'foo',
};

/**
 * With `inWalkOrder` false the host hands files on as its threads find them, so the order of the
 * hits is its own: the same hits in any order, and under a hit limit the same counts and that
 * many of the page's hits.
 */
async function both(deps: SearchDeps, textSearch: HostTextSearch, root: string, inWalkOrder = true) {
  const { searchWorkspaceText } = await import('./textSearch');
  const key = (h: SearchHit) => `${h.relPath}:${h.line}:${h.col}`;
  const byKey = (a: SearchHit, b: SearchHit) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0);
  for (const [query, options] of CASES) {
    const what = `${query} ${JSON.stringify(options)}`;
    const page = await searchWorkspaceText(root, query, options, deps);
    const host = await searchWorkspaceText(root, query, options, { ...deps, textSearch });
    if (inWalkOrder) {
      expect(host, what).toEqual(page);
      continue;
    }
    const { hits, matchedFiles, ...counts } = host;
    const { hits: pageHits, matchedFiles: pageFiles, ...pageCounts } = page;
    expect(counts, what).toEqual(pageCounts);
    expect(hits.length, what).toBe(pageHits.length);
    expect(matchedFiles.map((f) => f.relPath).sort(), what).toEqual(pageFiles.map((f) => f.relPath).sort());
    if (!page.truncated) {
      expect([...hits].sort(byKey), what).toEqual([...pageHits].sort(byKey));
    } else {
      const every = await searchWorkspaceText(root, query, { ...options, maxResults: 1e9 }, deps);
      const all = new Map(every.hits.map((h) => [key(h), h]));
      for (const h of hits) expect(all.get(key(h)), what).toEqual(h);
    }
  }
}

describe('searchWorkspaceText through a host that walks', () => {
  it('gives the page walk result for every kind of query, with events arriving after the answer', async () => {
    const fs = memoryFs('/w', FILES);
    const fake = fakeSearchHost(fs.deps, { lateEvents: true });
    // The page's own wrapper over a fake host whose events come a turn after its answer.
    vi.resetModules();
    vi.doMock('../lib/hostCommands', () => ({
      insideHost: true,
      listenHostEvent: (name: string, handler: never) => fake.listenHostEvent(name, handler),
      hostCommands: {
        searchText: (id: string, root: string, needle: string, cs: boolean) => fake.searchText(id, root, needle, cs),
        searchTextCancel: (id: string) => fake.searchTextCancel(id),
      },
    }));
    const { hostTextSearch: textSearch } = await import('./textSearch');
    vi.doUnmock('../lib/hostCommands');
    await both(fs.deps, textSearch, '/w');
    // A user's regular expression is matched on whole files by the page: the host is not asked.
    const regexRuns = fake.runs.length;
    const { searchWorkspaceText } = await import('./textSearch');
    expect(regexRuns).toBeGreaterThan(0);
    await searchWorkspaceText('/w', 'fo+', { regex: true }, { ...fs.deps, textSearch });
    expect(fake.runs.length).toBe(regexRuns);
  });

  it("counts the host's files past the hit limit to its end, reports what it left out, and cancels it on abort", async () => {
    const { searchWorkspaceText } = await import('./textSearch');
    const files: Record<string, string> = {};
    for (let i = 0; i < 30; i++) files[`f${String(i).padStart(2, '0')}.ts`] = 'hit\n';
    const fs = memoryFs('/w', files);
    const held = heldTextSearch();
    let settled = false;
    const truncated = searchWorkspaceText('/w', 'hit', { maxResults: 2 }, { ...fs.deps, textSearch: held.textSearch });
    void truncated.then(() => (settled = true));
    await vi.waitFor(() => expect(held.emit).not.toBeNull());
    held.emit!([0, 1, 2].map((i) => ({ path: `/w/f0${i}.ts`, numbers: [1], text: 'hit' })));
    held.emit!([{ path: '/w/f03.ts', numbers: [1, 2], text: 'hit hit\nhit' }]);
    await new Promise((r) => setTimeout(r, 20));
    // The limit is reached, but the search goes on until the host says it is done.
    expect(settled).toBe(false);
    held.finish!({ files: 4, batches: 2, oversize: 2, unreadable: 0 });
    const r = await truncated;
    expect(r).toMatchObject({ truncated: true, fileCount: 4, totalMatches: 6, oversize: 2 });
    expect(r).not.toHaveProperty('unreadable');
    expect(r.hits.map((h) => h.relPath)).toEqual(['f00.ts', 'f01.ts']);
    expect(r.matchedFiles.map((f) => f.relPath)).toEqual(['f00.ts', 'f01.ts', 'f02.ts', 'f03.ts']);
    expect(held.cancelled).toHaveLength(0);

    const ctl = new AbortController();
    const aborted = searchWorkspaceText(
      '/w',
      'hit',
      { signal: ctl.signal },
      { ...fs.deps, textSearch: held.textSearch },
    );
    ctl.abort();
    await expect(aborted).rejects.toMatchObject({ name: 'AbortError' });
    expect(held.cancelled).toHaveLength(1);
  });
});

describe('hits as they are found', () => {
  it('hands the first hits on before the host answers, then each later batch, never past the limit', async () => {
    const { searchWorkspaceText, PROGRESS_MS } = await import('./textSearch');
    const fs = memoryFs('/w', {});
    const held = heldTextSearch();
    const seen: SearchResult[] = [];
    const search = searchWorkspaceText(
      '/w',
      'hit',
      { maxResults: 3, onProgress: (p) => seen.push(p) },
      { ...fs.deps, textSearch: held.textSearch },
    );
    await vi.waitFor(() => expect(held.emit).not.toBeNull());
    held.emit!([{ path: '/w/a.ts', numbers: [4], text: 'a hit' }]);
    // The first hit goes on at once.
    expect(seen.map((p) => p.hits.map((h) => `${h.relPath}:${h.line}`))).toEqual([['a.ts:4']]);
    expect(seen[0]).toMatchObject({ fileCount: 1, totalMatches: 1, truncated: false });
    held.emit!([{ path: '/w/b.ts', numbers: [1, 9], text: 'hit\nhit hit' }]);
    held.emit!([{ path: '/w/c.ts', numbers: [2], text: 'hit' }]);
    // Later ones at most every PROGRESS_MS, with what came meanwhile.
    expect(seen).toHaveLength(1);
    await new Promise((r) => setTimeout(r, PROGRESS_MS + 20));
    expect(seen).toHaveLength(2);
    expect(seen[1].hits.map((h) => `${h.relPath}:${h.line}`)).toEqual(['a.ts:4', 'b.ts:1', 'b.ts:9']);
    expect(seen[1]).toMatchObject({ fileCount: 3, totalMatches: 5, truncated: true });
    // An earlier snapshot is not changed by what came after it.
    expect(seen[0].hits).toHaveLength(1);
    // Past the limit nothing new is shown until the end.
    held.emit!([{ path: '/w/d.ts', numbers: [1], text: 'hit' }]);
    await new Promise((r) => setTimeout(r, PROGRESS_MS + 20));
    expect(seen).toHaveLength(2);
    held.finish!({ files: 9, batches: 4, oversize: 1, unreadable: 0 });
    expect(await search).toMatchObject({ fileCount: 4, totalMatches: 6, truncated: true, oversize: 1 });
    expect(seen).toHaveLength(2);
  });

  it('the page walk (a regular expression) hands its hits on as it goes too', async () => {
    const { searchWorkspaceText, READ_AHEAD } = await import('./textSearch');
    const files: Record<string, string> = {};
    for (let i = 0; i < 40; i++) files[`f${String(i).padStart(2, '0')}.ts`] = i % 2 ? 'nothing\n' : 'fooo\n';
    const fs = memoryFs('/w', files);
    const readsAtProgress: number[] = [];
    const r = await searchWorkspaceText(
      '/w',
      'fo+',
      { regex: true, onProgress: () => readsAtProgress.push(fs.reads.length) },
      fs.deps,
    );
    expect(r.fileCount).toBe(20);
    // The first snapshot came long before the last file was read.
    expect(readsAtProgress[0]).toBeLessThanOrEqual(1 + READ_AHEAD);
  });
});

describe('searchWorkspaceText on the real host', () => {
  let host: RealHost | undefined;
  afterEach(async () => {
    await host?.stop();
    host = undefined;
  });

  it('finds exactly what the page walk finds over the same files', async () => {
    const files = { ...FILES, 'big.txt': 'foo\n'.repeat(60_000) };
    host = await startRealHost({ files });
    vi.resetModules();
    const { hostCommands } = await import('../lib/hostCommands');
    const { hostTextSearch } = await import('./textSearch');
    const deps: SearchDeps = {
      listFiles: () => hostCommands.listWorkspaceFiles(),
      readDir: (p) => hostCommands.readDir(p),
      readFile: (p) => hostCommands.readFile(p),
      writeFileAtomic: (p, c) => hostCommands.writeFileAtomic(p, c),
    };
    await both(deps, hostTextSearch, host.root, false);
    // Every search ends in the host, those the page stopped early with "search cancelled".
    const searches = host.calls.filter((c) => c.cmd === 'search_text');
    expect(searches.length).toBeGreaterThan(0);
    await vi.waitFor(() => expect(searches.every((c) => c.outcome !== undefined)).toBe(true));
    const outcomes = new Set(searches.map((c) => (c.outcome!.ok ? 'done' : c.outcome!.error)));
    expect([...outcomes].every((o) => o === 'done' || o === 'search cancelled')).toBe(true);
  });
});
