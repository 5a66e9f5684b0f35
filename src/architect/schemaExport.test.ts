import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { validate } from '@prisma/prisma-schema-wasm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { entity, field, pk, rel, schemaDoc } from './schemaFixtures';
import { findModelBlocks, syncChangeList, syncPrismaSchema } from './schemaExport';
import { installArchitectHost, type ArchitectTestHost } from './testHost';

const fixture = (name: string) => readFileSync(resolve('test/fixtures/prisma', name), 'utf8');
const cutBlocks = (text: string) => {
  let out = text;
  for (const b of findModelBlocks(text).reverse()) out = out.slice(0, b.start) + out.slice(b.end);
  return out;
};
const isValidPrisma = (text: string) => {
  validate(JSON.stringify({ prismaSchema: [['schema.prisma', text]], noColor: true }));
  return true;
};

const HEAD =
  'generator client {\n  provider = "prisma-client-js"\n}\n\ndatasource db {\n  provider = "postgresql"\n  url      = env("DATABASE_URL")\n}\n\n';

describe('syncPrismaSchema', () => {
  it('replaces a changed model, drops a missing one with its blank lines, and appends a new one', () => {
    const text = `${HEAD}model User {\n  id String @id @default(uuid())\n}\n\nmodel Legacy {\n  id Int @id\n}\n\n\n// end\n`;
    const user = entity('User', [pk(), field('email', 'string', { unique: true })]);
    const post = entity('Post');
    const { newText, summary } = syncPrismaSchema(text, schemaDoc([user, post], [rel(user, post)]));
    expect(newText).toBe(
      `${HEAD}model User {\n  id String @id @default(uuid())\n  email String @unique\n  posts Post[]\n}\n\n// end\n\n` +
        'model Post {\n  id String @id @default(uuid())\n  userId String\n  user User @relation(fields: [userId], references: [id])\n}\n',
    );
    expect(summary).toEqual({ updated: ['User'], added: ['Post'], dropped: ['Legacy'], unchanged: [] });
    expect(syncChangeList(summary)).toBe('updated 1 (User) · added 1 (Post) · dropped 1 (Legacy)');
    expect(isValidPrisma(newText)).toBe(true);
  });

  it('matches names exactly: an entity "user" drops the model User and adds its own', () => {
    const text = `${HEAD}model User {\n  id String @id @default(uuid())\n}\n`;
    const { newText, summary } = syncPrismaSchema(text, schemaDoc([entity('user')]));
    expect(summary).toEqual({ updated: [], added: ['user'], dropped: ['User'], unchanged: [] });
    expect(newText).toBe(`${HEAD}model User {\n  id String @id @default(uuid())\n}\n`);
  });

  it('drops the trailing separators of a name, unlike the generator', () => {
    const { newText } = syncPrismaSchema(HEAD, schemaDoc([entity('order_')]));
    expect(newText).toContain('model Order {\n');
  });

  it('measures a block by raw brace counting, comments included', () => {
    const text = `${HEAD}model A {\n  id String @id // {\n}\n}\n\nmodel B {\n  id String @id\n}\n`;
    expect(findModelBlocks(text).map((b) => [b.name, text.slice(b.start, b.end).split('\n').length])).toEqual([
      ['A', 4],
      ['B', 3],
    ]);
    expect(findModelBlocks('model Open {\n  x Int\nmodel Closed {\n}\n').map((b) => b.name)).toEqual(['Closed']);
  });

  it('leaves unchanged models and a second run alone', () => {
    const doc = schemaDoc([entity('User')]);
    const once = syncPrismaSchema(HEAD, doc).newText;
    const twice = syncPrismaSchema(once, doc);
    expect(twice.newText).toBe(once);
    expect(twice.summary).toEqual({ updated: [], added: [], dropped: [], unchanged: ['User'] });
  });

  it.each(['blog.prisma', 'shop-crlf.prisma'])(
    'keeps every byte outside model blocks of %s, and the result validates',
    (name) => {
      const text = fixture(name);
      const models = findModelBlocks(text).map((b) => b.name);
      expect(models.length).toBeGreaterThan(1);
      const entities = models.map((m) => entity(m, [pk(), field('note', 'text', { nullable: true })]));
      const { newText, summary } = syncPrismaSchema(text, schemaDoc(entities, [rel(entities[1], entities[0])]));
      expect(summary.updated).toEqual(models);
      expect(cutBlocks(newText)).toBe(cutBlocks(text));
      expect(isValidPrisma(newText)).toBe(true);
    },
  );

  it('drops models of a fixture without touching its enums, comments and blocks', () => {
    const text = fixture('blog.prisma');
    const { newText, summary } = syncPrismaSchema(text, schemaDoc([entity('User')]));
    expect(summary).toEqual({ updated: ['User'], added: [], dropped: ['Post', 'Legacy'], unchanged: [] });
    expect(newText).toContain('enum Status {\n  DRAFT\n  PUBLISHED\n}\n\n// trailing comment after the last model\n');
    expect(newText).toContain('// Posts belong to one author.\nenum Status');
    expect(isValidPrisma(newText)).toBe(true);
  });

  it('never throws on a malformed document', () => {
    const doc = {
      ...schemaDoc([]),
      schema: [null, { id: 'x' }, { id: 'e', name: 'User', fields: 'no' }],
      schemaEdges: [null],
    } as never;
    expect(() => syncPrismaSchema(fixture('blog.prisma'), doc)).not.toThrow();
  });
});

