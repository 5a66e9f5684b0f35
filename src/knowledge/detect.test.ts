import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { pyprojectPackages, requirementsPackages } from './manifests';
import { knowledgeHost, type RealHost } from './testHost';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

async function open(files: Record<string, string> = {}) {
  const k = await knowledgeHost({ files });
  host = k.host;
  const detect = await import('./detect');
  const toasts = (await import('../ui/useToastStore')).useToastStore;
  return { ...k, detect, toasts };
}

// Published npm tarballs are fetched once with `npm pack` into the cache the end-to-end tests keep.
const PACKS = process.env.VELMAR_E2E_PACKS ?? join(__dirname, '../../e2e/.cache/packs');
function publishedFile(spec: string, inner: string): string {
  const at = spec.lastIndexOf('@');
  const file = join(PACKS, `${spec.slice(0, at).replace(/^@/, '').replace('/', '-')}-${spec.slice(at + 1)}.tgz`);
  if (!existsSync(file)) {
    mkdirSync(PACKS, { recursive: true });
    execFileSync('npm', ['pack', spec, '--pack-destination', PACKS, '--cache', join(PACKS, 'npm')], {
      stdio: ['ignore', 'ignore', 'inherit'],
      timeout: 120_000,
    });
  }
  return execFileSync('tar', ['-xzOf', file, `package/${inner}`], { encoding: 'utf8' });
}

const PYTHON = '/usr/bin/python3';
const py = (code: string, input: string) => JSON.parse(execFileSync(PYTHON, ['-c', code], { input, encoding: 'utf8' }));
const TOML_ORACLE = `import sys, json, re, tomllib
d = tomllib.loads(sys.stdin.read())
names = [k for k in d.get("tool", {}).get("poetry", {}).get("dependencies", {}) if k.lower() != "python"]
names += [re.match(r"[A-Za-z0-9_-]+", x).group(0) for x in d.get("project", {}).get("dependencies", [])]
out = []
for n in names:
    if n.lower() not in out: out.append(n.lower())
print(json.dumps(out))`;
const REQ_ORACLE = `import sys, json
from packaging.requirements import Requirement
out = []
for raw in sys.stdin.read().splitlines():
    line = raw.split("#", 1)[0].strip()
    if not line or line.startswith("-"): continue
    out.append(Requirement(line).name.lower())
print(json.dumps(out))`;

describe('Python manifests against tomllib and packaging', () => {
  it.each([
    [
      'Poetry, the last table of the file',
      '[tool.poetry]\nname = "x"\n\n[tool.poetry.dependencies]\npython = "^3.11"\nfastapi = {extras = ["all"], version = "^0.110"}\nSQLAlchemy = "^2.0"\n# a comment\npsycopg2-binary = "*"\n',
    ],
    [
      'PEP 621 with extras inside quotes',
      '[project]\nname = "svc"\ndependencies = [\n  "fastapi[standard]>=0.114",\n  "redis>=5",\n  "boto3",\n]\n\n[project.optional-dependencies]\ndev = ["pytest"]\n',
    ],
    [
      'both',
      '[project]\ndependencies = ["stripe[async]==7; python_version>\'3.8\'", "Anthropic"]\n[tool.poetry.dependencies]\nposthog = "^3"\n',
    ],
  ])('pyproject: %s', (_, text) => {
    expect(pyprojectPackages(text)).toEqual(py(TOML_ORACLE, text));
  });

  it('requirements.txt with extras, markers, -r and comments', () => {
    const text =
      '# pinned\n-r base.txt\nfastapi[all]==0.110.0\n  redis>=5 ; python_version >= "3.8"\nzope.interface==6.0  # dotted\n\n--index-url https://x\nsentry-sdk[flask]\n';
    expect(requirementsPackages(text)).toEqual(py(REQ_ORACLE, text));
  });
});

