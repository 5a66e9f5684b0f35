// The index through the real host and the loopback fake, with git itself deciding what is ignored.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  embeddingsOf,
  embeddingVector,
  openai,
  startFakeProvider,
  type FakeProvider,
} from '../../test/fake-provider/server.mjs';
import { startRealHost, type RealHost } from '../test/realHost';

let fake: FakeProvider;
let host: RealHost | undefined;
beforeAll(async () => {
  fake = await startFakeProvider();
});
afterAll(() => fake.close());
beforeEach(() => {
  fake.reset();
  embeddingsOf(fake).reset();
});
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

async function withHost(files: Record<string, string>, { key = true }: { key?: boolean } = {}) {
  host = await startRealHost({ files });
  vi.resetModules();
  const embeddings = await import('./embeddings');
  if (key) embeddings.configureEmbeddings({ apiKey: 'sk-own-key-for-the-index-tests', baseURL: fake.openaiBaseURL });
  const index = await import('./codeIndex');
  const { useCodeIndexStore } = await import('./useCodeIndexStore');
  const { useWorkspaceStore } = await import('../workspace/useWorkspaceStore');
  useWorkspaceStore.setState({ root: host.root });
  return { host, ...embeddings, ...index, useCodeIndexStore, useWorkspaceStore };
}

interface IndexFileJson {
  version: number;
  entries: Record<string, { path: string; relPath: string; hash: string; vector: number[]; preview: string }>;
}
const readIndex = (root: string): IndexFileJson =>
  JSON.parse(readFileSync(join(root, '.velmar/embeddings.json'), 'utf8'));
/** The relative paths the fake was asked to embed (each input starts with its file's relative path). */
const sentPaths = () =>
  embeddingsOf(fake)
    .inputs()
    .map((t) => t.split('\n\n')[0]);
const writes = (h: RealHost) => h.calls.filter((c) => c.cmd === 'write_file_atomic' || c.cmd === 'create_dir');

// The user's global configuration and excludes stay out: the oracle reads only the workspace's rules.
const git = (root: string, home: string, args: string[], input?: string) =>
  execFileSync('git', args, {
    cwd: root,
    input,
    encoding: 'utf8',
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), GIT_CONFIG_NOSYSTEM: '1' },
  });

const FIXTURE: Record<string, string> = {
  '.gitignore': ['*.gen.ts', 'secret*.ts', '!secret-ok.ts', '/generated', 'docs/*.md', '!docs/keep.md', ''].join('\n'),
  'src/a.ts': 'export const a = 1;\n',
  'src/b.gen.ts': 'export const generated = true;\n',
  'src/secret-key.ts': 'export const key = "s";\n',
  'src/secret-ok.ts': 'export const ok = 1;\n',
  'generated/x.ts': 'export const x = 1;\n',
  'src/generated/y.ts': 'export const y = 1;\n',
  'docs/guide.md': '# Guide\n',
  'docs/keep.md': '# Keep\n',
  'local-notes.md': 'mine only\n',
  'src/local-notes.md': 'also mine\n',
  'pkg/.gitignore': ['!keep.gen.ts', 'tmp/', '*.json', ''].join('\n'),
  'pkg/keep.gen.ts': 'export const kept = 1;\n',
  'pkg/other.gen.ts': 'export const other = 1;\n',
  'pkg/tmp/t.ts': 'export const t = 1;\n',
  'pkg/config.json': '{"a":1}\n',
  'pkg/deep/.gitignore': '!data.json\n',
  'pkg/deep/data.json': '{"b":2}\n',
  'pkg/deep/more.json': '{"c":3}\n',
  '.env': 'API_KEY=sk-live-1\n',
  '.env.production': 'API_KEY=sk-live-2\n',
  '.env.json': '{"API_KEY":"sk-live-3"}\n',
  'config/.env.test.ts': 'export const KEY = "sk-live-4";\n',
  'README.md': '# Fixture\n',
};

