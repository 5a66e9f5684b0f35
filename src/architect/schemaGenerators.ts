// The five schema generators: pure functions from a document to source text.
import {
  isRelationship,
  readEntities,
  readRelationships,
  type ArchitectDoc,
  type FieldType,
  type SchemaEntity,
  type SchemaField,
  type SchemaRelationship,
} from './architectDoc';
import {
  NameScope,
  prismaIdent,
  quoteIdent,
  toCamelCase,
  toPascalCase,
  toSnakeCase,
  tsBinding,
  tsKey,
  tsMember,
  tsString,
} from './schemaNames';

export type SchemaFormat = 'prisma' | 'sql' | 'drizzle' | 'typescript' | 'markdown';

export const SCHEMA_FORMATS: readonly SchemaFormat[] = ['prisma', 'sql', 'drizzle', 'typescript', 'markdown'];

export const SCHEMA_FORMAT_LABELS: Readonly<Record<SchemaFormat, string>> = {
  prisma: 'Prisma schema',
  sql: 'SQL migration',
  drizzle: 'Drizzle ORM',
  typescript: 'TypeScript types',
  markdown: 'Markdown docs',
};

export const SCHEMA_FORMAT_DESCRIPTIONS: Readonly<Record<SchemaFormat, string>> = {
  prisma: 'Prisma schema.prisma — Postgres datasource preconfigured.',
  sql: 'Postgres CREATE TABLE DDL with foreign keys + join tables.',
  drizzle: 'Drizzle ORM TS schema — pg-core helpers.',
  typescript: 'Plain TS interfaces — one per entity, no ORM.',
  markdown: 'README-style schema doc — table per entity + relationships.',
};

export const SCHEMA_FORMAT_PATHS: Readonly<Record<SchemaFormat, string>> = {
  prisma: 'prisma/schema.prisma',
  sql: 'migrations/0001_initial_schema.sql',
  drizzle: 'src/db/schema.ts',
  typescript: 'src/types/schema.ts',
  markdown: 'docs/SCHEMA.md',
};

const PRISMA_TYPES: Record<FieldType, string> = {
  string: 'String',
  text: 'String',
  int: 'Int',
  float: 'Float',
  boolean: 'Boolean',
  datetime: 'DateTime',
  json: 'Json',
  uuid: 'String',
};

const SQL_TYPES: Record<FieldType, string> = {
  string: 'TEXT',
  text: 'TEXT',
  int: 'INTEGER',
  float: 'DOUBLE PRECISION',
  boolean: 'BOOLEAN',
  datetime: 'TIMESTAMP WITH TIME ZONE',
  json: 'JSONB',
  uuid: 'UUID',
};

const DRIZZLE_FUNCTIONS: Record<FieldType, string> = {
  string: 'text',
  text: 'text',
  int: 'integer',
  float: 'doublePrecision',
  boolean: 'boolean',
  datetime: 'timestamp',
  json: 'jsonb',
  uuid: 'uuid',
};

const TS_TYPES: Record<FieldType, string> = {
  string: 'string',
  text: 'string',
  int: 'number',
  float: 'number',
  boolean: 'boolean',
  datetime: 'Date',
  json: 'unknown',
  uuid: 'string',
};

const KIND_SHORT: Record<SchemaRelationship['kind'], string> = {
  one_to_one: '1:1',
  one_to_many: '1:N',
  many_to_many: 'M:N',
};

/** The readable part of a document: entities, and relationships whose two ends are entities. */
interface Schema {
  entities: SchemaEntity[];
  byId: Map<string, SchemaEntity>;
  /**
   * Relationships turned to the key holder's side: here `source` holds the reference and `target`
   * is referenced. On the canvas a 1:N from User to Todo reads one User, many Todos, so the user's
   * source is the referenced side; a join table keeps the user's order.
   */
  rels: SchemaRelationship[];
  /** Relationships by the entity at their source and at their target, in document order. */
  outgoing: Map<SchemaEntity, SchemaRelationship[]>;
  incoming: Map<SchemaEntity, SchemaRelationship[]>;
}

