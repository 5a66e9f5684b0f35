// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { categoryColor, detectingPackages, findTile, TILE_CATALOG, TILE_CATEGORIES } from './tileCatalog';

const inCategory = (id: string) => TILE_CATALOG.filter((t) => t.category === id).map((t) => t.id);

describe('TILE_CATALOG', () => {
  it('holds each category in palette order with its tiles', () => {
    expect(TILE_CATEGORIES.map((c) => c.id)).toEqual([
      'framework',
      'database',
      'orm',
      'auth',
      'payments',
      'ai',
      'hosting',
      'email',
      'storage',
      'analytics',
      'observability',
    ]);
    expect(inCategory('framework')).toEqual([
      'nextjs',
      'vite-react',
      'expo',
      'sveltekit',
      'astro',
      'remix',
      'neutralino',
      'fastapi',
      'hono',
    ]);
    expect(inCategory('auth')).toEqual(['clerk', 'auth0', 'nextauth', 'supabase-auth', 'workos']);
    expect(TILE_CATALOG).toHaveLength(54);
  });

  it('has unique lower-case ids in known categories, and docs links on every tile but self-hosted', () => {
    expect(new Set(TILE_CATALOG.map((t) => t.id)).size).toBe(TILE_CATALOG.length);
    for (const tile of TILE_CATALOG) {
      expect(tile.id).toMatch(/^[a-z0-9]+(-[a-z0-9]+)*$/);
      expect(TILE_CATEGORIES.some((c) => c.id === tile.category)).toBe(true);
      if (tile.id === 'self-hosted') expect(tile.docs).toBeUndefined();
      else expect(tile.docs).toMatch(/^https:\/\/[^\s]+$/);
    }
  });

  it.each([
    ['nextjs', 'Next.js', 'React meta-framework with file-based routing, SSR, RSC.', ['next', 'react', 'react-dom']],
    ['hono', 'Hono', 'Edge-first web framework — runs on every JS runtime.', ['hono']],
    ['fastapi', 'FastAPI', 'Python async web framework with auto OpenAPI.', undefined],
    [
      'stripe',
      'Stripe',
      'Industry-standard payments. Checkout, subscriptions, invoices.',
      ['stripe', '@stripe/stripe-js'],
    ],
    ['aws', 'AWS', 'Full hyperscaler — EC2, Lambda, RDS, S3, the works.', undefined],
    ['sentry', 'Sentry', 'Error tracking + performance + session replay.', ['@sentry/react']],
  ])('finds %s with its name, description and packages', (id, name, description, packages) => {
    expect(findTile(id)).toMatchObject({ id, name, description });
    expect(findTile(id)?.packages).toEqual(packages);
  });

  it('detects each tile only by packages that no other tile lists', () => {
    for (const tile of TILE_CATALOG)
      for (const other of TILE_CATALOG)
        if (other !== tile)
          for (const p of detectingPackages(tile))
            expect(other.packages ?? [], `${p} of ${tile.id} in ${other.id}`).not.toContain(p);
    expect(detectingPackages(findTile('nextjs')!)).toEqual(['next']);
    expect(detectingPackages(findTile('stripe')!)).toEqual(['stripe', '@stripe/stripe-js']);
    expect(detectingPackages(findTile('postgres')!)).toEqual([]);
  });

  it('finds nothing for an id it lacks', () => {
    expect(findTile('no-such-tile')).toBeUndefined();
    expect(findTile('')).toBeUndefined();
  });
});

describe('categoryColor', () => {
  it.each([
    ['framework', 'rgb(20 115 230)'],
    ['email', 'rgb(245 166 35)'],
    ['analytics', 'rgb(122 130 144)'],
    ['observability', 'rgb(122 130 144)'],
    ['unknown', 'rgb(122 130 144)'],
  ])('of %s is %s', (id, color) => {
    expect(categoryColor(id)).toBe(color);
  });
});