describe('detectStack and seeding through the real host', () => {
  it('a Next.js project with pg and vercel.json seeds the stack in rows and toasts the count', async () => {
    const pkg = JSON.stringify({
      dependencies: { next: '15', react: '19', 'react-dom': '19', pg: '8' },
      devDependencies: { '@sentry/nextjs': '8' },
    });
    const { host, detect, toasts } = await open({ 'package.json': pkg, 'vercel.json': '{}', Dockerfile: 'FROM x' });
    const found = await detect.detectStack(host.root);
    expect(found.map((d) => d.tileId)).toEqual(['nextjs', 'postgres', 'sentry', 'vercel']);
    await detect.detectAndSeedArchitect(host.root);
    const doc = JSON.parse(readFileSync(join(host.root, '.velmar/architect.json'), 'utf8'));
    expect(doc.stack.map((n: { tileId: string; position: unknown }) => [n.tileId, n.position])).toEqual([
      ['nextjs', { x: 80, y: 80 }],
      ['postgres', { x: 80, y: 240 }],
      ['sentry', { x: 80, y: 720 }],
      ['vercel', { x: 320, y: 720 }],
    ]);
    expect(doc.notes.split('\n')[0]).toBe('_Auto-detected by Velmar on first workspace open:_');
    expect(doc.notes).toContain(
      '- postgres — Postgres client found (pg / @vercel/postgres / @neondatabase/serverless)',
    );
    expect(doc.notes).toContain('- sentry — `@sentry/nextjs` in package.json');
    const toast = toasts.getState().toasts[0];
    expect(toast).toMatchObject({
      tone: 'ok',
      ttl_ms: 12000,
      title: 'Detected your project — 4 tiles added to Architect',
      body: 'Next.js, Postgres, Sentry, and Vercel',
    });
    expect(toast.action?.label).toBe('View in Architect ↗');
  });

  // Manifests as their makers publish them: the starter templates of each framework and packages
  // built on one. A tile shows only for what sets it apart, never for a package its stack shares.
  it.each([
    ['create-t3-app@7.40.0', 'template/base/package.json', ['nextjs']],
    ['create-vite@9.4.1', 'template-react/package.json', ['vite-react']],
    ['create-vite@9.4.1', 'template-react-ts/package.json', ['vite-react']],
    ['create-vite@9.4.1', 'template-svelte/package.json', []],
    ['create-vite@9.4.1', 'template-preact/package.json', []],
    ['create-vite@9.4.1', 'template-vue/package.json', []],
    ['expo-template-blank@57.0.28', 'package.json', ['expo']],
    ['sv@0.9.0', 'dist/templates/minimal/package.json', ['sveltekit']],
    ['@astrojs/starlight@0.43.1', 'package.json', ['astro']],
    ['@remix-run/testing@2.16.0', 'package.json', ['remix']],
    ['@hono/node-server@2.1.13', 'package.json', ['hono']],
  ])('the published %s %s is detected as %j', async (spec, inner, tiles) => {
    const { host, detect } = await open({ 'package.json': publishedFile(spec, inner) });
    expect((await detect.detectStack(host.root)).map((d) => d.tileId)).toEqual(tiles);
  });

  it.each([
    ['a Dockerfile alone', { Dockerfile: '' }, [['self-hosted', 0.8]]],
    ['railway.json and railway.toml', { 'railway.json': '', 'railway.toml': '' }, [['railway', 1]]],
    [
      'prisma datasource after the generator',
      {
        'prisma/schema.prisma':
          'generator c {\n provider = "prisma-client-js"\n}\ndatasource db {\n  provider = "postgresql"\n}\n',
      },
      [['postgres', 1]],
    ],
    [
      'requirements after pyproject, one per tile',
      { 'pyproject.toml': '[project]\ndependencies = ["psycopg>=3"]\n', 'requirements.txt': 'asyncpg\nmotor\n' },
      [
        ['postgres', 1],
        ['mongodb', 1],
      ],
    ],
  ])('%s', async (_, files, expected) => {
    const { host, detect } = await open(files as Record<string, string>);
    expect((await detect.detectStack(host.root)).map((d) => [d.tileId, d.confidence])).toEqual(expected);
  });

  it('an architect.json holding merge-conflict markers stays byte-identical', async () => {
    const conflicted =
      '{\n<<<<<<< HEAD\n  "notes": "ours",\n=======\n  "notes": "theirs",\n>>>>>>> feature\n  "stack": []\n}\n';
    const { host, detect, toasts } = await open({
      'package.json': JSON.stringify({ dependencies: { next: '1' } }),
      'prisma/schema.prisma': 'model A {\n  id Int @id\n}\n',
      '.velmar/architect.json': conflicted,
    });
    await detect.detectAndSeedArchitect(host.root);
    expect(readFileSync(join(host.root, '.velmar/architect.json'), 'utf8')).toBe(conflicted);
    expect(toasts.getState().toasts).toEqual([]);
  });

  it('a document with a stack keeps it; the empty schema is still seeded and the toast names only entities', async () => {
    const doc = {
      version: 1,
      stack: [{ id: 'n1', tileId: 'hono', position: { x: 1, y: 2 } }],
      stackEdges: [],
      schema: [],
      schemaEdges: [],
      notes: 'mine',
      updatedAt: 1,
    };
    const { host, detect, toasts } = await open({
      'package.json': JSON.stringify({ dependencies: { next: '1' } }),
      'prisma/schema.prisma':
        'model User {\n  id Int @id\n  posts Post[]\n}\nmodel Post {\n  id Int @id\n  userId Int\n  user User @relation(fields: [userId], references: [id])\n}\n',
      '.velmar/architect.json': JSON.stringify(doc),
    });
    await detect.detectAndSeedArchitect(host.root);
    const after = JSON.parse(readFileSync(join(host.root, '.velmar/architect.json'), 'utf8'));
    expect(after.stack).toEqual(doc.stack);
    expect(after.schema.map((e: { name: string }) => e.name)).toEqual(['User', 'Post']);
    expect(after.notes).toBe(
      'mine\n\n_Auto-detected schema from prisma/schema.prisma:_\n- User (1 fields)\n- Post (1 fields)\n1 relationship between them.',
    );
    expect(toasts.getState().toasts[0]).toMatchObject({
      title: 'Detected your project — 2 entities added to Architect',
      body: 'Entities: User, and Post (1 relationship)',
    });
  });

  it.each([
    [
      'a Drizzle file without tables gives way to the next candidate',
      {
        'src/db/schema.ts': 'export const x = 1;\n',
        'db/schema.ts': "export const posts = pgTable('posts', { id: serial('id').primaryKey() });\n",
      },
      'Drizzle schema.ts',
      ['Posts'],
    ],
    [
      'a models.py without models gives way to app/models.py',
      { 'models.py': 'x = 1\n', 'app/models.py': 'class Item(Base):\n    id = Column(Integer, primary_key=True)\n' },
      'SQLAlchemy / SQLModel',
      ['Item'],
    ],
    [
      'Prisma wins over Django, even when it has no models',
      {
        'prisma/schema.prisma': 'datasource db {\n provider = "sqlite"\n}\n',
        'manage.py': '',
        'shop/models.py': 'class A(models.Model):\n    x = models.IntegerField()\n',
      },
      'prisma/schema.prisma',
      [],
    ],
  ])('%s', async (_, files, source, names) => {
    const { host, detect } = await open(files as Record<string, string>);
    const found = await detect.detectSchema(host.root);
    expect(found?.source).toBe(source);
    expect(found?.schema.entities.map((e) => e.name)).toEqual(names);
  });

  it('a schema file linked outside the root counts as absent', async () => {
    const outside = mkdtempSync(join(tmpdir(), 'velmar-outside-'));
    try {
      writeFileSync(
        join(outside, 'schema.prisma'),
        'datasource db {\n provider = "postgresql"\n}\nmodel Secret {\n id Int @id\n}\n',
      );
      const { host, detect } = await open({});
      mkdirSync(join(host.root, 'prisma'));
      symlinkSync(join(outside, 'schema.prisma'), join(host.root, 'prisma/schema.prisma'));
      expect(await detect.detectSchema(host.root)).toBeNull();
      expect(await detect.detectStack(host.root)).toEqual([]);
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  it('switching workspaces during the self-heal retry writes nothing into the new one', async () => {
    const { host, detect, workspace } = await open({ 'readme.txt': '' });
    const other = join(host.base, 'other');
    mkdirSync(other);
    const run = detect.detectAndSeedArchitect(host.root);
    // The retry would now find a schema in the first workspace.
    await new Promise((r) => setTimeout(r, 100));
    mkdirSync(join(host.root, 'prisma'));
    writeFileSync(join(host.root, 'prisma/schema.prisma'), 'model Late {\n  id Int @id\n}\n');
    const b = await host.request<string>('set_workspace', { root: other });
    workspace.useWorkspaceStore.setState({ root: b });
    await run;
    expect(existsSync(join(other, '.velmar/architect.json'))).toBe(false);
    expect(existsSync(join(host.root, '.velmar/architect.json'))).toBe(false);
  });

  it.each([
    [[], ''],
    [['A'], 'A'],
    [['A', 'B'], 'A, and B'],
    [['A', 'B', 'C', 'D', 'E', 'F'], 'A, B, C, D, E, and F'],
    [['A', 'B', 'C', 'D', 'E', 'F', 'G'], 'A, B, C, D, E, F, and 1 more'],
  ])('formatNameList %j', async (names, expected) => {
    const { formatNameList } = await import('./detect');
    expect(formatNameList(names)).toBe(expected);
  });
});
