// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { savedAge } from './ArchitectView';
import { nextKind } from './SchemaCanvas';
import { tileMatches } from './StackCanvas';
import { TILE_CATALOG, TILE_CATEGORIES } from './tileCatalog';

describe('palette search', () => {
  it('"postgres" shows database, hosting and orm with their matches only', () => {
    const shown = TILE_CATEGORIES.map((c) => [
      c.id,
      TILE_CATALOG.filter((t) => t.category === c.id && tileMatches(t, 'postgres')).map((t) => t.name),
    ]).filter(([, names]) => names.length > 0);
    expect(shown).toEqual([
      ['database', ['Postgres', 'Supabase', 'Neon']],
      ['orm', ['Prisma']],
      ['hosting', ['Render']],
    ]);
  });

  it('matches everything on an empty query, and ids as well as names', () => {
    expect(TILE_CATALOG.every((t) => tileMatches(t, ''))).toBe(true);
    expect(TILE_CATALOG.filter((t) => tileMatches(t, 'vite-react')).map((t) => t.id)).toEqual(['vite-react']);
  });
});

describe('edge clicks', () => {
  it.each([
    ['one_to_one', 'one_to_many'],
    ['one_to_many', 'many_to_many'],
    ['many_to_many', 'one_to_one'],
    ['weird', 'one_to_one'],
    [undefined, 'one_to_one'],
  ])('turn %s into %s', (kind, next) => {
    expect(nextKind(kind)).toBe(next);
  });
});

describe('the save status age', () => {
  const now = 1_700_000_000_000;
  it.each([
    [4_999, 'just now'],
    [5_000, '5s ago'],
    [59_999, '59s ago'],
    [60_000, '1m ago'],
    [3_599_999, '59m ago'],
  ])('%i ms reads %s', (age, text) => {
    expect(savedAge(now - age, now)).toBe(text);
  });

  it('an hour or more shows the time of day', () => {
    expect(savedAge(now - 86_400_000, now)).toBe(new Date(now - 86_400_000).toLocaleTimeString());
  });
});