const fromKeyHolder = (r: SchemaRelationship): SchemaRelationship =>
  r.kind === 'many_to_many' ? r : { ...r, source: r.target, target: r.source };

function readSchema(doc: ArchitectDoc): Schema {
  const entities = readEntities(Array.isArray(doc.schema) ? doc.schema : []);
  const byId = new Map<string, SchemaEntity>();
  for (const e of entities) if (!byId.has(e.id)) byId.set(e.id, e);
  const rels = readRelationships(Array.isArray(doc.schemaEdges) ? doc.schemaEdges : [])
    .filter((r) => byId.has(r.source) && byId.has(r.target))
    .map(fromKeyHolder);
  const outgoing = new Map<SchemaEntity, SchemaRelationship[]>(entities.map((e) => [e, []]));
  const incoming = new Map<SchemaEntity, SchemaRelationship[]>(entities.map((e) => [e, []]));
  for (const r of rels) {
    outgoing.get(byId.get(r.source)!)!.push(r);
    incoming.get(byId.get(r.target)!)!.push(r);
  }
  return { entities, byId, rels, outgoing, incoming };
}

const primaryField = (e: SchemaEntity): SchemaField | undefined => e.fields.find((f) => f.primary);
/** What a reference to `e` points at: its primary field, or the `id` uuid that the generators assume. */
const keyType = (e: SchemaEntity): FieldType => primaryField(e)?.type ?? 'uuid';

const isCreatedAt = (f: SchemaField) => f.type === 'datetime' && f.name.toLowerCase() === 'createdat';

const finish = (lines: string[]) => `${lines.join('\n').trimEnd()}\n`;

/** The entities in an order in which every table is created after the tables it refers to. */
export function dependencyOrder(entities: SchemaEntity[], relationships: SchemaRelationship[]): SchemaEntity[] {
  return keyOrder(entities, readRelationships(Array.isArray(relationships) ? relationships : []).map(fromKeyHolder));
}

function keyOrder(entities: SchemaEntity[], holderRels: SchemaRelationship[]): SchemaEntity[] {
  const list = readEntities(Array.isArray(entities) ? entities : []);
  const ids = new Set(list.map((e) => e.id));
  const targetsOf = new Map<string, string[]>();
  for (const r of holderRels) {
    // A table may refer to itself inside its own CREATE TABLE, so that never blocks.
    if (r.kind === 'many_to_many' || r.target === r.source || !ids.has(r.target)) continue;
    targetsOf.set(r.source, [...(targetsOf.get(r.source) ?? []), r.target]);
  }
  const deps = new Map<SchemaEntity, string[]>(list.map((e) => [e, targetsOf.get(e.id) ?? []]));
  const pendingIds = new Set(list.map((e) => e.id));
  let pending = [...list];
  const result: SchemaEntity[] = [];
  while (pending.length > 0) {
    let placed = false;
    for (const e of pending) {
      if (deps.get(e)!.some((t) => pendingIds.has(t))) continue;
      result.push(e);
      placed = true;
      pendingIds.delete(e.id);
    }
    const done = new Set(result);
    pending = pending.filter((e) => !done.has(e));
    if (!placed) {
      result.push(...pending);
      break;
    }
  }
  return result;
}

// ---- Relational plan shared by SQL and Drizzle: table and column names, made unique ----

interface ForeignKey {
  rel: SchemaRelationship;
  target: SchemaEntity;
  column: string;
}

interface JoinTable {
  rel: SchemaRelationship;
  a: SchemaEntity;
  b: SchemaEntity;
  name: string;
  aColumn: string;
  bColumn: string;
}

