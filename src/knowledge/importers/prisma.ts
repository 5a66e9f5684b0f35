// Prisma models (prisma/schema.prisma) as Architect entities and relationships.
// eslint-disable-next-line import-x/no-restricted-paths -- the importers build entities of the architecture document, whose types the architect defines
import type { FieldType, RelationshipKind, SchemaEntity, SchemaRelationship } from '../../architect/architectDoc';
import { createLogger } from '../../lib/logger';
import {
  PairSet,
  entityId,
  field,
  fieldId,
  findMatchingClose,
  placeOnGrid,
  readProjectFile,
  relId,
  relationship,
  type DetectedSchema,
} from './common';

const log = createLogger('onboarding.schemaPrisma');

const PRISMA_TYPES: Record<string, FieldType> = {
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

interface PrismaField {
  name: string;
  type: string;
  list: boolean;
  optional: boolean;
  id: boolean;
  unique: boolean;
  /** Holds `fields: [...]` in its @relation: the side that stores the foreign key. */
  holdsKey: boolean;
}

interface PrismaModel {
  name: string;
  fields: PrismaField[];
  keyScalars: Set<string>;
}

const FIELD_LINE = /^([A-Za-z_]\w*)\s+([A-Za-z_][\w.]*)(\[\])?(\?)?(.*)$/;
const RELATION_FIELDS = /fields\s*:\s*\[([^\]]*)\]/;

function relationArgs(text: string): string[] {
  const out: string[] = [];
  const re = /@relation\(/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const open = m.index + m[0].length - 1;
    const close = findMatchingClose(text, open);
    if (close > 0) out.push(text.slice(open + 1, close));
  }
  return out;
}

function parseModels(text: string): PrismaModel[] {
  const models: PrismaModel[] = [];
  const re = /\bmodel\s+([A-Za-z_]\w*)\s*\{/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const open = m.index + m[0].length - 1;
    const close = findMatchingClose(text, open);
    if (close < 0) continue;
    const body = text.slice(open + 1, close);
    re.lastIndex = close + 1;
    const keyScalars = new Set<string>();
    for (const args of relationArgs(body)) {
      const list = RELATION_FIELDS.exec(args);
      if (list)
        list[1]
          .split(',')
          .map((s) => s.trim())
          .filter(Boolean)
          .forEach((s) => keyScalars.add(s));
    }
    const fields: PrismaField[] = [];
    for (const raw of body.split('\n')) {
      const cut = raw.indexOf('//');
      const line = (cut >= 0 ? raw.slice(0, cut) : raw).trim();
      if (!line || line.startsWith('@@')) continue;
      const f = FIELD_LINE.exec(line);
      if (!f) continue;
      const rest = f[5];
      fields.push({
        name: f[1],
        type: f[2],
        list: !!f[3],
        optional: !!f[4],
        id: /(?<!\w)@id\b/.test(rest),
        unique: /(?<!\w)@unique\b/.test(rest),
        holdsKey: relationArgs(rest).some((a) => RELATION_FIELDS.test(a)),
      });
    }
    models.push({ name: m[1], fields, keyScalars });
  }
  return models;
}

export function parsePrismaSchema(text: string): DetectedSchema {
  const models = parseModels(text);
  const byName = new Map(models.map((m) => [m.name, m]));
  const isRelation = (f: PrismaField) => byName.has(f.type);
  const entities: SchemaEntity[] = models.map((m) => ({
    id: entityId('prisma', m.name),
    name: m.name,
    fields: m.fields
      .filter((f) => !isRelation(f) && !m.keyScalars.has(f.name))
      .map((f) =>
        field(fieldId('prisma', m.name, f.name), f.name, PRISMA_TYPES[f.type] ?? 'string', {
          nullable: f.optional,
          primary: f.id,
          unique: f.unique,
        }),
      ),
    position: { x: 0, y: 0 },
  }));
  placeOnGrid(entities);
  const idOf = new Map<string, string>();
  entities.forEach((e) => {
    if (!idOf.has(e.name)) idOf.set(e.name, e.id);
  });

  const pairs = new PairSet();
  const relationships: SchemaRelationship[] = [];
  for (const m of models) {
    for (const f of m.fields.filter(isRelation)) {
      if (!pairs.claim(m.name, f.type)) continue;
      const other = byName.get(f.type)!;
      const back = other.fields.find((b) => b !== f && b.type === m.name);
      const kind: RelationshipKind =
        f.list && back?.list ? 'many_to_many' : f.list || back?.list ? 'one_to_many' : 'one_to_one';
      // The list side is the "one" of a one-to-many, and the side holding the key is the dependent
      // one of a one-to-one, whichever model the file declares first.
      let fromHere = true;
      if (kind === 'one_to_many') fromHere = f.list;
      else if (kind === 'one_to_one') fromHere = !f.holdsKey;
      const [source, target] = fromHere ? [m.name, other.name] : [other.name, m.name];
      relationships.push(relationship(relId('prisma', m.name, other.name), idOf.get(source)!, idOf.get(target)!, kind));
    }
  }
  return { entities, relationships };
}

export async function importPrismaSchema(root: string): Promise<DetectedSchema | null> {
  const text = await readProjectFile(root, 'prisma/schema.prisma');
  if (text === null) return null;
  try {
    return parsePrismaSchema(text);
  } catch (e) {
    log.warn('prisma schema parser threw — returning null', e);
    return null;
  }
}
