// The fixed catalogue of stack tiles offered by the stack canvas.

export interface TileCategory {
  id: string;
  label: string;
  colorVar: string;
}

export interface StackTile {
  id: string;
  name: string;
  category: string;
  description: string;
  packages?: string[];
  /**
   * The packages that tell this tile apart from the others, when not every one of `packages` does:
   * `react` is in a Next.js project and in every other React project alike.
   */
  detectedBy?: string[];
  docs?: string;
}

const GREY = 'rgb(122 130 144)';

export const TILE_CATEGORIES: readonly TileCategory[] = [
  { id: 'framework', label: 'Framework', colorVar: 'rgb(20 115 230)' },
  { id: 'database', label: 'Database', colorVar: 'rgb(212 163 115)' },
  { id: 'orm', label: 'ORM / Data', colorVar: 'rgb(184 131 92)' },
  { id: 'auth', label: 'Auth', colorVar: 'rgb(231 76 60)' },
  { id: 'payments', label: 'Payments', colorVar: 'rgb(39 174 96)' },
  { id: 'ai', label: 'AI', colorVar: 'rgb(16 163 127)' },
  { id: 'hosting', label: 'Hosting', colorVar: 'rgb(122 162 247)' },
  { id: 'email', label: 'Email', colorVar: 'rgb(245 166 35)' },
  { id: 'storage', label: 'Storage', colorVar: 'rgb(140 140 140)' },
  { id: 'analytics', label: 'Analytics', colorVar: GREY },
  { id: 'observability', label: 'Observability', colorVar: GREY },
];

const t = (
  category: string,
  id: string,
  name: string,
  description: string,
  packages: string[] | null,
  docs?: string,
  detectedBy?: string[],
): StackTile => ({
  id,
  name,
  category,
  description,
  ...(packages ? { packages } : {}),
  ...(detectedBy ? { detectedBy } : {}),
  ...(docs ? { docs } : {}),
});

