// The Markdown section that tells the agents about the architecture document.
import {
  isStackNode,
  readEntities,
  readRelationships,
  type ArchitectDoc,
  type RelationshipKind,
  type SchemaField,
} from './architectDoc';
import { loadArchitect } from './architectFile';
import { findTile } from './tileCatalog';

const plural = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'} ago`;

export function documentAge(updatedAt: number, now: number): string {
  const ms = now - updatedAt;
  if (ms < 60_000) return 'just now';
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 60) return plural(minutes, 'minute');
  const hours = Math.floor(ms / 3_600_000);
  if (hours < 24) return plural(hours, 'hour');
  return plural(Math.floor(ms / 86_400_000), 'day');
}

export const KIND_SHORT: Readonly<Record<RelationshipKind, string>> = {
  one_to_one: '1:1',
  one_to_many: '1:N',
  many_to_many: 'M:N',
};

const annotation = (f: SchemaField) =>
  [f.type, f.primary && 'pk', f.unique && !f.primary && 'unique', f.nullable && 'nullable'].filter(Boolean).join(', ');

export function renderArchitectSection(doc: ArchitectDoc, now: number = Date.now()): string {
  const notes = doc.notes.trim();
  if (!notes && doc.stack.length === 0 && doc.schema.length === 0) return '';
  const parts = ['### Architecture (from .velmar/architect.json)'];
  if (doc.updatedAt > 0) parts.push(`_Updated ${documentAge(doc.updatedAt, now)}._`);
  if (notes) parts.push('**Notes:**', notes);
  const nodes = doc.stack.filter(isStackNode);
  if (nodes.length > 0) {
    parts.push(`**Stack:** ${nodes.map((n) => findTile(n.tileId)?.name ?? `?${n.tileId}`).join(' · ')}`);
    if (nodes.length <= 12) {
      const lines = nodes.flatMap((n) => {
        const tile = findTile(n.tileId);
        return tile ? [`- ${tile.name}: ${tile.description}`] : [];
      });
      if (lines.length > 0) parts.push(lines.join('\n'));
    }
  }
  const entities = readEntities(doc.schema);
  if (entities.length > 0) {
    const rels = readRelationships(doc.schemaEdges);
    parts.push('**Schema:**');
    for (const e of entities) {
      const lines = [`- **${e.name}**`];
      for (const f of e.fields) lines.push(`  - \`${f.name}\` (${annotation(f)})`);
      for (const r of rels) {
        if (r.source !== e.id) continue;
        const label = typeof r.label === 'string' && r.label ? ` (${r.label})` : '';
        lines.push(`  - rel: ${KIND_SHORT[r.kind]} → \`${r.target}\`${label}`);
      }
      parts.push(lines.join('\n'));
    }
  }
  return parts.join('\n\n');
}

export async function loadArchitectSection(): Promise<string> {
  return renderArchitectSection(await loadArchitect());
}