describe('the index and what git ignores', () => {
  it('never sends or stores a file git ignores or an .env file, takes every other one, and ignores its own file', async () => {
    const ctx = await withHost(FIXTURE);
    const { root, home } = ctx.host;
    git(root, home, ['init', '-q']);
    writeFileSync(join(root, '.git/info/exclude'), 'local-notes.md\n');
    // An entry an earlier build left for a file that is ignored now goes at the next build.
    const stale = `${root}/src/b.gen.ts`;
    mkdirSync(join(root, '.velmar'));
    const oldEntry = {
      path: stale,
      relPath: 'src/b.gen.ts',
      hash: '0'.repeat(64),
      vector: embeddingVector('old'),
      preview: 'old',
    };
    writeFileSync(
      join(root, '.velmar/embeddings.json'),
      JSON.stringify({ version: 1, entries: { [stale]: oldEntry } }),
    );

    const stats = await ctx.buildCodeIndex(root);

    const all = Object.keys(FIXTURE);
    const ignored = new Set(
      git(root, home, ['check-ignore', '--stdin'], all.join('\n') + '\n')
        .split('\n')
        .filter(Boolean),
    );
    const expected = all.filter(
      (p) => !ignored.has(p) && !p.endsWith('.gitignore') && !/(^|\/)\.env(\.|$)/.test(p) && p !== '.env',
    );
    // The fixture must exercise both sides of every kind of rule.
    expect([...ignored].sort()).toEqual(
      [
        'docs/guide.md',
        'generated/x.ts',
        'local-notes.md',
        'pkg/config.json',
        'pkg/deep/more.json',
        'pkg/other.gen.ts',
        'pkg/tmp/t.ts',
        'src/b.gen.ts',
        'src/local-notes.md',
        'src/secret-key.ts',
      ].sort(),
    );
    expect(sentPaths().sort()).toEqual([...expected].sort());
    const stored = readIndex(root);
    expect(
      Object.values(stored.entries)
        .map((e) => e.relPath)
        .sort(),
    ).toEqual([...expected].sort());
    expect(Object.keys(stored.entries).sort()).toEqual(expected.map((p) => `${root}/${p}`).sort());
    const everything =
      embeddingsOf(fake).inputs().join('\n') + readFileSync(join(root, '.velmar/embeddings.json'), 'utf8');
    expect(everything).not.toMatch(/sk-live/);
    expect(stats).toMatchObject({
      totalFiles: expected.length,
      added: expected.length,
      updated: 0,
      unchanged: 0,
      removed: 1,
    });

    // Ignored folders are not even listed, so they cannot use up the walk's file cap.
    const listed = ctx.host.calls.filter((c) => c.cmd === 'read_dir').map((c) => c.args?.path);
    expect(listed).toContain(`${root}/pkg/deep`);
    expect(listed).not.toContain(`${root}/pkg/tmp`);
    expect(listed).not.toContain(`${root}/generated`);

    expect(() => git(root, home, ['check-ignore', '-q', '.velmar/embeddings.json'])).not.toThrow();
    expect(readFileSync(join(root, '.gitignore'), 'utf8')).toBe(FIXTURE['.gitignore']);
  });

  const BLOCK = '# Velmar — per-clone semantic index cache.\n/embeddings.json\n/.gitignore\n';
  it.each([
    ['no .gitignore anywhere', {}, BLOCK],
    ['a root .gitignore of its own', { '.gitignore': 'node_modules' }, BLOCK],
    ['a root .gitignore that already covers .velmar/', { '.gitignore': 'dist\n.velmar/\n' }, BLOCK],
    [
      'a folder ignore file without a final line break',
      { '.velmar/.gitignore': 'scratch.txt' },
      `scratch.txt\n\n${BLOCK}`,
    ],
    ['a folder ignore file that covers the index', { '.velmar/.gitignore': '*.json  \n' }, '*.json  \n'],
  ])(
    "first save with %s: the index stays out of git, and the user's .gitignore is left as it was",
    async (_, files: Record<string, string>, after) => {
      const ctx = await withHost({ 'a.ts': 'a', ...files });
      const { root, home } = ctx.host;
      await ctx.buildCodeIndex(root);
      expect(readFileSync(join(root, '.velmar/.gitignore'), 'utf8')).toBe(after);
      if (files['.gitignore'] === undefined) expect(existsSync(join(root, '.gitignore'))).toBe(false);
      else expect(readFileSync(join(root, '.gitignore'), 'utf8')).toBe(files['.gitignore']);
      git(root, home, ['init', '-q']);
      expect(() => git(root, home, ['check-ignore', '-q', '.velmar/embeddings.json'])).not.toThrow();
      // Nothing of the cache's shows up for the user to commit.
      const status = git(root, home, ['status', '--porcelain', '--untracked-files=all']);
      const shown = status.split('\n').filter((l) => l.includes('.velmar/'));
      // An ignore file the user wrote and that already covered the index is theirs to commit.
      expect(shown).toEqual(after === files['.velmar/.gitignore'] ? ['?? .velmar/.gitignore'] : []);
    },
  );

  it.each([
    [
      'not UTF-8',
      (root: string) => writeFileSync(join(root, '.velmar/.gitignore'), Buffer.from([0x66, 0xff, 0xfe, 0x0a])),
    ],
    ['a folder', (root: string) => mkdirSync(join(root, '.velmar/.gitignore'))],
  ])('leaves a folder ignore file that is %s untouched and still saves the index', async (_, make) => {
    const ctx = await withHost({ 'a.ts': 'a' });
    const { root } = ctx.host;
    mkdirSync(join(root, '.velmar'));
    make(root);
    const before = existsSync(join(root, '.velmar/.gitignore/'))
      ? null
      : readFileSync(join(root, '.velmar/.gitignore'));
    await ctx.buildCodeIndex(root);
    if (before) expect(readFileSync(join(root, '.velmar/.gitignore'))).toEqual(before);
    expect(writes(ctx.host).map((c) => c.args?.path)).toEqual([`${root}/.velmar`, `${root}/.velmar/embeddings.json`]);
    expect(Object.keys(readIndex(root).entries)).toEqual([`${root}/a.ts`]);
  });
});

