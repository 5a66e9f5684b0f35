import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import type { FieldType } from '../../architect/architectDoc';
import { knowledgeHost, type RealHost } from '../testHost';
import { shape } from './testShape';
import { parsePydanticModels, parseSqlAlchemyModels } from './python';
import {
  DJANGO_CATALOG,
  DJANGO_NESTED,
  PYDANTIC_SERVICES,
  SQLA_CLASSIC,
  SQLA_DECLARATIVE_20,
  SQLA_FLASK,
  SQLMODEL_TABLES,
} from './pythonFixtures';

// Debian's interpreter, which has the Debian-packaged libraries.
const PYTHON = '/usr/bin/python3';
const ORACLE = resolve(dirname(new URL(import.meta.url).pathname), 'pythonOracle.py');
const scratch = mkdtempSync(join(tmpdir(), 'velmar-py-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

function writeTree(base: string, files: Record<string, string>) {
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(base, rel)), { recursive: true });
    writeFileSync(join(base, rel), text);
  }
}

const oracle = <T>(...args: string[]): T =>
  JSON.parse(execFileSync(PYTHON, [ORACLE, ...args], { encoding: 'utf8', cwd: scratch }));

const types = (rows: [FieldType, string][]) =>
  new Map(rows.flatMap(([t, names]) => names.split(' ').map((n) => [n, t] as const)));

// ---- SQLAlchemy ----

const SQLA_TYPE = types([
  ['string', 'String VARCHAR Unicode CHAR'],
  ['text', 'Text TEXT'],
  ['int', 'Integer BigInteger SmallInteger'],
  ['float', 'Float Numeric'],
  ['boolean', 'Boolean'],
  ['datetime', 'DateTime Date Time'],
  ['json', 'JSON'],
]);

interface SqlaModel {
  name: string;
  table: string;
  columns: { name: string; type: string; primary: boolean; unique: boolean; nullable: boolean; fk: string | null }[];
  relationships: { target: string; uselist: boolean }[];
}

function fromSqlAlchemy(text: string) {
  const file = join(scratch, `m${Math.random().toString(36).slice(2)}.py`);
  writeFileSync(file, text);
  const models = oracle<SqlaModel[]>('sqlalchemy', file);
  const classOf = new Map(models.map((m) => [m.table, m.name]));
  const seen = new Set<string>();
  const claim = (a: string, b: string) => {
    const k = [a, b].sort().join('|');
    return !seen.has(k) && !!seen.add(k);
  };
  const relationships: { source: string; target: string; kind: string }[] = [];
  for (const m of models)
    for (const c of m.columns)
      if (c.fk && classOf.has(c.fk) && claim(m.name, classOf.get(c.fk)!))
        relationships.push({ source: classOf.get(c.fk)!, target: m.name, kind: 'one_to_many' });
  // Intended difference: a relationship() is a list unless its line says uselist=False, where
  // SQLAlchemy decides by direction; here every surviving one is a list on both counts.
  for (const m of models)
    for (const r of m.relationships)
      if (claim(m.name, r.target))
        relationships.push({ source: m.name, target: r.target, kind: r.uselist ? 'one_to_many' : 'one_to_one' });
  return {
    entities: models.map((m) => ({
      name: m.name,
      fields: m.columns
        .filter((c) => !c.fk)
        // Intended difference: a primary key reads as nullable unless its line says nullable=False.
        .map((c) => ({
          name: c.name,
          type: SQLA_TYPE.get(c.type) ?? 'string',
          nullable: c.primary ? true : c.nullable,
          primary: c.primary,
          unique: c.unique,
        })),
    })),
    relationships,
  };
}

describe('SQLAlchemy importer', () => {
  it.each([
    ['classic declarative', SQLA_CLASSIC],
    ['Flask-SQLAlchemy db.Model', SQLA_FLASK],
  ])(
    '%s reads as the library maps it',
    (_, text) => {
      expect(shape(parseSqlAlchemyModels(text))).toEqual(fromSqlAlchemy(text));
    },
    60_000,
  );

  it('a 2.0 file: the declarative base is no entity, Mapped columns stay unread', () => {
    expect(shape(parseSqlAlchemyModels(SQLA_DECLARATIVE_20))).toEqual({
      entities: [
        { name: 'Team', fields: [{ name: 'name', type: 'string', nullable: false, primary: false, unique: false }] },
        { name: 'Member', fields: [] },
      ],
      relationships: [{ source: 'Team', target: 'Member', kind: 'one_to_many' }],
    });
  });

  it('SQLModel table classes: annotated scalars are columns, a model annotation a relationship', () => {
    const f = (name: string, type: FieldType, nullable: boolean, primary = false, unique = false) => ({
      name,
      type,
      nullable,
      primary,
      unique,
    });
    expect(shape(parseSqlAlchemyModels(SQLMODEL_TABLES))).toEqual({
      entities: [
        {
          name: 'Team',
          fields: [f('id', 'int', true, true), f('name', 'string', false), f('headquarters', 'string', false)],
        },
        {
          name: 'Hero',
          fields: [
            f('id', 'int', true, true),
            f('name', 'string', false, false, true),
            f('age', 'int', true),
            f('team_id', 'int', true),
          ],
        },
      ],
      relationships: [{ source: 'Hero', target: 'Team', kind: 'one_to_one' }],
    });
  });
});

