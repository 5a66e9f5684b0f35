// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { memoryFs } from '../search/testFs';
import { applyRename, groupByFile, previewRename } from './rename';

const ROOT = '/w';

describe('previewRename and applyRename', () => {
  const source = [
    'const id = 1; // id in a comment',
    'const userId = id + idx; const Id = "id";',
    'const $store = 2; a$store; $store2; use($store);',
    'obj.id; id$; _id',
  ].join('\n');

  it.each<[string, string[]]>([
    ['id', ['1:6', '1:17', '2:15', '2:37', '4:4']],
    ['$store', ['3:6', '3:40']],
    ['Id', ['2:31']],
  ])('finds whole-word, case-sensitive occurrences of %s', async (name, want) => {
    const fs = memoryFs(ROOT, { 'a.ts': source });
    const r = await previewRename(ROOT, name, {}, fs.deps);
    expect(r.hits.map((h) => `${h.line}:${h.col}`)).toEqual(want);
  });

  it('rewrites only those occurrences and inserts the new name literally', async () => {
    const fs = memoryFs(ROOT, { 'a.ts': 'id userId idx Id "id" $id', 'b.ts': 'id' });
    const r = await previewRename(ROOT, 'id', {}, fs.deps);
    const result = await applyRename('id', 'u$$1', groupByFile(r.hits), fs.deps);
    expect(fs.disk.get('/w/a.ts')).toBe('u$$1 userId idx Id "u$$1" $id');
    expect(fs.disk.get('/w/b.ts')).toBe('u$$1');
    expect(result).toMatchObject({ filesChanged: 2, matchesReplaced: 3 });
  });

  it('rewrites every occurrence of the listed files, past the preview limit', async () => {
    const fs = memoryFs(ROOT, { 'a.ts': 'id '.repeat(600), 'b.ts': 'id' });
    const r = await previewRename(ROOT, 'id', {}, fs.deps);
    // b.ts is counted past the limit, but only the previewed file is renamed.
    expect(r).toMatchObject({ truncated: true, totalMatches: 601, fileCount: 2 });
    const groups = groupByFile(r.hits);
    expect(groups.map((g) => g.relPath)).toEqual(['a.ts']);
    const result = await applyRename('id', 'key', groups, fs.deps);
    expect(result.matchesReplaced).toBe(600);
    expect(fs.disk.get('/w/b.ts')).toBe('id');
  });

  it('skips files with unsaved tabs and reloads the clean ones', async () => {
    const fs = memoryFs(ROOT, { 'a.ts': 'id', 'b.ts': 'id' });
    const editors = { isDirty: (p: string) => p === '/w/a.ts', reload: vi.fn(async () => {}) };
    const r = await previewRename(ROOT, 'id', {}, fs.deps);
    const result = await applyRename('id', 'key', groupByFile(r.hits), { ...fs.deps, editors });
    expect(result.perFile.map((f) => f.status)).toEqual(['unsaved', 'changed']);
    expect(fs.disk.get('/w/a.ts')).toBe('id');
    expect(editors.reload).toHaveBeenCalledWith('/w/b.ts');
    expect(editors.reload).toHaveBeenCalledTimes(1);
  });

  it('groups keep the order of first hits', () => {
    const hit = (relPath: string, line: number) => ({
      relPath,
      absPath: `/w/${relPath}`,
      line,
      col: 0,
      matchLen: 1,
      lineText: '',
    });
    expect(groupByFile([hit('b', 1), hit('a', 1), hit('b', 2)]).map((g) => [g.relPath, g.hits.length])).toEqual([
      ['b', 2],
      ['a', 1],
    ]);
  });
});