export const TILE_CATALOG: readonly StackTile[] = [
  t(
    'framework',
    'nextjs',
    'Next.js',
    'React meta-framework with file-based routing, SSR, RSC.',
    ['next', 'react', 'react-dom'],
    'https://nextjs.org/docs',
    ['next'],
  ),
  t(
    'framework',
    'vite-react',
    'Vite + React',
    'Fast dev server + bundler for SPAs.',
    ['react', 'react-dom', 'vite'],
    'https://vite.dev/guide/',
    ['@vitejs/plugin-react', '@vitejs/plugin-react-swc'],
  ),
  t(
    'framework',
    'expo',
    'Expo',
    'React Native + web with managed workflow.',
    ['expo', 'react-native'],
    'https://docs.expo.dev/',
    ['expo'],
  ),
  t(
    'framework',
    'sveltekit',
    'SvelteKit',
    'Svelte meta-framework with file routing and SSR.',
    ['@sveltejs/kit', 'svelte'],
    'https://svelte.dev/docs/kit',
    ['@sveltejs/kit'],
  ),
  t(
    'framework',
    'astro',
    'Astro',
    'Content-first framework with islands architecture.',
    ['astro'],
    'https://docs.astro.build/',
  ),
  t(
    'framework',
    'remix',
    'Remix',
    'React framework with full-stack data loading.',
    ['@remix-run/node', '@remix-run/react'],
    'https://remix.run/docs',
  ),
  t(
    'framework',
    'neutralino',
    'Neutralinojs',
    'Lightweight desktop apps with a web UI in the system web view.',
    ['@neutralinojs/lib'],
    'https://neutralino.js.org/docs/',
  ),
  t(
    'framework',
    'fastapi',
    'FastAPI',
    'Python async web framework with auto OpenAPI.',
    null,
    'https://fastapi.tiangolo.com/',
  ),
  t(
    'framework',
    'hono',
    'Hono',
    'Edge-first web framework — runs on every JS runtime.',
    ['hono'],
    'https://hono.dev/docs/',
  ),

  t(
    'database',
    'postgres',
    'Postgres',
    'Relational DB. Default choice for new apps.',
    null,
    'https://www.postgresql.org/docs/',
  ),
  t(
    'database',
    'sqlite',
    'SQLite',
    'File-based relational DB. Great for embedded + small apps.',
    null,
    'https://www.sqlite.org/docs.html',
  ),
  t(
    'database',
    'mongodb',
    'MongoDB',
    'Document store. Good for flexible schemas.',
    null,
    'https://www.mongodb.com/docs/',
  ),
  t('database', 'redis', 'Redis', 'In-memory KV store. Cache, queues, sessions.', null, 'https://redis.io/docs/'),
  t(
    'database',
    'supabase',
    'Supabase',
    'Hosted Postgres + auth + storage. Open-source Firebase.',
    ['@supabase/supabase-js'],
    'https://supabase.com/docs',
  ),
  t('database', 'neon', 'Neon', 'Serverless Postgres with branching.', null, 'https://neon.tech/docs'),
  t('database', 'planetscale', 'PlanetScale', 'Serverless MySQL with branching.', null, 'https://planetscale.com/docs'),
  t(
    'database',
    'firestore',
    'Firestore',
    'Firebase document DB with realtime sync.',
    ['firebase'],
    'https://firebase.google.com/docs/firestore',
  ),

  t(
    'orm',
    'prisma',
    'Prisma',
    'Type-safe ORM for Postgres/MySQL/SQLite.',
    ['prisma', '@prisma/client'],
    'https://www.prisma.io/docs',
  ),
  t(
    'orm',
    'drizzle',
    'Drizzle',
    'Lightweight SQL-first ORM. Edge-friendly.',
    ['drizzle-orm'],
    'https://orm.drizzle.team/docs/overview',
  ),
  t(
    'orm',
    'kysely',
    'Kysely',
    'Type-safe SQL query builder. No code-gen.',
    ['kysely'],
    'https://kysely.dev/docs/intro',
  ),
  t('orm', 'mongoose', 'Mongoose', 'MongoDB ODM with schema validation.', ['mongoose'], 'https://mongoosejs.com/docs/'),

  t(
    'auth',
    'clerk',
    'Clerk',
    'Hosted auth with React components. Easy first launch.',
    ['@clerk/nextjs'],
    'https://clerk.com/docs',
  ),
  t(
    'auth',
    'auth0',
    'Auth0',
    'Enterprise OIDC provider. SSO + SAML.',
    ['@auth0/nextjs-auth0'],
    'https://auth0.com/docs',
  ),
  t(
    'auth',
    'nextauth',
    'NextAuth',
    'Self-hosted auth library for Next.js (Auth.js).',
    ['next-auth'],
    'https://authjs.dev/getting-started',
  ),
  t(
    'auth',
    'supabase-auth',
    'Supabase Auth',
    'Auth provided by Supabase (magic links, OAuth, JWT).',
    null,
    'https://supabase.com/docs/guides/auth',
  ),
  t(
    'auth',
    'workos',
    'WorkOS',
    'SSO/SAML + directory sync. Built for selling to orgs.',
    null,
    'https://workos.com/docs',
  ),

  t(
    'payments',
    'stripe',
    'Stripe',
    'Industry-standard payments. Checkout, subscriptions, invoices.',
    ['stripe', '@stripe/stripe-js'],
    'https://docs.stripe.com/',
  ),
  t(
    'payments',
    'paddle',
    'Paddle',
    'Merchant-of-record. Handles VAT/tax globally.',
    null,
    'https://developer.paddle.com/',
  ),
  t(
    'payments',
    'lemonsqueezy',
    'Lemon Squeezy',
    'Stripe-alternative MoR for indie SaaS. Simple pricing.',
    null,
    'https://docs.lemonsqueezy.com/',
  ),

  t(
    'ai',
    'openai',
    'OpenAI',
    'GPT-4, embeddings, Realtime. Default LLM choice.',
    ['openai'],
    'https://platform.openai.com/docs',
  ),
  t(
    'ai',
    'anthropic',
    'Anthropic',
    'Claude family. Strong reasoning + long context.',
    ['@anthropic-ai/sdk'],
    'https://docs.anthropic.com/',
  ),
  t(
    'ai',
    'replicate',
    'Replicate',
    'Hosted open-source models (Llama, Mistral, image gen).',
    ['replicate'],
    'https://replicate.com/docs',
  ),
  t('ai', 'togetherai', 'Together AI', 'Cheap inference for OSS models.', null, 'https://docs.together.ai/'),

  t('hosting', 'vercel', 'Vercel', 'Next.js-optimized deploy. Edge + serverless.', null, 'https://vercel.com/docs'),
  t('hosting', 'netlify', 'Netlify', 'JAMstack deploy. Functions, forms, identity.', null, 'https://docs.netlify.com/'),
  t(
    'hosting',
    'render',
    'Render',
    'PaaS for web services + workers. Postgres included.',
    null,
    'https://render.com/docs',
  ),
  t('hosting', 'railway', 'Railway', 'Container-based PaaS with great DX.', null, 'https://docs.railway.com/'),
  t(
    'hosting',
    'cloudflare',
    'Cloudflare',
    'Workers (edge), Pages (static), R2 (storage).',
    null,
    'https://developers.cloudflare.com/',
  ),
  t('hosting', 'fly', 'Fly.io', 'VMs at the edge with Docker. Great for stateful apps.', null, 'https://fly.io/docs/'),
  t(
    'hosting',
    'aws',
    'AWS',
    'Full hyperscaler — EC2, Lambda, RDS, S3, the works.',
    null,
    'https://docs.aws.amazon.com/',
  ),
  t('hosting', 'self-hosted', 'Self-hosted', 'VPS, Docker on a box. Maximum control, maximum ops burden.', null),

  t(
    'email',
    'resend',
    'Resend',
    'Modern transactional email with React templates.',
    ['resend'],
    'https://resend.com/docs',
  ),
  t(
    'email',
    'postmark',
    'Postmark',
    'Reliable transactional email. Strong deliverability.',
    null,
    'https://postmarkapp.com/developer',
  ),
  t(
    'email',
    'sendgrid',
    'SendGrid',
    'Twilio email service. Marketing + transactional.',
    null,
    'https://www.twilio.com/docs/sendgrid',
  ),
  t('email', 'ses', 'AWS SES', 'Cheapest at scale. Heavier setup.', null, 'https://docs.aws.amazon.com/ses/'),

  t('storage', 's3', 'AWS S3', 'Industry-standard object storage.', null, 'https://docs.aws.amazon.com/s3/'),
  t(
    'storage',
    'r2',
    'Cloudflare R2',
    'S3-compatible object storage with zero egress fees.',
    null,
    'https://developers.cloudflare.com/r2/',
  ),
  t(
    'storage',
    'supabase-storage',
    'Supabase Storage',
    'Object storage tied to Supabase Auth/RLS.',
    null,
    'https://supabase.com/docs/guides/storage',
  ),

  t(
    'analytics',
    'posthog',
    'PostHog',
    'Product analytics + session replay + feature flags.',
    ['posthog-js'],
    'https://posthog.com/docs',
  ),
  t(
    'analytics',
    'plausible',
    'Plausible',
    'Privacy-friendly site analytics. GDPR-safe.',
    null,
    'https://plausible.io/docs',
  ),
  t(
    'analytics',
    'mixpanel',
    'Mixpanel',
    'Event-based product analytics.',
    ['mixpanel-browser'],
    'https://docs.mixpanel.com/',
  ),

  t(
    'observability',
    'sentry',
    'Sentry',
    'Error tracking + performance + session replay.',
    ['@sentry/react'],
    'https://docs.sentry.io/',
  ),
  t(
    'observability',
    'datadog',
    'Datadog',
    'APM + logs + infra metrics in one place.',
    null,
    'https://docs.datadoghq.com/',
  ),
  t('observability', 'axiom', 'Axiom', 'Affordable log analytics with SQL queries.', null, 'https://axiom.co/docs'),
];

/** The packages whose presence marks the tile as used; none for a tile without packages. */
export function detectingPackages(tile: StackTile): readonly string[] {
  return tile.detectedBy ?? tile.packages ?? [];
}

export function findTile(id: string): StackTile | undefined {
  return TILE_CATALOG.find((tile) => tile.id === id);
}

export function categoryColor(id: string): string {
  return TILE_CATEGORIES.find((c) => c.id === id)?.colorVar ?? GREY;
}