describe('incremental builds', () => {
  it('embeds nothing and writes nothing the second time, then rewrites only for a change or a removal', async () => {
    const ctx = await withHost({ 'a.ts': 'one', 'b.ts': 'two', 'c.md': 'three' });
    const { root } = ctx.host;
    await ctx.buildCodeIndex(root);
    const requests = embeddingsOf(fake).log.length;
    const calls = writes(ctx.host).length;

    expect(await ctx.buildCodeIndex(root)).toMatchObject({
      totalFiles: 3,
      added: 0,
      updated: 0,
      unchanged: 3,
      removed: 0,
      tokensBilled: 0,
    });
    expect(embeddingsOf(fake).log.length).toBe(requests);
    expect(writes(ctx.host).length).toBe(calls);

    // A fresh page reads the saved index back and still has nothing to do.
    vi.resetModules();
    const again = await import('./codeIndex');
    await import('./embeddings').then((m) =>
      m.configureEmbeddings({ apiKey: 'sk-own-key-for-the-index-tests', baseURL: fake.openaiBaseURL }),
    );
    expect(await again.buildCodeIndex(root)).toMatchObject({ unchanged: 3, added: 0 });
    expect(embeddingsOf(fake).log.length).toBe(requests);

    writeFileSync(join(root, 'b.ts'), 'two, changed');
    rmSync(join(root, 'c.md'));
    const stats = await again.buildCodeIndex(root);
    expect(stats).toMatchObject({ totalFiles: 2, added: 0, updated: 1, unchanged: 1, removed: 1 });
    expect(embeddingsOf(fake).log.at(-1)?.inputs).toEqual(['b.ts\n\ntwo, changed']);
    const entries = readIndex(root).entries;
    expect(Object.keys(entries).sort()).toEqual([`${root}/a.ts`, `${root}/b.ts`]);
    expect(entries[`${root}/b.ts`]).toMatchObject({
      relPath: 'b.ts',
      preview: 'two, changed',
      vector: embeddingVector('b.ts\n\ntwo, changed'),
    });
  });

  it('retries at the next build the files the provider answered with 500, keeping an updated file’s old entry meanwhile', async () => {
    const ctx = await withHost({ 'ok.ts': 'fine', 'flaky.ts': 'new file', 'changed.ts': 'v1' });
    const { root } = ctx.host;
    await ctx.buildCodeIndex(root);
    const v1 = readIndex(root).entries[`${root}/changed.ts`];
    writeFileSync(join(root, 'changed.ts'), 'v2');
    writeFileSync(join(root, 'flaky2.ts'), 'another new file');
    embeddingsOf(fake).respond = (inputs) =>
      inputs.some((t) => /^(changed|flaky2)\.ts/.test(t)) ? openai.error(500, 'upstream failed') : undefined;

    const failed = await ctx.buildCodeIndex(root);
    expect(failed).toMatchObject({ added: 0, updated: 0, unchanged: 3 - 1 });
    expect(readIndex(root).entries[`${root}/changed.ts`]).toEqual(v1);
    expect(readIndex(root).entries[`${root}/flaky2.ts`]).toBeUndefined();

    embeddingsOf(fake).respond = null;
    const from = embeddingsOf(fake).log.length;
    expect(await ctx.buildCodeIndex(root)).toMatchObject({ added: 1, updated: 1 });
    expect(
      embeddingsOf(fake)
        .log.slice(from)
        .flatMap((e) => e.inputs)
        .sort(),
    ).toEqual(['changed.ts\n\nv2', 'flaky2.ts\n\nanother new file']);
    expect(readIndex(root).entries[`${root}/changed.ts`].vector).toEqual(embeddingVector('changed.ts\n\nv2'));
  });

  it('fails the build on a rejected key and on no key, writing nothing, and the store shows why', async () => {
    const ctx = await withHost({ 'a.ts': 'a' });
    const { root } = ctx.host;
    embeddingsOf(fake).respond = () => openai.error(401, 'Incorrect API key provided');
    await expect(ctx.buildCodeIndex(root)).rejects.toThrow(/401/);
    await ctx.useCodeIndexStore.getState().rebuild(root);
    expect(ctx.useCodeIndexStore.getState()).toMatchObject({
      building: false,
      lastBuiltMs: 0,
      error: expect.stringMatching(/Incorrect API key/),
    });
    ctx.configureEmbeddings({});
    const before = ctx.host.calls.length;
    await ctx.useCodeIndexStore.getState().rebuild(root);
    expect(ctx.useCodeIndexStore.getState().error).toBe(ctx.NOT_CONFIGURED);
    // Nothing is walked or read for a build that cannot embed.
    expect(ctx.host.calls.slice(before).map((c) => c.cmd)).toEqual([]);
    expect(existsSync(join(root, '.velmar/embeddings.json'))).toBe(false);
    expect(writes(ctx.host)).toEqual([]);
  });
});