interface Tables {
  schema: Schema;
  table: Map<SchemaEntity, string>;
  columns: Map<SchemaField, string>;
  keys: Map<SchemaEntity, ForeignKey[]>;
  joins: JoinTable[];
  /** The referenced column of each entity's table. */
  keyColumn: Map<SchemaEntity, string>;
}

function planTables(doc: ArchitectDoc): Tables {
  const schema = readSchema(doc);
  const tableScope = new NameScope();
  const table = new Map<SchemaEntity, string>();
  for (const e of schema.entities) table.set(e, tableScope.claim(toSnakeCase(e.name)));
  const columns = new Map<SchemaField, string>();
  const keys = new Map<SchemaEntity, ForeignKey[]>();
  const keyColumn = new Map<SchemaEntity, string>();
  for (const e of schema.entities) {
    const scope = new NameScope();
    for (const f of e.fields) columns.set(f, scope.claim(toSnakeCase(f.name)));
    const pk = primaryField(e);
    keyColumn.set(e, pk ? columns.get(pk)! : 'id');
    const own = schema.outgoing.get(e)!.filter((r) => r.kind !== 'many_to_many');
    keys.set(
      e,
      own.map((rel) => {
        const target = schema.byId.get(rel.target)!;
        return { rel, target, column: scope.claimWith((n) => [`${toSnakeCase(target.name)}${n}_id`])[0] };
      }),
    );
  }
  const joins = schema.rels
    .filter((r) => r.kind === 'many_to_many')
    .map((rel) => {
      const a = schema.byId.get(rel.source)!;
      const b = schema.byId.get(rel.target)!;
      const scope = new NameScope();
      return {
        rel,
        a,
        b,
        name: tableScope.claim(`${toSnakeCase(a.name)}_${toSnakeCase(b.name)}`),
        aColumn: scope.claimWith((n) => [`${toSnakeCase(a.name)}${n}_id`])[0],
        bColumn: scope.claimWith((n) => [`${toSnakeCase(b.name)}${n}_id`])[0],
      };
    });
  return { schema, table, columns, keys, joins, keyColumn };
}

// ---- SQL ----

export function generateSqlSchema(doc: ArchitectDoc): string {
  const plan = planTables(doc);
  const { schema, table } = plan;
  const lines = [
    '-- Generated by Velmar Architect',
    '-- Postgres dialect; tweak types for MySQL/SQLite as needed.',
    '',
  ];
  const created = new Set<SchemaEntity>();
  const deferred: string[] = [];
  const joinsOf = new Map<SchemaEntity, JoinTable[]>();
  for (const j of plan.joins) joinsOf.set(j.a, [...(joinsOf.get(j.a) ?? []), j]);
  const reference = (target: SchemaEntity) =>
    `${quoteIdent(table.get(target)!)}(${quoteIdent(plan.keyColumn.get(target)!)})`;
  // A reference to a table that comes later in the file (a cycle) is added once every table exists.
  const refer = (owner: string, column: string, target: SchemaEntity, selfOk: boolean) => {
    if (created.has(target) || selfOk) return ` REFERENCES ${reference(target)}`;
    deferred.push(
      `ALTER TABLE ${quoteIdent(owner)} ADD FOREIGN KEY (${quoteIdent(column)}) REFERENCES ${reference(target)};`,
    );
    return '';
  };
  for (const e of keyOrder(schema.entities, schema.rels)) {
    if (!table.has(e)) continue;
    const name = table.get(e)!;
    const cols = e.fields.map((f) => {
      const parts = [`  ${quoteIdent(plan.columns.get(f)!)}`, SQL_TYPES[f.type]];
      if (f.primary) {
        parts.push('PRIMARY KEY');
        if (f.type === 'uuid') parts.push('DEFAULT gen_random_uuid()');
      } else if (!f.nullable) parts.push('NOT NULL');
      if (f.unique && !f.primary) parts.push('UNIQUE');
      return parts.join(' ');
    });
    for (const k of plan.keys.get(e)!) {
      const unique = k.rel.kind === 'one_to_one' ? ' UNIQUE' : '';
      cols.push(
        `  ${quoteIdent(k.column)} ${SQL_TYPES[keyType(k.target)]}${unique}${refer(name, k.column, k.target, k.target === e)}`,
      );
    }
    lines.push(`CREATE TABLE ${quoteIdent(name)} (`, cols.join(',\n'), ');');
    created.add(e);
    for (const j of joinsOf.get(e) ?? []) {
      lines.push(
        '',
        `CREATE TABLE ${quoteIdent(j.name)} (`,
        `  ${quoteIdent(j.aColumn)} ${SQL_TYPES[keyType(j.a)]} NOT NULL${refer(j.name, j.aColumn, j.a, false)},`,
        `  ${quoteIdent(j.bColumn)} ${SQL_TYPES[keyType(j.b)]} NOT NULL${refer(j.name, j.bColumn, j.b, false)},`,
        `  PRIMARY KEY (${quoteIdent(j.aColumn)}, ${quoteIdent(j.bColumn)})`,
        ');',
      );
    }
    lines.push('');
  }
  lines.push(...deferred);
  return finish(lines);
}

