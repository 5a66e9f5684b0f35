// Test helper: a detected schema without the run's random identifiers and positions.
import type { SchemaRelationship } from '../../architect/architectDoc';
import type { DetectedSchema } from './common';

/** Entities and relationships by name, without the run's random identifiers and positions. */
export function shape(s: DetectedSchema) {
  const name = new Map(s.entities.map((e) => [e.id, e.name]));
  return {
    entities: s.entities.map((e) => ({
      name: e.name,
      fields: e.fields.map(({ name, type, nullable, primary, unique }) => ({ name, type, nullable, primary, unique })),
    })),
    relationships: s.relationships.map((r: SchemaRelationship) => ({
      source: name.get(r.source),
      target: name.get(r.target),
      kind: r.kind,
    })),
  };
}