describe('patches', () => {
  let host: ArchitectTestHost;
  let m: typeof import('./schemaExport') & typeof import('../workspace/useWorkspaceStore');

  beforeEach(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    host = installArchitectHost({ '/w/prisma/schema.prisma': 'old text\n' }, ['/w']);
    vi.resetModules();
    m = { ...(await import('./schemaExport')), ...(await import('../workspace/useWorkspaceStore')) };
  }, 30_000);
  afterEach(() => removeFakeBridge());

  it('an existing file gives an update with its text as baseline, a new path a create', async () => {
    await m.useWorkspaceStore.getState().openFolder('/w');
    expect(await m.buildFileOp('prisma/schema.prisma', 'new')).toEqual({
      kind: 'update',
      path: 'prisma/schema.prisma',
      content: 'new',
      expectedBaseline: 'old text\n',
    });
    expect(await m.buildFileOp('docs/SCHEMA.md', 'x')).toEqual({
      kind: 'create',
      path: 'docs/SCHEMA.md',
      content: 'x',
    });
  });

  it.each([
    ['no workspace', false, null, 'buildFileOp called with no workspace open; defaulting to create'],
    ['a failing read', true, 'read_file', 'baseline read failed; treating as new file'],
    ['a failing existence check', true, 'path_exists', null],
  ])('%s gives a create', async (_, open, failing, warning) => {
    if (open) await m.useWorkspaceStore.getState().openFolder('/w');
    if (failing) host.fail.set(failing, 'EACCES');
    expect(await m.buildFileOp('prisma/schema.prisma', 'c')).toEqual({
      kind: 'create',
      path: 'prisma/schema.prisma',
      content: 'c',
    });
    if (warning)
      expect(console.warn).toHaveBeenCalledWith(`[warn] architect.codegen: ${warning}`, ...(failing ? ['EACCES'] : []));
  });

  it('buildSchemaPatch carries the generated text, the summary and a manual origin', async () => {
    await m.useWorkspaceStore.getState().openFolder('/w');
    const doc = schemaDoc([entity('User')]);
    const patch = await m.buildSchemaPatch({
      format: 'sql',
      targetPath: 'migrations/0001_initial_schema.sql',
      doc,
      conversationId: 'c1',
    });
    expect(patch.id).toMatch(/^arch_[A-Za-z0-9_-]{8}$/);
    expect(patch).toMatchObject({
      conversationId: 'c1',
      origin: 'manual',
      summary: 'Architect → SQL migration → migrations/0001_initial_schema.sql',
    });
    expect(patch.ops).toEqual([
      {
        kind: 'create',
        path: 'migrations/0001_initial_schema.sql',
        content: expect.stringContaining('CREATE TABLE "user"'),
      },
    ]);
    const sync = await m.buildSyncPatch({
      targetPath: 'prisma/schema.prisma',
      content: 'n',
      conversationId: 'c2',
      summary: 's',
    });
    expect(sync).toMatchObject({ summary: 's', ops: [{ kind: 'update', expectedBaseline: 'old text\n' }] });
  });
});
