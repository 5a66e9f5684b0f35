// @vitest-environment node
// The generated schema files against the real tools: PostgreSQL 15 in a private cluster, the
// Prisma schema engine, and the TypeScript compiler with drizzle-orm.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { PgTable, getTableConfig as GetTableConfig } from 'drizzle-orm/pg-core';
import { get_dmmf, validate } from '@prisma/prisma-schema-wasm';
import ts from 'typescript';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ArchitectDoc, FieldType, SchemaEntity } from './architectDoc';
import { entity, field, pk, rel, schemaDoc } from './schemaFixtures';
import {
  generateDrizzleSchema,
  generatePrismaSchema,
  generateSqlSchema,
  generateTypeScriptTypes,
} from './schemaGenerators';
import { toSnakeCase } from './schemaNames';

const PG = '/usr/lib/postgresql/15/bin';
// Children run asynchronously: a worker blocked for seconds misses the test runner's calls.
const run = promisify(execFile);
const INJECTION = 'x"); DROP TABLE y; --';

function blog(key: FieldType): ArchitectDoc {
  const user = entity('User', [
    pk(key),
    field('email', 'string', { nullable: true, unique: true }),
    field('name', 'text'),
  ]);
  const post = entity('Post', [
    pk(key),
    field('title', 'string'),
    field('createdAt', 'datetime'),
    field('meta', 'json', { nullable: true }),
  ]);
  const profile = entity('Profile', [pk(key), field('score', 'float'), field('active', 'boolean')]);
  const tag = entity('Tag', [pk(key), field('label', 'string', { unique: true })]);
  return schemaDoc(
    [post, user, profile, tag],
    [rel(user, post), rel(user, profile, 'one_to_one'), rel(tag, post, 'many_to_many')],
  );
}

const node = entity('Node', [pk(), field('label', 'string')]);
const a = entity('A');
const b = entity('B');
const c = entity('C');
const owner = entity('User');
const doc2 = entity('Post', [pk(), field('userId', 'int')]);
const quoted = entity('say "hi"', [pk(), field('it\'s "x"', 'string')]);
const apostrophe = entity("it's", [pk('int', 'key id')]);
const spaced = entity('first name', [pk(), field('last name', 'string', { nullable: true })]);
const digit = entity('1st place', [pk(), field('2nd', 'int')]);
const evil = entity(INJECTION, [pk(), field(INJECTION, 'string')]);

const todoOwner = entity('User');
const todo = entity('Todo', [pk(), field('title', 'string')]);
/** As the user draws it: from User to Todo, labelled 1:N, one user with many todos. */
const userTodos = schemaDoc([todoOwner, todo], [rel(todoOwner, todo)]);

const MATRIX: [string, ArchitectDoc][] = [
  ['User 1:N Todo', userTodos],
  ['uuid keys', blog('uuid')],
  ['int keys', blog('int')],
  ['text keys', blog('string')],
  [
    'self 1:N, 1:1 and M:N',
    schemaDoc(
      [node],
      [
        rel(node, node, 'one_to_many', 's1'),
        rel(node, node, 'one_to_one', 's2'),
        rel(node, node, 'many_to_many', 's3'),
      ],
    ),
  ],
  [
    'two relationships between one pair and a field named like the key',
    schemaDoc(
      [doc2, owner],
      [
        rel(doc2, owner, 'one_to_many', 'p1'),
        rel(doc2, owner, 'one_to_one', 'p2'),
        rel(doc2, owner, 'many_to_many', 'p3'),
        rel(doc2, owner, 'many_to_many', 'p4'),
      ],
    ),
  ],
  ['a three-cycle', schemaDoc([a, b, c], [rel(a, b), rel(b, c), rel(c, a)])],
  [
    'user and order',
    schemaDoc([entity('order'), entity('user')], [rel('e_order', 'e_user'), rel('e_user', 'e_order', 'many_to_many')]),
  ],
  [
    'quotes, a space and a leading digit',
    schemaDoc(
      [quoted, apostrophe, spaced, digit],
      [rel(quoted, apostrophe), rel(spaced, digit, 'one_to_one'), rel(digit, quoted, 'many_to_many')],
    ),
  ],
  ['an injection name', schemaDoc([evil, entity('Other')], [rel('e_Other', evil)])],
  ['an entity without fields', schemaDoc([entity('Empty', []), entity('Item')], [])],
];