// ---- Drizzle ----

const DRIZZLE_IMPORTS = ['AnyPgColumn', 'pgTable', 'primaryKey', ...new Set(Object.values(DRIZZLE_FUNCTIONS))];

const drizzleColumn = (type: FieldType, column: string) =>
  type === 'datetime'
    ? `timestamp(${tsString(column)}, { withTimezone: true })`
    : `${DRIZZLE_FUNCTIONS[type]}(${tsString(column)})`;

export function generateDrizzleSchema(doc: ArchitectDoc): string {
  const plan = planTables(doc);
  const { schema } = plan;
  // Module-level names: an entity called like an imported helper must not shadow it.
  const scope = new NameScope(DRIZZLE_IMPORTS);
  const constName = new Map<SchemaEntity, string>();
  for (const e of schema.entities) constName.set(e, scope.claim(tsBinding(toCamelCase(e.name))));
  const joinName = new Map<JoinTable, string>();
  for (const j of plan.joins)
    joinName.set(j, scope.claim(tsBinding(`${toCamelCase(j.a.name)}To${toPascalCase(j.b.name)}`)));
  const fieldKey = new Map<SchemaField, string>();
  const fkKey = new Map<ForeignKey, string>();
  for (const e of schema.entities) {
    const keys = new NameScope();
    for (const f of e.fields) fieldKey.set(f, keys.claim(f.name));
    for (const k of plan.keys.get(e)!) fkKey.set(k, keys.claimWith((n) => [`${toCamelCase(k.target.name)}${n}Id`])[0]);
  }
  const pkKey = (e: SchemaEntity) => {
    const pk = primaryField(e);
    return pk ? fieldKey.get(pk)! : 'id';
  };

  const order = keyOrder(schema.entities, schema.rels);
  const position = new Map(order.map((e, i) => [e, i]));
  let needsAnyColumn = false;
  const blocks: string[] = [];
  for (const e of order) {
    blocks.push(`export const ${constName.get(e)} = pgTable(${tsString(plan.table.get(e)!)}, {`);
    for (const f of e.fields) {
      const mods: string[] = [];
      if (f.primary) {
        mods.push('primaryKey()');
        if (f.type === 'uuid') mods.push('defaultRandom()');
      } else if (!f.nullable) mods.push('notNull()');
      if (f.unique && !f.primary) mods.push('unique()');
      if (isCreatedAt(f)) mods.push('defaultNow()');
      blocks.push(
        `  ${tsKey(fieldKey.get(f)!)}: ${drizzleColumn(f.type, plan.columns.get(f)!)}${mods.map((m) => `.${m}`).join('')},`,
      );
    }
    for (const k of plan.keys.get(e)!) {
      // A table not declared yet (itself, or one of a cycle) needs an annotated thunk under --strict.
      const later = position.get(k.target)! >= position.get(e)!;
      if (later) needsAnyColumn = true;
      const thunk = later ? '(): AnyPgColumn =>' : '() =>';
      const unique = k.rel.kind === 'one_to_one' ? '.unique()' : '';
      blocks.push(
        `  ${tsKey(fkKey.get(k)!)}: ${drizzleColumn(keyType(k.target), k.column)}.references(${thunk} ${tsMember(constName.get(k.target)!, pkKey(k.target))}).notNull()${unique},`,
      );
    }
    blocks.push('});', '');
  }
  for (const j of plan.joins) {
    const keys = new NameScope();
    const aKey = keys.claimWith((n) => [`${toCamelCase(j.a.name)}${n}Id`])[0];
    const bKey = keys.claimWith((n) => [`${toCamelCase(j.b.name)}${n}Id`])[0];
    const column = (key: string, end: SchemaEntity, col: string) =>
      `  ${tsKey(key)}: ${drizzleColumn(keyType(end), col)}.references(() => ${tsMember(constName.get(end)!, pkKey(end))}).notNull(),`;
    blocks.push(
      `export const ${joinName.get(j)} = pgTable(${tsString(j.name)}, {`,
      column(aKey, j.a, j.aColumn),
      column(bKey, j.b, j.bColumn),
      '}, (t) => ({',
      `  pk: primaryKey({ columns: [${tsMember('t', aKey)}, ${tsMember('t', bKey)}] }),`,
      '}));',
      '',
    );
  }

  const imports = new Set(['pgTable']);
  for (const e of schema.entities) for (const f of e.fields) imports.add(DRIZZLE_FUNCTIONS[f.type]);
  const anyRel = (Array.isArray(doc.schemaEdges) ? doc.schemaEdges : []).filter(isRelationship);
  if (anyRel.length > 0) imports.add('uuid');
  if (anyRel.some((r) => r.kind === 'many_to_many')) imports.add('primaryKey');
  for (const r of schema.rels) {
    if (r.kind !== 'many_to_many') imports.add(DRIZZLE_FUNCTIONS[keyType(schema.byId.get(r.target)!)]);
    else for (const id of [r.source, r.target]) imports.add(DRIZZLE_FUNCTIONS[keyType(schema.byId.get(id)!)]);
  }
  const sorted = [...imports].sort((x, y) => (x < y ? -1 : x > y ? 1 : 0));
  const header = [
    '// Generated by Velmar Architect.',
    '// Drizzle ORM schema — Postgres dialect.',
    `import { ${sorted.join(', ')} } from 'drizzle-orm/pg-core';`,
  ];
  if (needsAnyColumn) header.push("import type { AnyPgColumn } from 'drizzle-orm/pg-core';");
  return finish([...header, '', ...blocks]);
}

