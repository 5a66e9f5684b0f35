// The architecture document: its records, its normal form and its exact file text.

export type FieldType = 'string' | 'text' | 'int' | 'float' | 'boolean' | 'datetime' | 'json' | 'uuid';
export type RelationshipKind = 'one_to_one' | 'one_to_many' | 'many_to_many';
export type ArchitectTab = 'stack' | 'schema' | 'notes';

export const FIELD_TYPES: readonly FieldType[] = [
  'string',
  'text',
  'int',
  'float',
  'boolean',
  'datetime',
  'json',
  'uuid',
];
export const RELATIONSHIP_KINDS: readonly RelationshipKind[] = ['one_to_one', 'one_to_many', 'many_to_many'];

export interface Position {
  x: number;
  y: number;
}

export interface StackNode {
  id: string;
  tileId: string;
  position: Position;
}

export interface StackEdge {
  id: string;
  source: string;
  target: string;
}

export interface SchemaField {
  id: string;
  name: string;
  type: FieldType;
  nullable: boolean;
  primary: boolean;
  unique: boolean;
}

export interface SchemaEntity {
  id: string;
  name: string;
  fields: SchemaField[];
  position: Position;
}

export interface SchemaRelationship {
  id: string;
  source: string;
  target: string;
  kind: RelationshipKind;
  label?: string;
}

export interface ArchitectDoc {
  version: 1;
  stack: StackNode[];
  stackEdges: StackEdge[];
  schema: SchemaEntity[];
  schemaEdges: SchemaRelationship[];
  notes: string;
  updatedAt: number;
}

export const ARCHITECT_PATH = '.velmar/architect.json';

export const EMPTY_ARCHITECT_DOC: ArchitectDoc = Object.freeze({
  version: 1,
  stack: Object.freeze([]) as unknown as StackNode[],
  stackEdges: Object.freeze([]) as unknown as StackEdge[],
  schema: Object.freeze([]) as unknown as SchemaEntity[],
  schemaEdges: Object.freeze([]) as unknown as SchemaRelationship[],
  notes: '',
  updatedAt: 0,
}) as ArchitectDoc;

export function architectFilePath(root: string): string {
  return `${root.replace(/\/+$/, '')}/${ARCHITECT_PATH}`;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function normalizeArchitectDoc(value: unknown): ArchitectDoc {
  const v = isRecord(value) ? value : {};
  const list = <T>(x: unknown): T[] => (Array.isArray(x) ? (x as T[]) : []);
  return {
    version: 1,
    stack: list(v.stack),
    stackEdges: list(v.stackEdges),
    schema: list(v.schema),
    schemaEdges: list(v.schemaEdges),
    notes: typeof v.notes === 'string' ? v.notes : '',
    updatedAt: typeof v.updatedAt === 'number' ? v.updatedAt : 0,
  };
}

/** The file's text: the seven keys in their order, two-space indentation, no final newline. */
export function serializeArchitectDoc(doc: ArchitectDoc, updatedAt: number): string {
  const ordered: ArchitectDoc = {
    version: 1,
    stack: doc.stack,
    stackEdges: doc.stackEdges,
    schema: doc.schema,
    schemaEdges: doc.schemaEdges,
    notes: doc.notes,
    updatedAt,
  };
  return JSON.stringify(ordered, null, 2);
}

// The file is hand-edited and its elements are taken unchecked, so each reader keeps only the
// elements that carry what it reads; the elements themselves stay in the document as read.

const isPosition = (p: unknown): p is Position =>
  isRecord(p) && typeof p.x === 'number' && Number.isFinite(p.x) && typeof p.y === 'number' && Number.isFinite(p.y);

export const isStackNode = (n: unknown): n is StackNode =>
  isRecord(n) && typeof n.id === 'string' && typeof n.tileId === 'string' && isPosition(n.position);

export const isStackEdge = (e: unknown): e is StackEdge =>
  isRecord(e) && typeof e.id === 'string' && typeof e.source === 'string' && typeof e.target === 'string';

export const isSchemaField = (f: unknown): f is SchemaField =>
  isRecord(f) &&
  typeof f.id === 'string' &&
  typeof f.name === 'string' &&
  (FIELD_TYPES as readonly unknown[]).includes(f.type);

export const isRelationship = (r: unknown): r is SchemaRelationship =>
  isRecord(r) &&
  typeof r.id === 'string' &&
  typeof r.source === 'string' &&
  typeof r.target === 'string' &&
  (RELATIONSHIP_KINDS as readonly unknown[]).includes(r.kind);

/** An entity reduced to what it holds in readable form: a malformed field list counts as empty. */
export function readEntity(e: unknown): SchemaEntity | null {
  if (!isRecord(e) || typeof e.id !== 'string' || typeof e.name !== 'string') return null;
  const fields = Array.isArray(e.fields) ? e.fields.filter(isSchemaField) : [];
  const position = isPosition(e.position) ? e.position : { x: 0, y: 0 };
  if (fields.length === (e.fields as unknown[] | undefined)?.length && position === e.position)
    return e as unknown as SchemaEntity;
  return { ...(e as unknown as SchemaEntity), fields, position };
}

export const readEntities = (schema: unknown[]): SchemaEntity[] =>
  schema.map(readEntity).filter((e): e is SchemaEntity => e !== null);

export const readRelationships = (edges: unknown[]): SchemaRelationship[] => edges.filter(isRelationship);

/** The element's `id`, or undefined for anything that is not a record with a string id. */
export const elementId = (e: unknown): string | undefined =>
  isRecord(e) && typeof e.id === 'string' ? e.id : undefined;