// ---- PostgreSQL: one private cluster for the whole file, one schema per row ----

let dir = '';
let socket = '';
const asPostgres = (cmd: string, args: string[]) =>
  process.getuid?.() === 0 ? run('runuser', ['-u', 'postgres', '--', cmd, ...args]) : run(cmd, args);

async function psql(args: string[]) {
  try {
    const out = await run('psql', [
      '-X',
      '-q',
      '-h',
      socket,
      '-U',
      'postgres',
      '-d',
      'postgres',
      '-v',
      'ON_ERROR_STOP=1',
      ...args,
    ]);
    return { status: 0, stdout: out.stdout, stderr: out.stderr };
  } catch (e) {
    const err = e as { code?: number; stdout?: string; stderr?: string };
    return { status: err.code ?? 1, stdout: err.stdout ?? '', stderr: err.stderr ?? String(e) };
  }
}
const sql = async (query: string) => {
  const out = await psql(['-At', '-c', query]);
  if (out.status !== 0) throw new Error(out.stderr);
  return out.stdout.trim();
};

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'architect-pg-'));
  socket = join(dir, 'sock');
  await run('mkdir', ['-p', socket, join(dir, 'data')]);
  if (process.getuid?.() === 0) await run('chown', ['-R', 'postgres:postgres', dir]);
  await asPostgres(`${PG}/initdb`, [
    '-D',
    join(dir, 'data'),
    '-A',
    'trust',
    '-U',
    'postgres',
    '--no-sync',
    '-E',
    'UTF8',
    '--locale=C',
  ]);
  await asPostgres(`${PG}/pg_ctl`, [
    '-D',
    join(dir, 'data'),
    '-l',
    join(dir, 'log'),
    '-w',
    '-o',
    `-k ${socket} -c listen_addresses= -F`,
    'start',
  ]);
}, 60_000);

afterAll(async () => {
  if (existsSync(join(dir, 'data', 'postmaster.pid')))
    await asPostgres(`${PG}/pg_ctl`, ['-D', join(dir, 'data'), '-m', 'immediate', '-w', 'stop']);
  rmSync(dir, { recursive: true, force: true });
});

interface PgTableInfo {
  columns: Map<string, { type: string; nullable: boolean }>;
  primary: string[];
  uniques: string[][];
  fks: { column: string; table: string; target: string }[];
}

async function describeSchema(schemaName: string): Promise<Map<string, PgTableInfo>> {
  const s = `'${schemaName}'`;
  // One round trip: the machine may be loaded, and each psql start costs more than the queries.
  const all = JSON.parse(
    await sql(`select json_build_object(
      'tables', (select coalesce(json_agg(table_name), '[]') from information_schema.tables where table_schema = ${s}),
      'columns', (select coalesce(json_agg(json_build_object('t', table_name, 'c', column_name, 'd', data_type, 'n', is_nullable)), '[]')
        from information_schema.columns where table_schema = ${s}),
      'keys', (select coalesce(json_agg(json_build_object('t', tc.table_name, 'k', tc.constraint_type,
          'cols', (select json_agg(column_name order by ordinal_position) from information_schema.key_column_usage k
            where k.constraint_name = tc.constraint_name and k.table_schema = tc.table_schema))), '[]')
        from information_schema.table_constraints tc where tc.table_schema = ${s} and tc.constraint_type in ('PRIMARY KEY', 'UNIQUE')),
      'fks', (select coalesce(json_agg(json_build_object('t', tc.table_name, 'c', k.column_name, 'rt', u.table_name, 'rc', u.column_name)), '[]')
        from information_schema.table_constraints tc
        join information_schema.key_column_usage k on k.constraint_name = tc.constraint_name and k.table_schema = tc.table_schema
        join information_schema.constraint_column_usage u on u.constraint_name = tc.constraint_name and u.table_schema = tc.table_schema
        where tc.table_schema = ${s} and tc.constraint_type = 'FOREIGN KEY'))`),
  ) as {
    tables: string[];
    columns: { t: string; c: string; d: string; n: string }[];
    keys: { t: string; k: string; cols: string[] }[];
    fks: { t: string; c: string; rt: string; rc: string }[];
  };
  const tables = new Map<string, PgTableInfo>();
  for (const t of all.tables) tables.set(t, { columns: new Map(), primary: [], uniques: [], fks: [] });
  for (const r of all.columns) tables.get(r.t)!.columns.set(r.c, { type: r.d, nullable: r.n === 'YES' });
  for (const r of all.keys) {
    if (r.k === 'PRIMARY KEY') tables.get(r.t)!.primary = r.cols;
    else tables.get(r.t)!.uniques.push(r.cols);
  }
  for (const r of all.fks) tables.get(r.t)!.fks.push({ column: r.c, table: r.rt, target: r.rc });
  return tables;
}

