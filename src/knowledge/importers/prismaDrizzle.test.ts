// @vitest-environment node
import { createRequire } from 'node:module';
import { get_dmmf, validate } from '@prisma/prisma-schema-wasm';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import type { FieldType } from '../../architect/architectDoc';
import { parseDrizzleSchema, singularize } from './drizzle';
import { DRIZZLE_APP, PRISMA_APP, PRISMA_APP_REVERSED, prismaMany } from './fixtures';
import { parsePrismaSchema } from './prisma';
import { shape } from './testShape';

// ---- Prisma against the schema engine ----

interface DmmfField {
  name: string;
  kind: 'scalar' | 'object' | 'enum' | 'unsupported';
  type: string;
  isList: boolean;
  isRequired: boolean;
  isId: boolean;
  isUnique: boolean;
  relationName?: string;
  relationFromFields?: string[];
}
interface DmmfModel {
  name: string;
  fields: DmmfField[];
}

const PRISMA_TYPE: Record<string, FieldType> = {
  String: 'string',
  Int: 'int',
  BigInt: 'int',
  Float: 'float',
  Decimal: 'float',
  Boolean: 'boolean',
  DateTime: 'datetime',
  Json: 'json',
  Bytes: 'text',
};

function fromDmmf(text: string) {
  const params = JSON.stringify({ prismaSchema: [['schema.prisma', text]], noColor: true });
  // get_dmmf validates too (it throws on an invalid schema); the separate call only doubles the
  // engine's time on the large file.
  if (text.length < 20_000) validate(params);
  const models = JSON.parse(get_dmmf(params)).datamodel.models as DmmfModel[];
  const entities = models.map((m) => {
    const keys = new Set(m.fields.flatMap((f) => f.relationFromFields ?? []));
    return {
      name: m.name,
      fields: m.fields
        .filter((f) => f.kind !== 'object' && !keys.has(f.name))
        // Intended difference: enums read as "string".
        .map((f) => ({
          name: f.name,
          type: f.kind === 'enum' ? 'string' : PRISMA_TYPE[f.type],
          nullable: !f.isRequired,
          primary: f.isId,
          unique: f.isUnique,
        })),
    };
  });
  // One relationship per pair of models, the first met in file order; the list side is the
  // "one", and in a one-to-one the side holding the key is the dependent.
  const seen = new Set<string>();
  const relationships: { source: string; target: string; kind: string }[] = [];
  for (const m of models) {
    for (const f of m.fields.filter((x) => x.kind === 'object')) {
      const key = [m.name, f.type].sort().join('|');
      if (seen.has(key)) continue;
      seen.add(key);
      const other = models.find((o) => o.name === f.type)!;
      const back = other.fields.find((b) => b !== f && b.relationName === f.relationName)!;
      const kind = f.isList && back.isList ? 'many_to_many' : f.isList || back.isList ? 'one_to_many' : 'one_to_one';
      const fromHere =
        kind === 'one_to_many' ? f.isList : kind === 'one_to_one' ? !(f.relationFromFields ?? []).length : true;
      relationships.push(
        fromHere ? { source: m.name, target: other.name, kind } : { source: other.name, target: m.name, kind },
      );
    }
  }
  return { entities, relationships };
}

describe('Prisma importer against the schema engine', () => {
  it.each([
    ['the app', PRISMA_APP],
    ['the app with back-references declared first', PRISMA_APP_REVERSED],
    ['500 generated models', prismaMany(500)],
  ])(
    '%s',
    (_, text) => {
      const got = shape(parsePrismaSchema(text));
      expect(got).toEqual(fromDmmf(text));
    },
    120_000,
  );

  it('points relationships the same way whatever the declaration order', () => {
    // A many-to-many has no "one" side: it keeps the direction of its first declaration.
    const sorted = (t: string) => {
      const r = shape(parsePrismaSchema(t)).relationships.map((x) =>
        x.kind === 'many_to_many'
          ? { ...x, source: [x.source, x.target].sort()[0], target: [x.source, x.target].sort()[1] }
          : x,
      );
      return [...r].sort((a, b) => `${a.source}${a.target}`.localeCompare(`${b.source}${b.target}`));
    };
    expect(sorted(PRISMA_APP)).toEqual(sorted(PRISMA_APP_REVERSED));
    expect(sorted(PRISMA_APP)).toEqual(
      expect.arrayContaining([
        { source: 'User', target: 'Post', kind: 'one_to_many' },
        { source: 'User', target: 'Profile', kind: 'one_to_one' },
        { source: 'User', target: 'User', kind: 'one_to_many' },
        { source: 'Post', target: 'Tag', kind: 'many_to_many' },
      ]),
    );
  });

  it('identifiers follow the prefix forms and entities sit on the grid', () => {
    const s = parsePrismaSchema(PRISMA_APP);
    expect(s.entities[0].id).toMatch(/^prisma_entity_User_[\w-]{6}$/);
    expect(s.entities[0].fields[0].id).toMatch(/^prisma_field_User_id_[\w-]{4}$/);
    expect(s.relationships[0].id).toMatch(/^prisma_rel_User_Account_[\w-]{4}$/);
    expect(s.entities.map((e) => e.position)).toEqual([
      { x: 80, y: 80 },
      { x: 330, y: 80 },
      { x: 580, y: 80 },
      { x: 80, y: 280 },
      { x: 330, y: 280 },
      { x: 580, y: 280 },
    ]);
  });
});

