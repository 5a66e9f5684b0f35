// Python model code as Architect entities: SQLAlchemy / SQLModel, Django and Pydantic.
import { nanoid } from 'nanoid';
/* eslint-disable import-x/no-restricted-paths -- the importers build entities of the architecture document, whose types the architect defines */
import type {
  FieldType,
  RelationshipKind,
  SchemaEntity,
  SchemaField,
  SchemaRelationship,
} from '../../architect/architectDoc';
/* eslint-enable import-x/no-restricted-paths */
import { hostCommands, type DirEntry } from '../../lib/hostCommands';
import { createLogger } from '../../lib/logger';
import { existsUnscoped, readOrNull, under } from '../paths';
import {
  PairSet,
  entityId,
  field,
  fieldId,
  firstYielding,
  placeOnGrid,
  relId,
  relationship,
  type DetectedSchema,
} from './common';

export interface PythonClass {
  name: string;
  bases: string[];
  body: string[];
}

const indentOf = (line: string) => /^\s*/.exec(line)![0].length;

/** Every `class Name(bases):` line of the file, nested ones included, with its indented body. */
export function parsePythonClasses(text: string): PythonClass[] {
  const lines = text.split('\n');
  const out: PythonClass[] = [];
  lines.forEach((line, i) => {
    const m = /^(\s*)class\s+([A-Za-z_]\w*)\s*\(([^)]*)\)\s*:/.exec(line);
    if (!m) return;
    const bases = m[3]
      .split(',')
      .map((b) => b.split('=')[0].trim())
      .filter(Boolean);
    const body: string[] = [];
    for (let j = i + 1; j < lines.length; j++) {
      if (lines[j].trim() !== '' && indentOf(lines[j]) <= m[1].length) break;
      body.push(lines[j]);
    }
    out.push({ name: m[2], bases, body });
  });
  return out;
}

const lastPart = (s: string) => s.slice(s.lastIndexOf('.') + 1);
const cutHash = (line: string) => {
  const at = line.indexOf('#');
  return (at >= 0 ? line.slice(0, at) : line).trim();
};
const typeTable = (rows: [FieldType, string][]) => {
  const t = new Map<string, FieldType>();
  for (const [type, names] of rows) names.split(' ').forEach((n) => t.set(n, type));
  return t;
};

// ---- SQLAlchemy and SQLModel ----

const sqlaLog = createLogger('onboarding.schemaSqlAlchemy');

export const SQLALCHEMY_MODEL_PATHS: readonly string[] = [
  'models.py',
  'app/models.py',
  'src/models.py',
  'src/app/models.py',
  'app/db/models.py',
  'db/models.py',
  'src/db/models.py',
  'models/__init__.py',
  'app/models/__init__.py',
  'app/schemas.py',
  'src/schemas.py',
];
export const SQLALCHEMY_BASES: readonly string[] = ['Base', 'db.Model', 'SQLModel', 'DeclarativeBase'];
export const PYTHON_SCALAR_TYPES: readonly string[] = [
  'str',
  'int',
  'float',
  'bool',
  'bytes',
  'datetime',
  'date',
  'time',
  'UUID',
  'Decimal',
  'dict',
  'list',
  'Any',
];

const SQLA_TYPES = typeTable([
  ['string', 'String str VARCHAR Unicode CHAR'],
  ['text', 'Text TEXT LONGTEXT'],
  ['int', 'Integer int INTEGER BigInteger SmallInteger INT BIGINT'],
  ['float', 'Float float Numeric Decimal DECIMAL REAL'],
  ['boolean', 'Boolean bool BOOLEAN'],
  ['datetime', 'DateTime datetime TIMESTAMP Date date Time time'],
  ['json', 'JSON JSONB dict'],
  ['uuid', 'UUID Uuid'],
]);

interface SqlaColumn {
  name: string;
  type: string;
  primary: boolean;
  unique: boolean;
  nullable: boolean;
  fkTable: string | null;
}

interface SqlaModel {
  name: string;
  table: string;
  columns: SqlaColumn[];
  relations: { target: string; list: boolean }[];
}

const flag = (text: string, key: string, value: 'True' | 'False') =>
  new RegExp(`(?<!\\w)${key}\\s*=\\s*${value}\\b`).test(text);