const PG_TYPES: Record<FieldType, string> = {
  string: 'text',
  text: 'text',
  int: 'integer',
  float: 'double precision',
  boolean: 'boolean',
  datetime: 'timestamp with time zone',
  json: 'jsonb',
  uuid: 'uuid',
};

const sorted = <T>(xs: T[]) => xs.map((x) => JSON.stringify(x)).sort();
const keyColumn = (e: SchemaEntity) => toSnakeCase(e.fields.find((f) => f.primary)?.name ?? 'id');

/** What the document says the database must hold, checked against what Postgres reports. */
function expectTablesMatch(doc: ArchitectDoc, tables: Map<string, PgTableInfo>, extra: string[] = []) {
  const byId = new Map(doc.schema.map((e) => [e.id, e]));
  const joins = doc.schemaEdges.filter((r) => r.kind === 'many_to_many');
  expect(tables.size).toBe(doc.schema.length + joins.length + extra.length);
  for (const e of doc.schema) {
    const t = tables.get(toSnakeCase(e.name));
    expect(t, e.name).toBeDefined();
    // The key sits on the "N" side, the end that a 1:N or 1:1 is drawn to.
    const own = doc.schemaEdges.filter((r) => r.target === e.id && r.kind !== 'many_to_many');
    for (const f of e.fields)
      expect(t!.columns.get(toSnakeCase(f.name)), f.name).toEqual({
        type: PG_TYPES[f.type],
        nullable: f.nullable && !f.primary,
      });
    expect(t!.columns.size).toBe(e.fields.length + own.length);
    expect(t!.primary).toEqual(e.fields.filter((f) => f.primary).map((f) => toSnakeCase(f.name)));
    expect(t!.uniques.length).toBe(
      e.fields.filter((f) => f.unique && !f.primary).length + own.filter((r) => r.kind === 'one_to_one').length,
    );
    for (const f of e.fields.filter((x) => x.unique && !x.primary))
      expect(t!.uniques).toContainEqual([toSnakeCase(f.name)]);
    const targets = own.map((r) => byId.get(r.source)!);
    expect(sorted(t!.fks.map((k) => [k.table, k.target]))).toEqual(
      sorted(targets.map((x) => [toSnakeCase(x.name), keyColumn(x)])),
    );
    for (const k of t!.fks) {
      const target = [...byId.values()].find((x) => toSnakeCase(x.name) === k.table)!;
      expect(t!.columns.get(k.column)?.type).toBe(PG_TYPES[target.fields.find((f) => f.primary)?.type ?? 'uuid']);
    }
  }
  const entityTables = new Set([...doc.schema.map((e) => toSnakeCase(e.name)), ...extra]);
  const joinTables = [...tables].filter(([name]) => !entityTables.has(name)).map(([, t]) => t);
  expect(sorted(joinTables.map((t) => t.fks.map((k) => k.table)))).toEqual(
    sorted(joins.map((r) => [toSnakeCase(byId.get(r.source)!.name), toSnakeCase(byId.get(r.target)!.name)])),
  );
  for (const t of joinTables) expect(t.primary).toHaveLength(2);
}

