// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { EMPTY_ARCHITECT_DOC, type ArchitectDoc, type SchemaField, type StackNode } from './architectDoc';
import { documentAge, renderArchitectSection } from './architectSection';

const NOW = 1_700_000_000_000;
const doc = (over: Partial<ArchitectDoc>): ArchitectDoc => ({ ...EMPTY_ARCHITECT_DOC, ...over });
const nodes = (n: number, tileId = 'postgres'): StackNode[] =>
  Array.from({ length: n }, (_, i) => ({ id: `sn_${i}`, tileId, position: { x: 0, y: 0 } }));
const field = (name: string, over: Partial<SchemaField>): SchemaField => ({
  id: `f_${name}`,
  name,
  type: 'string',
  nullable: false,
  primary: false,
  unique: false,
  ...over,
});

describe('renderArchitectSection', () => {
  it.each([
    ['nothing', doc({})],
    ['only blank notes', doc({ notes: ' \n\t ', updatedAt: NOW })],
  ])('renders no section for %s', (_, d) => {
    expect(renderArchitectSection(d, NOW)).toBe('');
  });

  it('renders notes, stack and schema in their layout', () => {
    const d = doc({
      notes: '  Offline first.  ',
      updatedAt: NOW - 3 * 3_600_000,
      stack: [...nodes(1), { id: 'x', tileId: 'gone', position: { x: 0, y: 0 } }, ...nodes(1, 'prisma')],
      schema: [
        {
          id: 'ent_u',
          name: 'User',
          position: { x: 0, y: 0 },
          fields: [
            field('id', { type: 'uuid', primary: true, unique: true }),
            field('email', { nullable: true, unique: true }),
          ],
        },
      ],
      schemaEdges: [
        { id: 'r1', source: 'ent_u', target: 'ent_p', kind: 'one_to_many', label: 'author' },
        { id: 'r2', source: 'ent_u', target: 'ent_q', kind: 'many_to_many' },
        { id: 'r3', source: 'ent_p', target: 'ent_u', kind: 'one_to_one' },
      ],
    });
    expect(renderArchitectSection(d, NOW)).toBe(
      [
        '### Architecture (from .velmar/architect.json)',
        '_Updated 3 hours ago._',
        '**Notes:**',
        'Offline first.',
        '**Stack:** Postgres · ?gone · Prisma',
        '- Postgres: Relational DB. Default choice for new apps.\n- Prisma: Type-safe ORM for Postgres/MySQL/SQLite.',
        '**Schema:**',
        '- **User**\n  - `id` (uuid, pk)\n  - `email` (string, unique, nullable)\n  - rel: 1:N → `ent_p` (author)\n  - rel: M:N → `ent_q`',
      ].join('\n\n'),
    );
  });

  it.each([
    [12, true],
    [13, false],
  ])('a stack of %i nodes lists descriptions: %s', (n, listed) => {
    const text = renderArchitectSection(doc({ stack: nodes(n) }), NOW);
    expect(text.includes('- Postgres: ')).toBe(listed);
    expect(text).toContain(`**Stack:** ${Array(n).fill('Postgres').join(' · ')}`);
  });

  it('leaves the description part out when no tile is known', () => {
    expect(renderArchitectSection(doc({ stack: nodes(2, 'nope') }), NOW)).toBe(
      '### Architecture (from .velmar/architect.json)\n\n**Stack:** ?nope · ?nope',
    );
  });

  it('skips elements that lack what it reads, and never throws', () => {
    const junk = [
      null,
      3,
      'x',
      {},
      { id: 'e', name: 'E', fields: [null, { id: 'f', name: 'ok', type: 'int' }] },
    ] as never[];
    expect(() => renderArchitectSection(doc({ stack: junk, schema: junk, schemaEdges: junk }), NOW)).not.toThrow();
    expect(renderArchitectSection(doc({ schema: junk, schemaEdges: junk }), NOW)).toContain('- **E**\n  - `ok` (int)');
  });
});

describe('documentAge', () => {
  it.each([
    [59_999, 'just now'],
    [60_000, '1 minute ago'],
    [59 * 60_000 + 59_999, '59 minutes ago'],
    [3_600_000, '1 hour ago'],
    [23 * 3_600_000, '23 hours ago'],
    [86_400_000, '1 day ago'],
    [3 * 86_400_000 + 5, '3 days ago'],
  ])('reads an age of %i ms as "%s"', (age, text) => {
    expect(documentAge(NOW - age, NOW)).toBe(text);
  });
});