// ---- Prisma ----

interface PrismaOptions {
  /** Also drops a run of separators at the end of a name ("order_" gives "Order"). */
  trimTrailing: boolean;
}

const trimEnd = (name: string, opts: PrismaOptions) => (opts.trimTrailing ? name.replace(/[_\-\s]+$/u, '') : name);

/** Every model block of the schema by entity, in `schema` order. */
export function renderPrismaModels(
  doc: ArchitectDoc,
  opts: PrismaOptions = { trimTrailing: false },
): { entity: SchemaEntity; block: string }[] {
  const schema = readSchema(doc);
  const P = (n: string) => toPascalCase(trimEnd(n, opts));
  const C = (n: string) => toCamelCase(trimEnd(n, opts));
  const models = new NameScope();
  const model = new Map<SchemaEntity, string>();
  for (const e of schema.entities) model.set(e, models.claim(prismaIdent(P(e.name), 'M')));
  const fieldName = new Map<SchemaField, string>();
  const scopes = new Map<SchemaEntity, NameScope>();
  for (const e of schema.entities) {
    const scope = new NameScope();
    for (const f of e.fields) fieldName.set(f, scope.claim(prismaIdent(f.name, 'f')));
    scopes.set(e, scope);
  }
  const base = (e: SchemaEntity) => prismaIdent(C(e.name), 'f');
  // Names per relationship: the key and relation field on the source, the back field on the target.
  const out = new Map<SchemaRelationship, { key?: string; field: string }>();
  const back = new Map<SchemaRelationship, string>();
  for (const e of schema.entities) {
    const scope = scopes.get(e)!;
    for (const r of schema.outgoing.get(e)!) {
      const t = schema.byId.get(r.target)!;
      if (r.kind === 'many_to_many') out.set(r, { field: scope.claim(`${base(t)}s`) });
      else {
        const [key, field] = scope.claimWith((s) => [`${base(t)}${s}Id`, `${base(t)}${s}`]);
        out.set(r, { key, field });
      }
    }
    for (const r of schema.incoming.get(e)!) {
      const s = schema.byId.get(r.source)!;
      back.set(r, scope.claim(r.kind === 'one_to_one' ? base(s) : `${base(s)}s`));
    }
  }
  const pairKey = (r: SchemaRelationship) => [r.source, r.target].sort().join('\u0000');
  const pairs = new Map<string, number>();
  for (const r of schema.rels) pairs.set(pairKey(r), (pairs.get(pairKey(r)) ?? 0) + 1);
  // Prisma cannot tell apart two relations between one pair, or the two ends of a self-relation.
  const relationName = (r: SchemaRelationship) =>
    r.source === r.target || pairs.get(pairKey(r))! > 1
      ? `"${model.get(schema.byId.get(r.source)!)}_${out.get(r)!.field}"`
      : null;

  const blocks: { entity: SchemaEntity; block: string }[] = [];
  for (const e of schema.entities) {
    const lines = [`model ${model.get(e)} {`];
    for (const f of e.fields) {
      const parts = [fieldName.get(f)!, `${PRISMA_TYPES[f.type]}${f.nullable && !f.primary ? '?' : ''}`];
      if (f.primary) {
        parts.push('@id');
        if (f.type === 'uuid') parts.push('@default(uuid())');
        if (f.type === 'int') parts.push('@default(autoincrement())');
      }
      if (f.unique && !f.primary) parts.push('@unique');
      if (isCreatedAt(f)) parts.push('@default(now())');
      lines.push(`  ${parts.join(' ')}`);
    }
    for (const r of schema.outgoing.get(e)!) {
      const t = schema.byId.get(r.target)!;
      const name = relationName(r);
      const names = out.get(r)!;
      if (r.kind === 'many_to_many') {
        lines.push(`  ${names.field} ${model.get(t)}[]${name ? ` @relation(${name})` : ''}`);
        continue;
      }
      const pk = primaryField(t);
      const keyTypeName = pk ? PRISMA_TYPES[pk.type] : 'String';
      const refs = pk ? fieldName.get(pk)! : 'id';
      // A one-to-one key must be unique, or Prisma rejects the relation.
      lines.push(`  ${names.key} ${keyTypeName}${r.kind === 'one_to_one' ? ' @unique' : ''}`);
      lines.push(
        `  ${names.field} ${model.get(t)} @relation(${name ? `${name}, ` : ''}fields: [${names.key}], references: [${refs}])`,
      );
    }
    for (const r of schema.incoming.get(e)!) {
      const s = schema.byId.get(r.source)!;
      const name = relationName(r);
      const type = r.kind === 'one_to_one' ? `${model.get(s)}?` : `${model.get(s)}[]`;
      lines.push(`  ${back.get(r)} ${type}${name ? ` @relation(${name})` : ''}`);
    }
    lines.push('}');
    blocks.push({ entity: e, block: lines.join('\n') });
  }
  return blocks;
}

