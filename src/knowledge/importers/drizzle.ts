// Drizzle table declarations (pgTable, mysqlTable, sqliteTable) as Architect entities.
// eslint-disable-next-line import-x/no-restricted-paths -- the importers build entities of the architecture document, whose types the architect defines
import type { FieldType, SchemaEntity, SchemaRelationship } from '../../architect/architectDoc';
import { createLogger } from '../../lib/logger';
import {
  PairSet,
  capitalize,
  entityId,
  field,
  fieldId,
  findMatchingClose,
  firstYielding,
  placeOnGrid,
  relId,
  relationship,
  type DetectedSchema,
} from './common';

const log = createLogger('onboarding.schemaDrizzle');

export const DRIZZLE_SCHEMA_PATHS: readonly string[] = [
  'src/db/schema.ts',
  'src/db/schema/index.ts',
  'db/schema.ts',
  'db/schema/index.ts',
  'src/schema.ts',
  'drizzle/schema.ts',
  'app/db/schema.ts',
  'lib/db/schema.ts',
  'lib/schema.ts',
  'server/db/schema.ts',
];

const DRIZZLE_TYPES: Record<string, FieldType> = {};
const map = (type: FieldType, names: string) => names.split(' ').forEach((n) => (DRIZZLE_TYPES[n] = type));
map('text', 'text longtext mediumtext');
map('string', 'varchar char string pgEnum');
map('int', 'integer int serial bigserial smallserial bigint smallint tinyint mediumint');
map('float', 'real double doublePrecision decimal numeric float');
map('boolean', 'boolean bool');
map('datetime', 'timestamp timestamptz date datetime time');
map('json', 'json jsonb');
map('uuid', 'uuid');

export function singularize(name: string): string {
  if (name.endsWith('ies') && name.length > 3) return `${name.slice(0, -3)}y`;
  if (name.endsWith('s') && !name.endsWith('ss')) return name.slice(0, -1);
  return name;
}

/** Drops `//` and block comments that stand outside strings, so a comment never hides or merges columns. */
export function stripComments(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < text.length && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j;
    } else if (c === '/' && text[i + 1] === '/') {
      while (i < text.length && text[i] !== '\n') i++;
      out += '\n';
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 1;
      out += ' ';
    } else out += c;
  }
  return out;
}

/** Splits on commas outside quotes and outside (), [] and {}. */
export function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < text.length && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      i = j;
    } else if (c === '(' || c === '[' || c === '{') depth++;
    else if (c === ')' || c === ']' || c === '}') depth--;
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

interface Column {
  name: string;
  fn: string;
  primary: boolean;
  unique: boolean;
  nullable: boolean;
  references: string | null;
}

interface Table {
  variable: string;
  name: string;
  columns: Column[];
}

const COLUMN = /^([A-Za-z_$][\w$]*)\s*:\s*([A-Za-z_$][\w$]*)\s*\(/;

function parseTables(text: string): Table[] {
  const tables: Table[] = [];
  const re = /(?:export\s+)?const\s+([A-Za-z_$][\w$]*)\s*=\s*(?:pgTable|mysqlTable|sqliteTable)\s*\(/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const open = m.index + m[0].length - 1;
    const close = findMatchingClose(text, open);
    if (close < 0) continue;
    re.lastIndex = close + 1;
    const args = text.slice(open + 1, close);
    const named = /^\s*(['"])(.*?)\1\s*,/.exec(args);
    const from = named ? named[0].length : 0;
    const brace = args.indexOf('{', from);
    if (brace < 0) continue;
    const end = findMatchingClose(args, brace);
    if (end < 0) continue;
    const columns: Column[] = [];
    for (const raw of splitTopLevel(stripComments(args.slice(brace + 1, end)))) {
      const part = raw.trim();
      if (!part || part.startsWith('//') || part.startsWith('/*')) continue;
      const c = COLUMN.exec(part);
      if (!c) continue;
      const ref = /\.references\(\s*\(\s*\)\s*=>\s*([A-Za-z_$][\w$]*)\s*\./.exec(part);
      columns.push({
        name: c[1],
        fn: c[2],
        primary: part.includes('.primaryKey('),
        unique: part.includes('.unique('),
        nullable: !part.includes('.notNull('),
        references: part.includes('.references(') ? (ref?.[1] ?? '') : null,
      });
    }
    tables.push({ variable: m[1], name: named ? named[2] : m[1], columns });
  }
  return tables;
}

export function parseDrizzleSchema(text: string): DetectedSchema {
  const tables = parseTables(text);
  const entities: SchemaEntity[] = tables.map((t) => ({
    id: entityId('drizzle', t.variable),
    name: t.name !== t.variable ? capitalize(singularize(t.name)) : capitalize(t.variable),
    fields: t.columns
      .filter((c) => c.references === null)
      .map((c) =>
        field(fieldId('drizzle', t.variable, c.name), c.name, DRIZZLE_TYPES[c.fn] ?? 'string', {
          nullable: c.nullable,
          primary: c.primary,
          unique: c.unique,
        }),
      ),
    position: { x: 0, y: 0 },
  }));
  placeOnGrid(entities);
  const entityOf = new Map<string, SchemaEntity>();
  tables.forEach((t, i) => {
    if (!entityOf.has(t.variable)) entityOf.set(t.variable, entities[i]);
  });

  const pairs = new PairSet();
  const relationships: SchemaRelationship[] = [];
  for (const t of tables) {
    for (const c of t.columns) {
      const ref = c.references ? entityOf.get(c.references) : undefined;
      if (!ref || !pairs.claim(t.variable, c.references!)) continue;
      relationships.push(
        relationship(relId('drizzle', t.variable, c.references!), ref.id, entityOf.get(t.variable)!.id, 'one_to_many'),
      );
    }
  }

  const decl = /\brelations\s*\(\s*([A-Za-z_$][\w$]*)\s*,/g;
  for (let m = decl.exec(text); m; m = decl.exec(text)) {
    const from = entityOf.get(m[1]);
    const arrow = text.indexOf('=>', m.index + m[0].length);
    if (arrow < 0) continue;
    const obj = text.indexOf('({', arrow);
    if (obj < 0) continue;
    const end = findMatchingClose(text, obj + 1);
    if (end < 0) continue;
    if (!from) continue;
    const body = text.slice(obj + 2, end);
    const item = /([A-Za-z_$][\w$]*)\s*:\s*(one|many)\s*\(\s*([A-Za-z_$][\w$]*)/g;
    for (let r = item.exec(body); r; r = item.exec(body)) {
      const to = entityOf.get(r[3]);
      if (!to || !pairs.claim(m[1], r[3])) continue;
      relationships.push(
        relationship(relId('drizzle', m[1], r[3]), from.id, to.id, r[2] === 'many' ? 'one_to_many' : 'one_to_one'),
      );
    }
  }
  return { entities, relationships };
}

export const importDrizzleSchema = (root: string): Promise<DetectedSchema | null> =>
  firstYielding(root, DRIZZLE_SCHEMA_PATHS, parseDrizzleSchema, (rel, e) =>
    log.warn(`drizzle parser threw on ${rel}`, e),
  );
