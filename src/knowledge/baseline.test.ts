import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BASELINE_SKIP_DIRS } from './baseline';
import { knowledgeHost, type RealHost } from './testHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
  vi.restoreAllMocks();
});

async function open(files: Record<string, string> = {}) {
  const k = await knowledgeHost({ files });
  host = k.host;
  return { ...k, baseline: await import('./baseline') };
}

// The folders the walk is to leave out are the module's own list; find is the oracle for the walk.
const SKIP = [...BASELINE_SKIP_DIRS];
const EXT = ['ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs', 'py', 'pyi', 'rs'];

function findOracle(root: string): string[] {
  const prune = SKIP.flatMap((n, i) => (i ? ['-o', '-name', n] : ['-name', n]));
  const names = EXT.flatMap((e, i) => (i ? ['-o', '-iname', `*.${e}`] : ['-iname', `*.${e}`]));
  const out = execFileSync(
    'find',
    [
      root,
      '-mindepth',
      '1',
      '-type',
      'd',
      '(',
      ...prune,
      ')',
      '-prune',
      '-o',
      '-type',
      'f',
      '(',
      ...names,
      ')',
      '-print',
    ],
    { encoding: 'utf8' },
  );
  return out.split('\n').filter(Boolean);
}

describe('walkSourceFiles against find -prune', () => {
  it('collects the same set, never entering a skipped folder or a link to the file system root', async () => {
    const files: Record<string, string> = {};
    for (let p = 0; p < 6; p++) {
      for (let m = 0; m < 8; m++) {
        files[`packages/p${p}/src/m${m}/index.ts`] = 'export {};';
        files[`packages/p${p}/src/m${m}/View${m}.TSX`] = '';
        files[`packages/p${p}/src/m${m}/notes.md`] = '';
      }
      files[`packages/p${p}/node_modules/dep/index.js`] = '';
      files[`packages/p${p}/dist/out.js`] = '';
      files[`packages/p${p}/tool.py`] = '';
    }
    for (const n of SKIP) files[`skipped/${n}/inside.ts`] = '';
    files['skipped/not_egg-info.d/kept.rs'] = '';
    files['Makefile'] = '';
    files['a.b/c.PYI'] = '';
    const { host, baseline } = await open(files);
    symlinkSync('/', join(host.root, 'rootlink'));
    symlinkSync('/usr', join(host.root, 'usr.ts.d'));
    const walked = await baseline.walkSourceFiles(host.root);
    expect(new Set(walked.map((e) => e.path))).toEqual(new Set(findOracle(host.root)));
    expect(walked.length).toBe(6 * 16 + 6 + 2);
    expect(host.calls.filter((c) => c.cmd === 'read_dir').some((c) => String(c.args?.path).includes('rootlink'))).toBe(
      false,
    );
  });
});