function readSqlaModel(c: PythonClass): SqlaModel {
  const tableLine = c.body.map((l) => /__tablename__\s*=\s*(['"])(.*?)\1/.exec(l)).find(Boolean);
  const model: SqlaModel = {
    name: c.name,
    table: tableLine ? tableLine[2] : c.name.toLowerCase(),
    columns: [],
    relations: [],
  };
  for (const raw of c.body) {
    const line = cutHash(raw);
    if (!line || line.startsWith('__')) continue;
    const assign = /^([A-Za-z_]\w*)\s*=\s*(?:[A-Za-z_][\w.]*\.)?(Column|mapped_column|relationship)\s*\(/.exec(line);
    if (assign) {
      const args = line.slice(line.indexOf('(') + 1);
      if (assign[2] === 'relationship') {
        const target = /^\s*['"]?([A-Za-z_]\w*)/.exec(args);
        if (target) model.relations.push({ target: target[1], list: !flag(line, 'uselist', 'False') });
        continue;
      }
      const type = /^\s*([A-Za-z_][\w.]*)/.exec(args);
      const fk = /ForeignKey\(\s*(['"])(.*?)\1/.exec(line);
      model.columns.push({
        name: assign[1],
        type: type ? lastPart(type[1]) : 'String',
        primary: flag(line, 'primary_key', 'True'),
        unique: flag(line, 'unique', 'True'),
        nullable: !flag(line, 'nullable', 'False'),
        fkTable: fk ? fk[2].split('.')[0] : null,
      });
      continue;
    }
    const ann = /^([A-Za-z_]\w*)\s*:\s*([^=]+?)\s*(?:=\s*(.*))?$/.exec(line);
    if (!ann) continue;
    const type = ann[2];
    const nullable = /^Optional\[/.test(type) || /\|\s*None\b/.test(type) || /^None\s*\|/.test(type);
    const list = /^(?:List|list)\[/.test(type);
    const inner = type
      .replace(/^Optional\[/, '')
      .replace(/^List\[/, '')
      .replace(/^list\[/, '')
      .replace(/\]$/, '')
      .replace(/\|\s*None$/, '')
      .trim();
    const dflt = ann[3] ?? '';
    if (PYTHON_SCALAR_TYPES.includes(inner)) {
      model.columns.push({
        name: ann[1],
        type: inner,
        primary: flag(dflt, 'primary_key', 'True'),
        unique: flag(dflt, 'unique', 'True'),
        nullable,
        fkTable: null,
      });
    } else model.relations.push({ target: inner, list });
  }
  return model;
}

const isSqlaModel = (c: PythonClass) =>
  c.bases.some((b) => SQLALCHEMY_BASES.includes(b) || SQLALCHEMY_BASES.includes(lastPart(b)));

export function parseSqlAlchemyModels(text: string): DetectedSchema {
  const models = parsePythonClasses(text)
    .filter(isSqlaModel)
    .map((c) => ({ c, m: readSqlaModel(c) }))
    // The declarative base itself declares the mapping, not a table.
    .filter(
      ({ c, m }) => !(m.columns.length === 0 && c.bases.length === 1 && lastPart(c.bases[0]) === 'DeclarativeBase'),
    )
    .map(({ m }) => m);
  const entities: SchemaEntity[] = models.map((m) => ({
    id: entityId('sqla', m.name),
    name: m.name,
    fields: m.columns
      .filter((c) => c.fkTable === null)
      .map((c) =>
        field(fieldId('sqla', m.name, c.name), c.name, SQLA_TYPES.get(c.type) ?? 'string', {
          nullable: c.nullable,
          primary: c.primary,
          unique: c.unique,
        }),
      ),
    position: { x: 0, y: 0 },
  }));
  placeOnGrid(entities);
  const byName = new Map<string, SchemaEntity>();
  const byTable = new Map<string, SqlaModel>();
  models.forEach((m, i) => {
    if (!byName.has(m.name)) byName.set(m.name, entities[i]);
    if (!byTable.has(m.table)) byTable.set(m.table, m);
  });
  const pairs = new PairSet();
  const relationships: SchemaRelationship[] = [];
  for (const m of models) {
    for (const c of m.columns) {
      const ref = c.fkTable !== null ? byTable.get(c.fkTable) : undefined;
      if (!ref || !pairs.claim(m.name, ref.name)) continue;
      relationships.push(
        relationship(relId('sqla', m.name, ref.name), byName.get(ref.name)!.id, byName.get(m.name)!.id, 'one_to_many'),
      );
    }
  }
  for (const m of models) {
    for (const r of m.relations) {
      const to = byName.get(r.target);
      if (!to || !pairs.claim(m.name, r.target)) continue;
      relationships.push(
        relationship(
          relId('sqla', m.name, r.target),
          byName.get(m.name)!.id,
          to.id,
          r.list ? 'one_to_many' : 'one_to_one',
        ),
      );
    }
  }
  return { entities, relationships };
}

export const importSqlAlchemySchema = (root: string): Promise<DetectedSchema | null> =>
  firstYielding(root, SQLALCHEMY_MODEL_PATHS, parseSqlAlchemyModels, (rel, e) =>
    sqlaLog.warn(`sqlalchemy parser threw on ${rel}`, e),
  );

// ---- Django ----

const djangoLog = createLogger('onboarding.schemaDjango');

export const DJANGO_SKIP_DIRS: ReadonlySet<string> = new Set([
  'venv',
  '.venv',
  'env',
  '.env',
  'node_modules',
  '.git',
  '__pycache__',
  '.tox',
  '.pytest_cache',
  '.mypy_cache',
  '.idea',
  '.vscode',
  'static',
  'staticfiles',
  'media',
  'dist',
  'build',
  'docs',
  'tests',
  'migrations',
]);
export const DJANGO_MAX_APPS = 100;

const DJANGO_TYPES = typeTable([
  ['string', 'CharField SlugField EmailField URLField GenericIPAddressField IPAddressField FilePathField'],
  ['text', 'TextField'],
  [
    'int',
    'IntegerField BigIntegerField SmallIntegerField PositiveIntegerField PositiveSmallIntegerField PositiveBigIntegerField AutoField BigAutoField SmallAutoField',
  ],
  ['float', 'FloatField DecimalField'],
  ['boolean', 'BooleanField NullBooleanField'],
  ['datetime', 'DateTimeField DateField TimeField DurationField'],
  ['json', 'JSONField'],
  ['uuid', 'UUIDField'],
]);

const DJANGO_RELATIONS: Record<string, RelationshipKind> = {
  ForeignKey: 'one_to_many',
  OneToOneField: 'one_to_one',
  ManyToManyField: 'many_to_many',
};

interface DjangoModel {
  entity: SchemaEntity;
  relations: { target: string; kind: RelationshipKind }[];
}

export function parseDjangoModels(text: string): DjangoModel[] {
  const models: DjangoModel[] = [];
  for (const c of parsePythonClasses(text)) {
    if (!c.bases.some((b) => b === 'models.Model' || b === 'Model' || b.endsWith('.Model'))) continue;
    const fields: SchemaField[] = [];
    const relations: DjangoModel['relations'] = [];
    for (const raw of c.body) {
      const line = cutHash(raw);
      if (!line || line.startsWith('class ') || line.startsWith('def ') || line.startsWith('@')) continue;
      const m = /^([A-Za-z_]\w*)\s*=\s*(?:models\.)?([A-Za-z_]\w*)\s*\(/.exec(line);
      if (!m || !(m[2].endsWith('Field') || m[2] === 'ForeignKey')) continue;
      const kind = DJANGO_RELATIONS[m[2]];
      if (kind) {
        const args = line.slice(m[0].length);
        const t = /^\s*(?:(['"])([\w.]+)\1|([A-Za-z_][\w.]*))\s*[,)]/.exec(args);
        if (t) relations.push({ target: t[2] ?? t[3], kind });
        continue;
      }
      fields.push(
        field(fieldId('django', c.name, m[1]), m[1], DJANGO_TYPES.get(m[2]) ?? 'string', {
          nullable: flag(line, 'null', 'True'),
          primary: flag(line, 'primary_key', 'True'),
          unique: flag(line, 'unique', 'True'),
        }),
      );
    }
    if (!fields.some((f) => f.primary)) {
      fields.unshift(
        field(`django_field_${c.name}_id_${nanoid(4)}`, 'id', 'int', { nullable: false, primary: true, unique: true }),
      );
    }
    models.push({
      entity: { id: entityId('django', c.name), name: c.name, fields, position: { x: 0, y: 0 } },
      relations,
    });
  }
  return models;
}

const listOrNull = (path: string) =>
  hostCommands.readDir(path).then(
    (e) => e,
    () => null,
  );

export async function importDjangoSchema(root: string): Promise<DetectedSchema | null> {
  if (!(await existsUnscoped(under(root, 'manage.py')))) return null;
  let entries: DirEntry[];
  try {
    entries = await hostCommands.readDir(root);
  } catch (e) {
    djangoLog.warn('readDir on workspace root failed', e);
    return null;
  }
  const apps = entries
    .filter((e) => e.is_dir && !DJANGO_SKIP_DIRS.has(e.name) && !e.name.startsWith('.'))
    .slice(0, DJANGO_MAX_APPS);
  const files: { rel: string; text: string }[] = [];
  let found = false;
  for (const app of apps) {
    for (const rel of [`${app.name}/models.py`, `${app.name}/models/__init__.py`]) {
      const path = under(root, rel);
      if (!(await existsUnscoped(path))) continue;
      found = true;
      const text = await readOrNull(path);
      if (text !== null) files.push({ rel, text });
      break;
    }
  }
  if (!found) return null;
  const models: DjangoModel[] = [];
  for (const f of files) {
    try {
      models.push(...parseDjangoModels(f.text));
    } catch (e) {
      djangoLog.warn(`django parser threw on ${f.rel}`, e);
    }
  }
  const entities = placeOnGrid(models.map((m) => m.entity));
  const byName = new Map(entities.map((e) => [e.name, e]));
  const pairs = new PairSet();
  const relationships: SchemaRelationship[] = [];
  for (const m of models) {
    for (const r of m.relations) {
      if (r.target === 'self') continue;
      const targetName = lastPart(r.target);
      const to = byName.get(targetName);
      const holder = byName.get(m.entity.name);
      if (!to || !holder || !pairs.claim(m.entity.name, targetName)) continue;
      relationships.push(relationship(relId('django', m.entity.name, targetName), to.id, holder.id, r.kind));
    }
  }
  return { entities, relationships };
}

// ---- Pydantic (service folders, often stored in MongoDB) ----

const pydanticLog = createLogger('onboarding.schemaPydanticMongo');

export const PYDANTIC_ROOTS: readonly string[] = ['services', 'apps', 'packages'];
export const PYDANTIC_SUBDIRS: readonly string[] = ['app/schemas', 'app/models'];
export const PYDANTIC_MAX_FILES = 80;
export const PYDANTIC_NAME_SUFFIXES: readonly string[] = [
  'Request',
  'Response',
  'Summary',
  'Detail',
  'List',
  'Item',
  'Result',
  'Create',
  'Update',
  'Delete',
  'Get',
  'Set',
  'Patch',
  'In',
  'Out',
  'Dto',
  'Model',
  'Schema',
];

const NOT_FIELDS = ['def ', 'async def ', '@', '"""', "'''", 'model_config', 'Config', 'class '];

function pydanticType(type: string): FieldType {
  const t = lastPart(type);
  if (/^(?:List|list|Dict|dict|Json|Any|Mapping|Sequence)\b/.test(t)) return 'json';
  if (['str', 'EmailStr', 'HttpUrl', 'AnyUrl', 'SecretStr'].includes(t)) return 'string';
  if (t === 'int') return 'int';
  if (t === 'float' || t === 'Decimal') return 'float';
  if (t === 'bool') return 'boolean';
  if (t === 'datetime' || t === 'date' || t === 'time') return 'datetime';
  if (t === 'UUID') return 'uuid';
  return 'string';
}

export function parsePydanticModels(text: string): SchemaEntity[] {
  const lines = text.split('\n');
  const out: SchemaEntity[] = [];
  for (let i = 0; i < lines.length; i++) {
    const m = /^(\s*)class\s+([A-Z]\w*)\s*\(([^)]*)\)\s*:/.exec(lines[i]);
    if (!m || !m[3].split(',').some((b) => b.trim() === 'BaseModel' || b.trim().endsWith('.BaseModel'))) continue;
    const fields: SchemaField[] = [];
    let j = i + 1;
    for (; j < lines.length; j++) {
      const trimmed = lines[j].trim();
      if (trimmed === '' || trimmed.startsWith('#')) continue;
      if (indentOf(lines[j]) <= m[1].length) break;
      if (NOT_FIELDS.some((p) => trimmed.startsWith(p))) continue;
      const f = /^([a-z_]\w*)\s*:\s*([^=]+?)\s*(?:=.*)?$/.exec(trimmed);
      if (!f) continue;
      let type = cutHash(f[2]);
      const optional = /^Optional\[(.*)\]$/.exec(type);
      if (optional) type = optional[1];
      fields.push({
        id: nanoid(),
        name: f[1],
        type: pydanticType(type),
        nullable: !!optional,
        primary: f[1] === 'id' || f[1] === '_id',
        unique: false,
      });
    }
    if (fields.length) out.push({ id: nanoid(), name: m[2], fields, position: { x: 0, y: 0 } });
    i = j - 1;
  }
  return out;
}

function stripSuffixes(name: string): string {
  let s = name;
  for (let changed = true; changed;) {
    changed = false;
    for (const suffix of PYDANTIC_NAME_SUFFIXES) {
      if (s.length > suffix.length && s.endsWith(suffix)) {
        s = s.slice(0, -suffix.length);
        changed = true;
      }
    }
  }
  return s;
}

export async function importPydanticSchema(root: string): Promise<DetectedSchema | null> {
  const files: string[] = [];
  for (const top of PYDANTIC_ROOTS) {
    const services = await listOrNull(under(root, top));
    for (const svc of services ?? []) {
      if (!svc.is_dir || svc.name.startsWith('.')) continue;
      for (const sub of PYDANTIC_SUBDIRS) {
        for (const e of (await listOrNull(`${svc.path}/${sub}`)) ?? []) {
          if (!e.is_dir && e.name.endsWith('.py') && e.name !== '__init__.py' && !e.name.startsWith('test_'))
            files.push(e.path);
        }
      }
    }
  }
  if (!files.length) return null;
  const attempted = files.slice(0, PYDANTIC_MAX_FILES);
  const entities: SchemaEntity[] = [];
  const names = new Set<string>();
  for (const path of attempted) {
    const text = await readOrNull(path);
    if (text === null) continue;
    for (const e of parsePydanticModels(text)) {
      if (names.has(e.name)) continue;
      names.add(e.name);
      entities.push(e);
    }
  }
  if (!entities.length) return null;
  placeOnGrid(entities, 280, 180);

  const index = new Map<string, SchemaEntity[]>();
  const put = (key: string, e: SchemaEntity) => {
    if (!index.has(key)) index.set(key, []);
    if (!index.get(key)!.includes(e)) index.get(key)!.push(e);
  };
  for (const e of entities) {
    put(e.name.toLowerCase(), e);
    const stem = stripSuffixes(e.name);
    if (stem && stem !== e.name) put(stem.toLowerCase(), e);
  }
  const pairs = new PairSet('::');
  const relationships: SchemaRelationship[] = [];
  for (const e of entities) {
    for (const f of e.fields) {
      const stem = /^(.+?)(?:_id|Id)$/.exec(f.name)?.[1];
      if (!stem) continue;
      const candidates = (index.get(stem.toLowerCase()) ?? []).filter((c) => c !== e);
      if (!candidates.length) continue;
      const chosen = [...candidates].sort(
        (a, b) => a.name.length - b.name.length || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
      )[0];
      if (!pairs.claim(e.id, chosen.id)) continue;
      relationships.push(relationship(nanoid(), e.id, chosen.id, 'one_to_many', f.name));
    }
  }
  pydanticLog.info(
    `Pydantic/Mongo detector found ${entities.length} entities, ${relationships.length} relationships across ${attempted.length} files`,
  );
  return { entities, relationships };
}