export function generatePrismaSchema(doc: ArchitectDoc): string {
  const lines = [
    'generator client {',
    '  provider = "prisma-client-js"',
    '}',
    '',
    'datasource db {',
    '  provider = "postgresql"',
    '  url      = env("DATABASE_URL")',
    '}',
    '',
  ];
  for (const { block } of renderPrismaModels(doc)) lines.push(block, '');
  return finish(lines);
}

// ---- TypeScript ----

export function generateTypeScriptTypes(doc: ArchitectDoc): string {
  const schema = readSchema(doc);
  const lines = [
    '// Generated by Velmar Architect.',
    '// Plain TypeScript interfaces — no ORM. Use as a starting point',
    '// for frontend types or paste into a shared `@types` package.',
    '',
  ];
  const names = new NameScope();
  for (const e of schema.entities) {
    lines.push(`export interface ${names.claim(tsBinding(toPascalCase(e.name)))} {`);
    const keys = new NameScope();
    for (const f of e.fields) {
      lines.push(`  ${tsKey(keys.claim(f.name))}: ${TS_TYPES[f.type]}${f.nullable && !f.primary ? ' | null' : ''};`);
    }
    for (const r of schema.outgoing.get(e) ?? []) {
      if (r.kind === 'many_to_many') continue;
      const t = schema.byId.get(r.target)!;
      lines.push(`  ${tsKey(keys.claimWith((n) => [`${toCamelCase(t.name)}${n}Id`])[0])}: ${TS_TYPES[keyType(t)]};`);
    }
    lines.push('}', '');
  }
  return finish(lines);
}