describe('scanBaseline through the real host', () => {
  it('samples the 30 shallowest files, passing over one above 1 MiB, and writes the record', async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 31; i++)
      files[`f${String(i).padStart(2, '0')}.ts`] = "import { it } from 'vitest';\nthrow new Error('x');\n";
    files['deep/sub/more.ts'] = '';
    const { host, baseline } = await open(files);
    writeFileSync(join(host.root, 'f00.ts'), 'x'.repeat(1024 * 1024 + 1));
    const b = await baseline.scanBaseline(host.root);
    expect(b).not.toBeNull();
    const reads = host.calls
      .filter((c) => c.cmd === 'read_file')
      .map((c) => String(c.args?.path).slice(host.root.length + 1));
    expect(reads.sort()).toEqual(Array.from({ length: 30 }, (_, i) => `f${String(i + 1).padStart(2, '0')}.ts`));
    const written = JSON.parse(readFileSync(join(host.root, '.velmar/baseline.json'), 'utf8'));
    expect(Object.keys(written)).toEqual([
      'workspaceRoot',
      'language',
      'languageLabel',
      'scannedAt',
      'scanDurationMs',
      'filesSampled',
      'dimensions',
    ]);
    expect(written).toMatchObject({
      workspaceRoot: host.root,
      language: 'typescript-javascript',
      filesSampled: 30,
      dimensions: { errorPattern: { value: 'throws', confidence: 1 } },
    });
    expect(written.scannedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(readFileSync(join(host.root, '.velmar/baseline.json'), 'utf8')).toBe(JSON.stringify(b, null, 2));

    const info = vi.spyOn(console, 'log').mockImplementation(() => {});
    expect(await baseline.scanBaseline(host.root)).toBeNull();
    expect(info).toHaveBeenCalledWith(
      expect.stringMatching(/^\[info\] baseline: skipping scan — cooldown active \((30|29)s remaining\)$/),
    );
  });

  it.each([
    ['10 ts and 12 py: Python', 10, 12, 'python'],
    ['10 and 10: the language met first', 10, 10, 'typescript-javascript'],
  ])('%s', async (_, nTs, nPy, language) => {
    const files: Record<string, string> = {};
    for (let i = 0; i < nTs; i++) files[`a/t${i}.ts`] = '';
    for (let i = 0; i < nPy; i++) files[`b/p${i}.py`] = '';
    const { host, baseline } = await open(files);
    expect((await baseline.scanBaseline(host.root))?.language).toBe(language);
  });

  it('a git checkout gets the line in .git/info/exclude, once; .gitignore stays untouched', async () => {
    const { host, baseline } = await open({ 'a.ts': '', '.gitignore': 'node_modules/\n' });
    execFileSync('git', ['init', '-q'], { cwd: host.root });
    await baseline.scanBaseline(host.root);
    expect(readFileSync(join(host.root, '.gitignore'), 'utf8')).toBe('node_modules/\n');
    const hit = spawnSync('git', ['check-ignore', '-v', '.velmar/baseline.json'], { cwd: host.root, encoding: 'utf8' });
    expect(hit.stdout).toMatch(/^\.git\/info\/exclude:\d+:\.velmar\/baseline\.json\t/);
    const exclude = readFileSync(join(host.root, '.git/info/exclude'), 'utf8');
    baseline.resetBaselineCooldown();
    await baseline.scanBaseline(host.root);
    expect(readFileSync(join(host.root, '.git/info/exclude'), 'utf8')).toBe(exclude);
  });

  it('a .gitignore that covers the cache leaves the exclude file alone; no .git folder, no exclude file', async () => {
    const { host, baseline } = await open({ 'a.ts': '', '.gitignore': '.velmar/\n' });
    mkdirSync(join(host.root, '.git'));
    await baseline.scanBaseline(host.root);
    expect(existsSync(join(host.root, '.git/info/exclude'))).toBe(false);
    expect(existsSync(join(host.root, '.velmar/baseline.json'))).toBe(true);
  });

  it('writes nothing once its workspace is no longer the open one', async () => {
    const { host, baseline, workspace } = await open({ 'a.ts': '' });
    const scan = baseline.scanBaseline(host.root);
    workspace.useWorkspaceStore.setState({ root: '/elsewhere' });
    expect(await scan).not.toBeNull();
    expect(existsSync(join(host.root, '.velmar/baseline.json'))).toBe(false);
  });
});

describe('loadBaseline and renderBaselineSection', () => {
  const record = (over: Record<string, unknown> = {}) =>
    JSON.stringify({
      workspaceRoot: '/w',
      language: 'typescript-javascript',
      languageLabel: 'TypeScript / JavaScript',
      scannedAt: '2025-01-31T09:15:00.000Z',
      scanDurationMs: 5,
      filesSampled: 12,
      dimensions: {
        fileNaming: { value: 'mixed', confidence: 0.7 },
        testFramework: { value: 'vitest', confidence: 0.5 },
        errorPattern: { value: 'unknown', confidence: 0 },
        frameworkMarkers: { value: ['Next.js', 'React'], confidence: 0.9 },
      },
      ...over,
    });

  it.each([
    [
      'a full record',
      record(),
      '### Codebase Baseline (auto-learned)\nTypeScript / JavaScript repo. Auto-detected from 12 sampled files. Use these patterns by default unless Team Standards or the user prompt overrides them.\n\n- File naming: mixed\n- Frameworks in use: Next.js, React',
    ],
    [
      'malformed dimensions learn nothing',
      record({ dimensions: { fileNaming: { value: 3, confidence: 1 }, frameworkMarkers: 'x' } }),
      '',
    ],
    ['a numeric language is ignored', record({ language: 7 }), null],
    ['not JSON', '{', null],
    ['not an object', '[1]', null],
  ])('%s', async (_, text, expected) => {
    const { baseline } = await open({ '.velmar/baseline.json': text });
    const b = await baseline.loadBaseline();
    if (expected === null) expect(b).toBeNull();
    else expect(baseline.renderBaselineSection(b!)).toBe(expected);
  });
});
