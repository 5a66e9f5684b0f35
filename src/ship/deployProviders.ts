import { SHIP_HOSTS, type ShipHosts } from './shipSettings';

export type DeployProviderId = 'vercel' | 'netlify' | 'render' | 'railway' | 'cloudflare';

export interface DeployProvider {
  id: DeployProviderId;
  name: string;
  badge: string;
  /** Whether the import page takes the repository's address, so the user need not pick it. */
  prefillsRepo: boolean;
  blurb: string;
  /** The import or new-project page for a repository's HTTPS address. */
  importUrl(httpsRepo: string, hosts?: ShipHosts): string;
}

const withQuery = (host: string, path: string, key: string, value: string) =>
  `https://${host}${path}?${key}=${encodeURIComponent(value)}`;

export const DEPLOY_PROVIDERS: readonly DeployProvider[] = [
  {
    id: 'vercel',
    name: 'Vercel',
    badge: '▲',
    prefillsRepo: true,
    blurb: 'Best for frontend & full-stack JS (Next, Vite, Astro, Remix). Generous free tier, fastest preview URLs.',
    importUrl: (repo, hosts = SHIP_HOSTS) => withQuery(hosts.vercel, '/new/import', 's', repo),
  },
  {
    id: 'netlify',
    name: 'Netlify',
    badge: 'N',
    prefillsRepo: true,
    blurb:
      'Best for static sites and Jamstack (Hugo, Jekyll, plain HTML, Eleventy). Generous free tier, great forms/identity add-ons.',
    importUrl: (repo, hosts = SHIP_HOSTS) => withQuery(hosts.netlify, '/start/deploy', 'repository', repo),
  },
  {
    id: 'render',
    name: 'Render',
    badge: 'R',
    prefillsRepo: true,
    blurb:
      'Best when you need a backend, database, or cron jobs alongside the app — everything in one dashboard, simple pricing.',
    importUrl: (repo, hosts = SHIP_HOSTS) => withQuery(hosts.render, '/deploy', 'repo', repo),
  },
  {
    id: 'railway',
    name: 'Railway',
    badge: '🚂',
    prefillsRepo: false,
    blurb:
      'Best for full-stack apps that need a real backend + DB. Cleanest dashboard of the bunch, "just works" with Dockerfiles.',
    importUrl: (_repo, hosts = SHIP_HOSTS) => `https://${hosts.railway}/new/github`,
  },
  {
    id: 'cloudflare',
    name: 'Cloudflare Pages',
    badge: 'CF',
    prefillsRepo: false,
    blurb:
      'Best for edge / global CDN at the lowest cost. Pairs naturally with Workers if you need serverless functions at the edge.',
    // The dashboard resolves ":account" itself, so the value goes in as it stands.
    importUrl: (_repo, hosts = SHIP_HOSTS) => `https://${hosts.cloudflare}/?to=/:account/pages/new/provider/github`,
  },
];

/** Whatever the detected framework: the one with the broadest one-click import. */
export const RECOMMENDED_PROVIDER: DeployProviderId = 'vercel';

/** The provider with `id`, or the first one for an id that names none. */
export function providerById(id: string | null | undefined): DeployProvider {
  return DEPLOY_PROVIDERS.find((p) => p.id === id) ?? DEPLOY_PROVIDERS[0];
}