describe('workspace switches', () => {
  it('a switch during a slowed build leaves the first root’s file with its own paths only and builds the second next', async () => {
    const ctx = await withHost({
      'A/one.ts': 'a1',
      'A/two.ts': 'a2',
      'B/three.ts': 'b3',
      'B/four.ts': 'b4',
      'B/five.md': 'b5',
    });
    const a = `${ctx.host.root}/A`;
    const b = `${ctx.host.root}/B`;
    // B holds an index already, so that loading it mid-build has entries to mix in.
    mkdirSync(join(b, '.velmar'));
    const bOld = {
      path: `${b}/three.ts`,
      relPath: 'three.ts',
      hash: '0'.repeat(64),
      vector: embeddingVector('x'),
      preview: 'b-old',
    };
    writeFileSync(join(b, '.velmar/embeddings.json'), JSON.stringify({ version: 1, entries: { [bOld.path]: bOld } }));
    embeddingsOf(fake).delayMs = 300;
    const store = ctx.useCodeIndexStore;

    ctx.useWorkspaceStore.setState({ root: a });
    const first = store.getState().rebuild(a);
    await fake.waitFor((rs) => rs.some((r) => r.path === '/v1/embeddings'));
    ctx.useWorkspaceStore.setState({ root: b });
    void store.getState().rebuild(b);
    const hits = await ctx.querySemanticIndex('three', 2, b);
    expect(hits.map((h) => h.relPath)).toEqual(['three.ts']);
    await first;

    expect(store.getState().building).toBe(false);
    const aIndex = readIndex(a);
    expect(
      Object.values(aIndex.entries)
        .map((e) => e.path)
        .sort(),
    ).toEqual([`${a}/one.ts`, `${a}/two.ts`]);
    const bIndex = readIndex(b);
    expect(
      Object.values(bIndex.entries)
        .map((e) => e.path)
        .sort(),
    ).toEqual([`${b}/five.md`, `${b}/four.ts`, `${b}/three.ts`]);
    // A's outcome never reached the store while B was open; B's did.
    expect(store.getState()).toMatchObject({
      error: null,
      fileCount: 3,
      lastStats: { totalFiles: 3, added: 2, updated: 1 },
    });
    const order = sentPaths();
    expect(order.indexOf('four.ts')).toBeGreaterThan(Math.max(order.indexOf('one.ts'), order.indexOf('two.ts')));
  });
});

