// Small document builders for the schema tests.
import {
  EMPTY_ARCHITECT_DOC,
  type ArchitectDoc,
  type FieldType,
  type RelationshipKind,
  type SchemaEntity,
  type SchemaField,
} from './architectDoc';

export function field(
  name: string,
  type: FieldType,
  flags: Partial<Pick<SchemaField, 'nullable' | 'primary' | 'unique'>> = {},
): SchemaField {
  return { id: `f_${name}_${type}`, name, type, nullable: false, primary: false, unique: false, ...flags };
}

export const pk = (type: FieldType = 'uuid', name = 'id') => field(name, type, { primary: true, unique: true });

export function entity(name: string, fields: SchemaField[] = [pk()], id = `e_${name}`): SchemaEntity {
  return { id, name, fields, position: { x: 0, y: 0 } };
}

export function rel(
  source: SchemaEntity | string,
  target: SchemaEntity | string,
  kind: RelationshipKind = 'one_to_many',
  id?: string,
) {
  const s = typeof source === 'string' ? source : source.id;
  const t = typeof target === 'string' ? target : target.id;
  return { id: id ?? `r_${s}_${t}_${kind}`, source: s, target: t, kind };
}

export function schemaDoc(entities: SchemaEntity[], edges: ReturnType<typeof rel>[] = [], notes = ''): ArchitectDoc {
  return { ...EMPTY_ARCHITECT_DOC, schema: entities, schemaEdges: edges, notes };
}