describe('SQL in PostgreSQL 15', () => {
  it.each(MATRIX.map(([name, doc], i) => [name, doc, i] as const))(
    '%s loads and matches the document',
    async (name, doc, i) => {
      const schemaName = `row${i}`;
      const extra = name === 'an injection name' ? ['y'] : [];
      const file = join(dir, `${schemaName}.sql`);
      writeFileSync(file, generateSqlSchema(doc));
      const setup = [
        `create schema ${schemaName}`,
        `set search_path to ${schemaName}`,
        ...extra.map((t) => `create table ${t} (id int)`),
      ];
      const out = await psql([...setup.flatMap((q) => ['-c', q]), '-f', file]);
      expect(out.stderr).toBe('');
      expect(out.status).toBe(0);
      expectTablesMatch(doc, await describeSchema(schemaName), extra);
    },
  );

  it('User 1:N Todo: todo holds user_id, which references user', async () => {
    const tables = await describeSchema('row0');
    expect(tables.get('todo')!.fks).toEqual([{ column: 'user_id', table: 'user', target: 'id' }]);
    expect(tables.get('user')!.fks).toEqual([]);
    expect([...tables.get('user')!.columns.keys()]).toEqual(['id']);
  });

  it('the injection name gives one oddly named table and leaves y standing', async () => {
    const row = MATRIX.findIndex(([name]) => name === 'an injection name');
    const names = JSON.parse(
      await sql(
        `select json_agg(table_name order by table_name) from information_schema.tables where table_schema = 'row${row}'`,
      ),
    );
    expect(names).toEqual(['other', 'x");_drop_table_y;_', 'y'].sort());
  });
});

// ---- Prisma ----

describe('Prisma through the schema engine', () => {
  const relationFields = (model: {
    fields: { kind: string; type: string; isList: boolean; relationFromFields?: string[]; relationName?: string }[];
  }) => model.fields.filter((f) => f.kind === 'object');

  it.each(MATRIX.filter(([, doc]) => doc.schema.every((e) => e.fields.some((f) => f.primary))))(
    '%s validates and its relations match',
    (_, doc) => {
      const schema = generatePrismaSchema(doc);
      const params = JSON.stringify({ prismaSchema: [['schema.prisma', schema]], noColor: true });
      expect(() => validate(params)).not.toThrow();
      const models = JSON.parse(get_dmmf(params)).datamodel.models as Parameters<typeof relationFields>[0] &
        { name: string }[];
      expect(models).toHaveLength(doc.schema.length);
      const modelOf = new Map(doc.schema.map((e, i) => [e.id, (models as unknown as { name: string }[])[i].name]));
      doc.schema.forEach((e, i) => {
        const expected = [
          ...doc.schemaEdges
            .filter((r) => r.source === e.id)
            .map((r) => [modelOf.get(r.target), r.kind !== 'one_to_one', false]),
          ...doc.schemaEdges
            .filter((r) => r.target === e.id)
            .map((r) => [modelOf.get(r.source), r.kind === 'many_to_many', r.kind !== 'many_to_many']),
        ];
        const fields = relationFields((models as unknown as Parameters<typeof relationFields>[0][])[i]);
        expect(sorted(fields.map((f) => [f.type, f.isList, (f.relationFromFields ?? []).length > 0]))).toEqual(
          sorted(expected),
        );
      });
      const names = (models as unknown as Parameters<typeof relationFields>[0][]).flatMap((m) =>
        relationFields(m).map((f) => f.relationName),
      );
      for (const n of new Set(names)) expect(names.filter((x) => x === n)).toHaveLength(2);
    },
  );
});

// ---- TypeScript and Drizzle ----

// The generated module runs as plain CommonJS against the installed drizzle-orm, outside the
// test bundler, the way a project would load it.
const requireHere = createRequire(import.meta.url);
const { getTableConfig } = requireHere('drizzle-orm/pg-core') as { getTableConfig: typeof GetTableConfig };

function runModule(source: string): Record<string, unknown> {
  const js = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  }).outputText;
  const module = { exports: {} as Record<string, unknown> };
  new Function('require', 'module', 'exports', js)(requireHere, module, module.exports);
  return module.exports;
}