describe('workspace switches, queued', () => {
  it('builds only the latest root asked for during a build, and ignores a rebuild of the running root', async () => {
    const ctx = await withHost({ 'A/a.ts': 'a', 'B/b.ts': 'b', 'C/c.ts': 'c' });
    const [a, b, c] = ['A', 'B', 'C'].map((d) => `${ctx.host.root}/${d}`);
    embeddingsOf(fake).delayMs = 200;
    const store = ctx.useCodeIndexStore;
    ctx.useWorkspaceStore.setState({ root: a });
    const first = store.getState().rebuild(a);
    expect(store.getState().building).toBe(true);
    void store.getState().rebuild(a);
    void store.getState().rebuild(b);
    ctx.useWorkspaceStore.setState({ root: c });
    void store.getState().rebuild(c);
    await first;
    expect(existsSync(join(a, '.velmar/embeddings.json'))).toBe(true);
    expect(existsSync(join(b, '.velmar'))).toBe(false);
    expect(Object.keys(readIndex(c).entries)).toEqual([`${c}/c.ts`]);
    expect(sentPaths()).toEqual(['a.ts', 'c.ts']);
    expect(store.getState()).toMatchObject({ building: false, fileCount: 1, lastStats: { totalFiles: 1, added: 1 } });
  });
});

describe('hashes and queries', () => {
  it('takes indexable files by extension and size, and enters no skipped or linked folder', async () => {
    const ctx = await withHost({
      'UPPER.TS': 'a',
      Makefile: 'all:',
      'notes.txt': 'n',
      'node_modules/dep/index.js': 'x',
      '.github/workflows/ci.yml': 'on: push',
      'vendor/lib.go': 'package lib',
      'src/.env.example.ts': 'x',
      'src/big.ts': 'x'.repeat(204_801),
      'src/limit.ts': 'x'.repeat(204_800),
      'real/inner.ts': 'i',
    });
    const { root } = ctx.host;
    execFileSync('ln', ['-s', join(root, 'real'), join(root, 'link')]);
    const rel = (await ctx.collectIndexFiles(root)).map((f) => f.relPath).sort();
    expect(rel).toEqual(['UPPER.TS', 'notes.txt', 'real/inner.ts', 'src/limit.ts']);
  });

  it('hashes each file as sha256sum does', async () => {
    const files = {
      'empty.ts': '',
      'crlf.ts': 'a\r\nb\r\n',
      'utf8.md': 'Grüße — 漢字 🙂\n',
      'plain.txt': 'x'.repeat(5000),
    };
    const ctx = await withHost(files);
    const { root } = ctx.host;
    const collected = await ctx.collectIndexFiles(root);
    const expected = execFileSync('sha256sum', Object.keys(files), { cwd: root, encoding: 'utf8' })
      .trim()
      .split('\n')
      .map((line) => line.split(/\s+\*?/))
      .map(([hash, rel]) => ({ relPath: rel, hash }));
    expect(
      collected.map((f) => ({ relPath: f.relPath, hash: f.hash })).sort((x, y) => x.relPath.localeCompare(y.relPath)),
    ).toEqual(expected.sort((x, y) => x.relPath.localeCompare(y.relPath)));
  });

  it('answers at most k hits, best first, and none without a key or an index', async () => {
    const ctx = await withHost({ 'a.ts': 'alpha', 'b.ts': 'beta' });
    const { root } = ctx.host;
    expect(await ctx.querySemanticIndex('anything', 3, root)).toEqual([]);
    expect(embeddingsOf(fake).log).toEqual([]);
    await ctx.buildCodeIndex(root);
    const hits = await ctx.querySemanticIndex('b.ts\n\nbeta', 3, root);
    expect(hits.map((h) => h.relPath)).toEqual(['b.ts', 'a.ts']);
    expect(hits[0]).toMatchObject({ path: `${root}/b.ts`, preview: 'beta', score: expect.closeTo(1, 6) });
    expect(hits[1].score).toBeLessThan(0.5);
    expect(await ctx.querySemanticIndex('b.ts\n\nbeta', 1, root)).toHaveLength(1);
    embeddingsOf(fake).respond = () => openai.error(500, 'down');
    expect(await ctx.querySemanticIndex('x', 3, root)).toEqual([]);
    ctx.configureEmbeddings({});
    expect(await ctx.querySemanticIndex('x', 3, root)).toEqual([]);
  });
});
