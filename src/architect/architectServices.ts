// What the Architect needs of features that land separately: each registers itself here.
import type { SchemaEntity, SchemaRelationship } from './architectDoc';

export interface DetectedSchemaResult {
  source: string;
  schema: { entities: SchemaEntity[]; relationships: SchemaRelationship[] };
}

export type SeedResult =
  { kind: 'applied'; addedEntityCount: number; addedRelationshipCount: number } | { kind: 'skipped'; reason: string };

export interface ChatCard {
  kind: 'status' | 'patch';
  data: unknown;
}

export const architectServices: {
  detectWorkspaceSchema?: (root: string) => Promise<DetectedSchemaResult | null | undefined>;
  seedArchitectSchema?: (
    schema: DetectedSchemaResult['schema'],
    source: string,
    opts: { force: boolean },
  ) => Promise<SeedResult>;
  /** The chat's `appendCard` and current conversation: where generated patches are reviewed. */
  chat?: { appendCard(card: ChatCard): void; conversationId(): string };
} = {};