describe('TypeScript output and Drizzle with tsc --strict', () => {
  let tsDir = '';
  beforeAll(() => {
    tsDir = mkdtempSync(join(tmpdir(), 'architect-ts-'));
    symlinkSync(resolve('node_modules'), join(tsDir, 'node_modules'));
    MATRIX.forEach(([, doc], i) => {
      writeFileSync(join(tsDir, `drizzle${i}.ts`), generateDrizzleSchema(doc));
      writeFileSync(join(tsDir, `types${i}.ts`), generateTypeScriptTypes(doc));
    });
    writeFileSync(
      join(tsDir, 'tsconfig.json'),
      JSON.stringify({
        compilerOptions: {
          strict: true,
          noEmit: true,
          target: 'ES2022',
          module: 'ESNext',
          moduleResolution: 'Bundler',
          skipLibCheck: true,
          types: [],
        },
        include: ['*.ts'],
      }),
    );
  });
  afterAll(() => rmSync(tsDir, { recursive: true, force: true }));

  it('compiles every row', async () => {
    const out = await run(resolve('node_modules/.bin/tsc'), ['--noEmit', '--strict', '-p', tsDir]).catch(
      (e: { stdout?: string; stderr?: string }) => ({
        stdout: e.stdout ?? String(e),
        stderr: e.stderr ?? '',
      }),
    );
    expect(out.stdout + out.stderr).toBe('');
  }, 60_000);

  it.each(MATRIX.map(([name, doc], i) => [name, doc, i] as const))(
    '%s: getTableConfig matches the document',
    (_, doc) => {
      const mod = runModule(generateDrizzleSchema(doc)) as Record<string, PgTable>;
      const configs = Object.values(mod).map((t) => getTableConfig(t));
      const tables = new Map<string, PgTableInfo>();
      for (const cfg of configs) {
        const primary = [
          ...cfg.columns.filter((col) => col.primary).map((col) => col.name),
          ...cfg.primaryKeys.flatMap((k) => k.columns.map((col) => col.name)),
        ];
        tables.set(cfg.name, {
          columns: new Map(cfg.columns.map((col) => [col.name, { type: col.getSQLType(), nullable: !col.notNull }])),
          primary,
          uniques: cfg.columns.filter((col) => col.isUnique).map((col) => [col.name]),
          fks: cfg.foreignKeys.map((fk) => {
            const ref = fk.reference();
            return {
              column: ref.columns[0].name,
              table: getTableConfig(ref.foreignTable).name,
              target: ref.foreignColumns[0].name,
            };
          }),
        });
      }
      // Drizzle's key columns are NOT NULL where the SQL text leaves them nullable; the rest must agree.
      for (const t of tables.values())
        for (const fk of t.fks) t.columns.set(fk.column, { ...t.columns.get(fk.column)!, nullable: false });
      expect(tables.size).toBe(doc.schema.length + doc.schemaEdges.filter((r) => r.kind === 'many_to_many').length);
      for (const e of doc.schema) {
        const t = tables.get(toSnakeCase(e.name))!;
        expect(t, e.name).toBeDefined();
        expect(t.primary).toEqual(e.fields.filter((f) => f.primary).map((f) => toSnakeCase(f.name)));
        for (const f of e.fields) expect(t.columns.get(toSnakeCase(f.name))?.type).toBe(PG_TYPES[f.type]);
        const own = doc.schemaEdges.filter((r) => r.target === e.id && r.kind !== 'many_to_many');
        expect(sorted(t.fks.map((k) => [k.table, k.target]))).toEqual(
          sorted(
            own.map((r) => doc.schema.find((x) => x.id === r.source)!).map((x) => [toSnakeCase(x.name), keyColumn(x)]),
          ),
        );
      }
    },
  );
});

describe('User 1:N Todo in Prisma and Drizzle', () => {
  it('Prisma: Todo holds the key, User the list', () => {
    const params = JSON.stringify({
      prismaSchema: [['schema.prisma', generatePrismaSchema(userTodos)]],
      noColor: true,
    });
    const models = JSON.parse(get_dmmf(params)).datamodel.models as {
      name: string;
      fields: { name: string; type: string; isList: boolean; relationFromFields?: string[] }[];
    }[];
    const byName = new Map(models.map((m) => [m.name, m]));
    const todoUser = byName.get('Todo')!.fields.find((f) => f.type === 'User')!;
    expect(todoUser).toMatchObject({ isList: false, relationFromFields: ['userId'] });
    expect(byName.get('User')!.fields.filter((f) => f.type === 'Todo')).toEqual([
      expect.objectContaining({ isList: true, relationFromFields: [] }),
    ]);
  });

  it('Drizzle: the todo table refers to user', () => {
    const mod = runModule(generateDrizzleSchema(userTodos)) as Record<string, PgTable>;
    const fks = Object.values(mod)
      .map((t) => getTableConfig(t))
      .map((cfg) => [cfg.name, cfg.foreignKeys.map((fk) => getTableConfig(fk.reference().foreignTable).name)]);
    expect(Object.fromEntries(fks)).toEqual({ user: [], todo: ['user'] });
  });
});
