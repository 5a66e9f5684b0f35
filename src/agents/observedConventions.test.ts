import { afterEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

async function on(files: Record<string, string>, dirs: string[] = []) {
  host = await startRealHost({ files, dirs });
  vi.resetModules();
  return { host, ...(await import('./observedConventions')) };
}

describe('scanConventions on the real host', () => {
  it('pairs, frequencies and subpath layouts of a generated tree', async () => {
    const { host, scanConventions } = await on(
      { 'api/routes/a.ts': '', 'web/routes/b.ts': '', 'web/utils': '', 'README.md': '' },
      ['node_modules/routers', '.hidden/routers', 'web/models'],
    );
    const c = await scanConventions(host.root);
    expect(c.directoryNames).toEqual(['api', 'models', 'routes', 'web']);
    // Breadth first, each listing folders first; the skipped folders are not counted.
    expect(c.observedPaths).toEqual([
      'api',
      'web',
      'README.md',
      'api/routes',
      'web/models',
      'web/routes',
      'web/utils',
      'api/routes/a.ts',
      'web/routes/b.ts',
    ]);
    expect(c.summary).toBe(
      [
        'This codebase uses `routes/` (2 instances) NOT `routers/` — match this when placing files.',
        'Top directory names observed: routes/ (×2), api/ (×1), web/ (×1), models/ (×1)',
        '\nSubpath layouts (these are COMPLETE child sets — if a child dir is not listed under a parent, that dir does NOT exist there and must not be invented):',
        '  (workspace root): api/, web/',
      ].join('\n') + '\n  web/: models/, routes/',
    );
  });

  it.each([
    ['one routes folder', ['a/routes'], false],
    ['routes and routers both', ['a/routes', 'b/routes', 'c/routers'], false],
    ['two routers and no routes', ['a/routers', 'b/routers'], true],
  ])('pair line: %s', async (_, dirs, present) => {
    const { host, scanConventions } = await on({}, dirs);
    const { summary } = await scanConventions(host.root);
    expect(summary.includes('This codebase uses')).toBe(present);
    if (present) expect(summary).toContain('This codebase uses `routers/` (2 instances) NOT `routes/`');
  });

  it('counts 200 entries at most, skipped names take none of them, and an empty tree has no patterns', async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 230; i++) files[`f${String(i).padStart(3, '0')}.txt`] = '';
    const { host, scanConventions } = await on(files, ['.git/x', 'node_modules/y', '__pycache__']);
    const c = await scanConventions(host.root);
    expect(c.observedPaths).toHaveLength(200);
    expect(c.observedPaths[0]).toBe('f000.txt');
    expect(c.summary).toBe('(no naming patterns detected in scan area — small workspace or empty target dirs)');
  });

  it('a file named like a seen folder takes part in the subpath layouts', async () => {
    const { host, scanConventions } = await on({
      'lib/utils': 'a file',
      'lib/api/z.ts': '',
      'app/utils/x.ts': '',
      'app/api/y.ts': '',
    });
    const { summary } = await scanConventions(host.root);
    expect(summary.split('\n').filter((l) => l.startsWith('  '))).toEqual([
      '  (workspace root): app/, lib/',
      '  app/: api/, utils/',
      '  lib/: api/, utils/',
    ]);
  });

  it('queues no folder beyond the 50th', async () => {
    const dirs = Array.from({ length: 60 }, (_, i) => `d${String(i).padStart(2, '0')}/inner`);
    const { host, scanConventions } = await on({}, dirs);
    const c = await scanConventions(host.root);
    expect(c.observedPaths.filter((p) => p.endsWith('/inner'))).toHaveLength(50);
  });
});

describe('checkPathNeighborhood on the real host', () => {
  const tree = { 'src/components/Card.tsx': '', 'web/admin-web/lib/api/users.ts': '', 'notes.md': '' };

  it.each([
    ['a root file', 'x.ts', [], []],
    [
      'the plural twin',
      'src/component/Button.tsx',
      ['components/'],
      [
        'creating new dir "component/" but sibling "components/" already exists — likely the convention is "components/"',
      ],
    ],
    [
      'the casing twin',
      'src/Components/x.ts',
      ['components/'],
      ['creating new dir "Components/" but sibling "components/" already exists with different casing'],
    ],
    ['an existing parent', 'src/components/New.tsx', ['Card.tsx'], []],
    ['an absolute parent the host refuses counts as missing', '/etc/velmar-nope/x.ts', [], []],
  ])('%s', async (_, path, siblings, warnings) => {
    const { host, checkPathNeighborhood } = await on(tree);
    expect(await checkPathNeighborhood(host.root, [path])).toEqual([{ newFile: path, siblings, warnings }]);
  });

  it('the dropped-prefix warning names the observed path, only when observed paths are given', async () => {
    const { host, checkPathNeighborhood, scanConventions } = await on(tree);
    const { observedPaths } = await scanConventions(host.root);
    const [withScan] = await checkPathNeighborhood(host.root, ['admin-web/lib/api/devices.ts'], observedPaths);
    expect(withScan.warnings).toEqual([
      'creating file at `admin-web/lib/api/devices.ts` but the parent dir `admin-web/lib/api/` does not exist. Workspace scan found existing path with the same suffix: `web/admin-web/lib/api/` — almost certainly the intended path is one of those (you likely dropped a directory prefix). REJECT this patch and instruct the implementer to use the full path.',
    ]);
    const [without] = await checkPathNeighborhood(host.root, ['admin-web/lib/api/devices.ts']);
    expect(without.warnings).toEqual([]);
  });

  it('renders twelve siblings and the rest as a count, and the missing-dir line', async () => {
    const files = Object.fromEntries(
      Array.from({ length: 15 }, (_, i) => [`lib/m${String(i).padStart(2, '0')}.ts`, '']),
    );
    const { host, checkPathNeighborhood, renderNeighborhoodSection } = await on(files);
    const results = await checkPathNeighborhood(host.root, ['lib/new.ts', 'brand/new/x.ts']);
    expect(renderNeighborhoodSection(results)).toBe(
      [
        '## Path neighborhood check',
        '',
        'File being created: `lib/new.ts`',
        `Siblings in target dir: ${Array.from({ length: 12 }, (_, i) => `m${String(i).padStart(2, '0')}.ts`).join(', ')}, +3 more`,
        '',
        'File being created: `brand/new/x.ts`',
        'Siblings: (target dir does not exist yet — new path creates the directory)',
      ].join('\n'),
    );
    expect(renderNeighborhoodSection([])).toBe('');
  });
});