// ---- Markdown ----

// Names are shown as written, but a line break or a cell bar in one must not reshape the page.
const md = (text: string) => text.replace(/[\r\n]+/g, ' ').replace(/\|/g, '\\|');

export function generateSchemaMarkdown(doc: ArchitectDoc): string {
  const entities = readEntities(Array.isArray(doc.schema) ? doc.schema : []);
  const lines = ['# Schema', ''];
  const notes = typeof doc.notes === 'string' ? doc.notes.trim() : '';
  if (notes) lines.push('## Notes', '', notes, '');
  for (const e of entities) {
    lines.push(`## ${md(e.name)}`, '', '| Field | Type | Constraints |', '|---|---|---|');
    for (const f of e.fields) {
      const c = [
        f.primary && 'PRIMARY KEY',
        f.unique && !f.primary && 'UNIQUE',
        !f.nullable && !f.primary && 'NOT NULL',
      ].filter(Boolean);
      lines.push(`| \`${md(f.name)}\` | ${f.type} | ${c.length ? c.join(', ') : '—'} |`);
    }
    lines.push('');
  }
  const rels = readRelationships(Array.isArray(doc.schemaEdges) ? doc.schemaEdges : []);
  if (rels.length > 0) {
    const nameOf = (id: string) => md(entities.find((e) => e.id === id)?.name ?? id);
    lines.push('## Relationships', '');
    for (const r of rels) {
      const label = typeof r.label === 'string' && r.label ? ` (${md(r.label)})` : '';
      lines.push(`- **${nameOf(r.source)}** ${KIND_SHORT[r.kind]} **${nameOf(r.target)}**${label}`);
    }
    lines.push('');
  }
  return lines.join('\n');
}

export function generateSchemaFile(format: SchemaFormat, doc: ArchitectDoc): string {
  switch (format) {
    case 'prisma':
      return generatePrismaSchema(doc);
    case 'sql':
      return generateSqlSchema(doc);
    case 'drizzle':
      return generateDrizzleSchema(doc);
    case 'typescript':
      return generateTypeScriptTypes(doc);
    case 'markdown':
      return generateSchemaMarkdown(doc);
  }
}