// ---- Django and Pydantic, through the real host ----

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

async function importWith<K extends 'importDjangoSchema' | 'importPydanticSchema'>(
  files: Record<string, string>,
  name: K,
) {
  host = (await knowledgeHost({ files })).host;
  const mod = await import('./python');
  return mod[name](host.root);
}

const DJANGO_TYPE = types([
  ['string', 'CharField SlugField EmailField URLField'],
  ['text', 'TextField'],
  ['int', 'IntegerField PositiveIntegerField AutoField BigAutoField'],
  ['float', 'FloatField DecimalField'],
  ['boolean', 'BooleanField'],
  ['datetime', 'DateTimeField DateField TimeField'],
  ['json', 'JSONField'],
  ['uuid', 'UUIDField'],
]);

interface DjangoModel {
  name: string;
  fields: {
    name: string;
    internal: string;
    null: boolean;
    unique: boolean;
    primary: boolean;
    auto: boolean;
    kind: string | null;
    related: string | null;
    relatedApp: string | null;
  }[];
}

describe('Django importer against Django', () => {
  it('the library catalogue', async () => {
    const base = join(scratch, 'django');
    writeTree(base, DJANGO_CATALOG);
    const models = oracle<DjangoModel[]>('django', base, 'catalog', 'members');
    const project = new Set(models.map((m) => m.name));
    const expected = {
      entities: models.map((m) => ({
        name: m.name,
        fields: m.fields
          .filter((f) => !f.kind)
          .map((f) => ({
            name: f.name,
            type: DJANGO_TYPE.get(f.internal),
            nullable: f.null,
            primary: f.primary,
            // Intended difference: a declared primary key is unique only when its line says unique=True.
            unique: f.primary && !f.auto ? false : f.unique,
          })),
      })),
      relationships: models.flatMap((m) =>
        m.fields
          // A link to the user model (settings.AUTH_USER_MODEL) and to "self" give no relationship.
          .filter((f) => f.kind && f.related !== m.name && project.has(f.related!) && f.relatedApp !== 'auth')
          .map((f) => ({ source: f.related, target: m.name, kind: f.kind })),
      ),
    };
    const got = shape((await importWith(DJANGO_CATALOG, 'importDjangoSchema'))!);
    const byPair = (r: { source?: string | null; target?: string | null }) => `${r.source}>${r.target}`;
    expect(got.entities).toEqual(expected.entities);
    expect(got.relationships.map(byPair).sort()).toEqual(expected.relationships.map(byPair).sort());
    expect(got.relationships.find((r) => r.source === 'Author' && r.target === 'Member')?.kind).toBe('one_to_one');
    expect(got.relationships.find((r) => r.source === 'Genre')?.kind).toBe('many_to_many');
  }, 60_000);

  it('nested apps give null; a project whose only app folder is tests gives null', async () => {
    expect(await importWith(DJANGO_NESTED, 'importDjangoSchema')).toBeNull();
    await host!.stop();
    expect(
      await importWith({ 'manage.py': '', 'tests/models.py': DJANGO_CATALOG['tests/models.py'] }, 'importDjangoSchema'),
    ).toBeNull();
  });
});

describe('Pydantic importer against Pydantic', () => {
  it('the service schemas, with the relationship to the shortest user name', async () => {
    writeTree(join(scratch, 'pyd'), PYDANTIC_SERVICES);
    const paths = ['services/orders/app/schemas/order.py', 'services/users/app/schemas/user.py'];
    const models = oracle<{ name: string; fields: { name: string; kind: string; nullable: boolean }[] }[]>(
      'pydantic',
      ...paths.map((p) => join(scratch, 'pyd', p)),
    );
    const KIND: Record<string, FieldType> = {
      json: 'json',
      str: 'string',
      int: 'int',
      float: 'float',
      bool: 'boolean',
      datetime: 'datetime',
      UUID: 'uuid',
    };
    const got = shape((await importWith(PYDANTIC_SERVICES, 'importPydanticSchema'))!);
    expect(got.entities).toEqual(
      models.map((m) => ({
        name: m.name,
        fields: m.fields.map((f) => ({
          name: f.name,
          type: KIND[f.kind],
          nullable: f.nullable,
          primary: f.name === 'id',
          unique: false,
        })),
      })),
    );
    // The reference field stays a field and the relationship is added beside it.
    expect(got.relationships).toEqual([{ source: 'OrderOut', target: 'UserCreate', kind: 'one_to_many' }]);
  }, 60_000);

  it('a class body ends at the first line back at the class indentation', () => {
    const text = 'class A(BaseModel):\n    x: int\n\n    # note: here\nb: int = 1\nclass B(BaseModel):\n    pass\n';
    expect(parsePydanticModels(text).map((e) => [e.name, e.fields.map((f) => f.name)])).toEqual([['A', ['x']]]);
  });
});