// ---- Drizzle against drizzle-orm's own table config ----

const requireHere = createRequire(import.meta.url);

function runModule(source: string): Record<string, unknown> {
  const js = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  }).outputText;
  const module = { exports: {} as Record<string, unknown> };
  new Function('require', 'module', 'exports', js)(requireHere, module, module.exports);
  return module.exports;
}

const DRIZZLE_TYPE: Record<string, FieldType> = {
  PgUUID: 'uuid',
  PgVarchar: 'string',
  PgText: 'text',
  PgBoolean: 'boolean',
  PgTimestamp: 'datetime',
  PgSerial: 'int',
  PgInteger: 'int',
  PgJsonb: 'json',
};

function fromDrizzle(source: string) {
  const { getTableConfig, PgTable } = requireHere('drizzle-orm/pg-core');
  const { Relations, Many, createTableRelationsHelpers, getTableName } = requireHere('drizzle-orm');
  const exported = runModule(source);
  const vars = Object.entries(exported).filter(([, v]) => v instanceof PgTable);
  const varOf = new Map(vars.map(([k, v]) => [v, k]));
  const entityName = (variable: string, table: string) => {
    const n = table !== variable ? singularize(table) : variable;
    return n.charAt(0).toUpperCase() + n.slice(1);
  };
  const nameOf = new Map(vars.map(([k, v]) => [k, entityName(k, getTableName(v))]));
  const seen = new Set<string>();
  const relationships: { source: string; target: string; kind: string }[] = [];
  const entities = vars.map(([variable, table]) => {
    const cfg = getTableConfig(table);
    const fkCols = new Map<string, string>();
    for (const fk of cfg.foreignKeys) {
      const ref = fk.reference();
      fkCols.set(ref.columns[0].name, varOf.get(ref.foreignTable)!);
    }
    for (const c of cfg.columns) {
      const to = fkCols.get(c.name);
      if (!to) continue;
      const key = [variable, to].sort().join('|');
      if (seen.has(key)) continue;
      seen.add(key);
      relationships.push({ source: nameOf.get(to)!, target: nameOf.get(variable)!, kind: 'one_to_many' });
    }
    return {
      name: nameOf.get(variable)!,
      fields: cfg.columns
        .filter((c: { name: string }) => !fkCols.has(c.name))
        .map((c: { name: string; columnType: string; notNull: boolean; primary: boolean; isUnique: boolean }) => ({
          // The importer names a field by its property; the fixture's properties are the columns' camel-case forms.
          name: Object.entries(table as Record<string, { name?: string }>).find(([, col]) => col?.name === c.name)![0],
          type: DRIZZLE_TYPE[c.columnType],
          // Intended difference (nullable unless .notNull() is called): a primaryKey() column without
          // notNull() reads as nullable although the database makes it NOT NULL.
          nullable: c.primary ? true : !c.notNull,
          // Intended difference: the third argument's composite key marks no column primary.
          primary: c.primary,
          unique: c.isUnique,
        })),
    };
  });
  for (const [, rel] of Object.entries(exported).filter(([, v]) => v instanceof Relations)) {
    const r = rel as { table: unknown; config: (h: unknown) => Record<string, { referencedTable: unknown }> };
    const from = varOf.get(r.table)!;
    for (const relation of Object.values(r.config(createTableRelationsHelpers(r.table)))) {
      const item = { referencedTable: relation.referencedTable, kind: relation instanceof Many ? 'many' : 'one' };
      const to = varOf.get(item.referencedTable)!;
      const key = [from, to].sort().join('|');
      if (seen.has(key)) continue;
      seen.add(key);
      relationships.push({
        source: nameOf.get(from)!,
        target: nameOf.get(to)!,
        kind: item.kind === 'many' ? 'one_to_many' : 'one_to_one',
      });
    }
  }
  return { entities, relationships };
}

describe('Drizzle importer against drizzle-orm', () => {
  it('reads the commented app as getTableConfig does', () => {
    expect(shape(parseDrizzleSchema(DRIZZLE_APP))).toEqual(fromDrizzle(DRIZZLE_APP));
  });

  it('a comment no longer hides the next column or merges two', () => {
    const names = shape(parseDrizzleSchema(DRIZZLE_APP)).entities[0].fields.map((f) => f.name);
    expect(names).toEqual(['id', 'email', 'name', 'isAdmin', 'createdAt']);
  });

  it.each([
    ['users', 'users', 'Users'],
    ['userAccounts', 'user_accounts', 'User_account'],
    ['cats', 'categories', 'Category'],
    ['x', 'class', 'Class'],
  ])('naming: variable %s, table %s', (variable, table, entity) => {
    expect(
      parseDrizzleSchema(`export const ${variable} = pgTable('${table}', { id: serial('id') });`).entities[0].name,
    ).toBe(entity);
  });
});
