// First-open detection: the project's stack tiles and data model, seeded into an empty Architect
// stack or schema of the workspace it was started for, and never over a file that does not read.
import { nanoid } from 'nanoid';
// eslint-disable-next-line import-x/no-restricted-paths -- the importers build entities of the architecture document, whose types the architect defines
import { type ArchitectDoc, type SchemaEntity, type StackNode } from '../architect/architectDoc';
// eslint-disable-next-line import-x/no-restricted-paths -- the drift watcher reads and writes the architecture document the architect owns
import { readArchitect, saveArchitectTo } from '../architect/architectFile';
// eslint-disable-next-line import-x/no-restricted-paths -- the drift watcher offers additions to the architecture document, whose stack tiles the architect defines
import { detectingPackages, findTile, TILE_CATALOG } from '../architect/tileCatalog';
import { useArchitectPanelStore } from '../architect/useArchitectPanelStore';
import { useArchitectStore } from '../architect/useArchitectStore';
import { createLogger } from '../lib/logger';
import { showToast } from '../ui/useToastStore';
import { importDrizzleSchema } from './importers/drizzle';
import { findMatchingClose, readProjectFile, type DetectedSchema, type Importer } from './importers/common';
import { importPrismaSchema } from './importers/prisma';
import { importDjangoSchema, importPydanticSchema, importSqlAlchemySchema } from './importers/python';
import { pyprojectPackages, requirementsPackages } from './manifests';
import { existsUnscoped, openRoot, rootStillOpen, trimRoot } from './paths';

export interface StackDetection {
  tileId: string;
  confidence: number;
  reason: string;
  source: 'package.json' | 'pyproject.toml' | 'requirements.txt' | 'config-file' | 'prisma-schema';
}

export type SeedResult =
  | { kind: 'applied'; addedTileIds: string[]; doc: ArchitectDoc }
  | { kind: 'applied'; addedEntityCount: number; addedRelationshipCount: number; doc: ArchitectDoc }
  | {
      kind: 'skipped';
      reason:
        'no-detections' | 'no-workspace' | 'doc-not-empty' | 'schema-not-empty' | 'save-failed' | 'doc-unreadable';
    };

export interface SchemaDetection {
  schema: DetectedSchema;
  source: string;
}

export const SCHEMA_DETECTORS: readonly { source: string; importer: Importer }[] = [
  { source: 'prisma/schema.prisma', importer: importPrismaSchema },
  { source: 'Django models.py', importer: importDjangoSchema },
  { source: 'SQLAlchemy / SQLModel', importer: importSqlAlchemySchema },
  { source: 'Drizzle schema.ts', importer: importDrizzleSchema },
  { source: 'Pydantic / MongoDB', importer: importPydanticSchema },
];

export const STACK_CATEGORY_ROWS: Readonly<Record<string, number>> = {
  framework: 0,
  database: 1,
  orm: 1,
  auth: 2,
  payments: 2,
  ai: 2,
  email: 3,
  storage: 3,
  hosting: 4,
  analytics: 4,
  observability: 4,
};

export const PYTHON_PACKAGE_TILES: Readonly<Record<string, { tile: string; label: string }>> = {
  fastapi: { tile: 'fastapi', label: 'FastAPI' },
  psycopg2: { tile: 'postgres', label: 'Postgres (psycopg2)' },
  'psycopg2-binary': { tile: 'postgres', label: 'Postgres (psycopg2-binary)' },
  psycopg: { tile: 'postgres', label: 'Postgres (psycopg)' },
  asyncpg: { tile: 'postgres', label: 'Postgres (asyncpg)' },
  pymongo: { tile: 'mongodb', label: 'MongoDB (pymongo)' },
  motor: { tile: 'mongodb', label: 'MongoDB (motor async)' },
  redis: { tile: 'redis', label: 'Redis' },
  stripe: { tile: 'stripe', label: 'Stripe SDK' },
  openai: { tile: 'openai', label: 'OpenAI SDK' },
  anthropic: { tile: 'anthropic', label: 'Anthropic SDK' },
  'sentry-sdk': { tile: 'sentry', label: 'Sentry SDK' },
  boto3: { tile: 's3', label: 'AWS SDK (boto3) — assuming S3 usage' },
  posthog: { tile: 'posthog', label: 'PostHog Python SDK' },
};

export const PLATFORM_CONFIG_FILES: readonly [string, string][] = [
  ['vercel.json', 'vercel'],
  ['fly.toml', 'fly'],
  ['netlify.toml', 'netlify'],
  ['render.yaml', 'render'],
  ['railway.json', 'railway'],
  ['railway.toml', 'railway'],
  ['wrangler.toml', 'cloudflare'],
  ['wrangler.jsonc', 'cloudflare'],
];

const pkgLog = createLogger('onboarding.packageJson');
const detectLog = createLogger('onboarding.detect');
const log = createLogger('onboarding');

const tick = (p: string) => `\`${p}\` in package.json`;

export async function detectFromPackageJson(root: string): Promise<StackDetection[]> {
  const text = await readProjectFile(root, 'package.json');
  if (text === null) return [];
  let pkg: unknown;
  try {
    pkg = JSON.parse(text);
  } catch (e) {
    pkgLog.warn('package.json exists but failed to parse', e);
    return [];
  }
  const deps = new Set<string>();
  for (const key of ['dependencies', 'devDependencies', 'peerDependencies']) {
    const v = (pkg as Record<string, unknown> | null)?.[key];
    if (typeof v === 'object' && v !== null && !Array.isArray(v)) Object.keys(v).forEach((d) => deps.add(d));
  }
  const out: StackDetection[] = [];
  const add = (tileId: string, reason: string) => out.push({ tileId, confidence: 1, reason, source: 'package.json' });
  for (const tile of TILE_CATALOG) {
    const hit = detectingPackages(tile).find((p) => deps.has(p));
    if (hit) add(tile.id, tick(hit));
  }
  const has = (...names: string[]) => names.some((n) => deps.has(n));
  if (has('pg', 'postgres', '@vercel/postgres', '@neondatabase/serverless'))
    add('postgres', 'Postgres client found (pg / @vercel/postgres / @neondatabase/serverless)');
  if (has('@neondatabase/serverless')) add('neon', tick('@neondatabase/serverless'));
  if (has('@planetscale/database')) add('planetscale', tick('@planetscale/database'));
  if (has('better-sqlite3', 'sqlite3', '@libsql/client'))
    add('sqlite', 'SQLite client found (better-sqlite3 / sqlite3 / @libsql/client)');
  if (has('posthog-js')) add('posthog', tick('posthog-js'));
  else if (has('posthog-node')) add('posthog', tick('posthog-node'));
  const sentry = [...deps].find((d) => d.startsWith('@sentry/'));
  if (sentry) add('sentry', tick(sentry));
  if (has('dd-trace')) add('datadog', tick('dd-trace'));
  if (has('@aws-sdk/client-ses')) add('ses', tick('@aws-sdk/client-ses'));
  if (has('@aws-sdk/client-s3')) add('s3', tick('@aws-sdk/client-s3'));
  if (has('@workos-inc/node', '@workos-inc/authkit-nextjs')) add('workos', 'WorkOS SDK in package.json');
  if (has('@axiomhq/js', 'next-axiom')) add('axiom', 'Axiom SDK in package.json');
  return out;
}

export async function detectFromPythonManifests(root: string): Promise<StackDetection[]> {
  const out: StackDetection[] = [];
  const pyproject = await readProjectFile(root, 'pyproject.toml');
  if (pyproject !== null) {
    for (const name of pyprojectPackages(pyproject)) {
      const t = PYTHON_PACKAGE_TILES[name];
      if (t)
        out.push({ tileId: t.tile, confidence: 1, reason: `${t.label} in pyproject.toml`, source: 'pyproject.toml' });
    }
  }
  const requirements = await readProjectFile(root, 'requirements.txt');
  if (requirements !== null) {
    for (const name of requirementsPackages(requirements)) {
      const t = PYTHON_PACKAGE_TILES[name];
      if (t && !out.some((d) => d.tileId === t.tile))
        out.push({
          tileId: t.tile,
          confidence: 1,
          reason: `${t.label} in requirements.txt`,
          source: 'requirements.txt',
        });
    }
  }
  return out;
}

export async function detectFromConfigFiles(root: string): Promise<StackDetection[]> {
  const base = trimRoot(root);
  const present = await Promise.all(PLATFORM_CONFIG_FILES.map(([file]) => existsUnscoped(`${base}/${file}`)));
  const out: StackDetection[] = [];
  PLATFORM_CONFIG_FILES.forEach(([file, tile], i) => {
    if (present[i] && !out.some((d) => d.tileId === tile))
      out.push({ tileId: tile, confidence: 1, reason: `\`${file}\` at workspace root`, source: 'config-file' });
  });
  if (!out.length && (await existsUnscoped(`${base}/Dockerfile`))) {
    out.push({
      tileId: 'self-hosted',
      confidence: 0.8,
      reason: '`Dockerfile` at workspace root, no platform config detected',
      source: 'config-file',
    });
  }
  return out;
}

export async function detectFromPrismaProvider(root: string): Promise<StackDetection[]> {
  const text = await readProjectFile(root, 'prisma/schema.prisma');
  if (text === null) return [];
  const block = /\bdatasource\s+\w+\s*\{/.exec(text);
  if (!block) return [];
  const open = block.index + block[0].length - 1;
  const close = findMatchingClose(text, open);
  if (close < 0) return [];
  const provider = /provider\s*=\s*"([^"]*)"/.exec(text.slice(open, close));
  if (!provider) return [];
  const value = provider[1].toLowerCase();
  const found = (tileId: string, shown: string): StackDetection[] => [
    { tileId, confidence: 1, reason: `\`provider = "${shown}"\` in prisma/schema.prisma`, source: 'prisma-schema' },
  ];
  if (value === 'postgresql' || value === 'postgres') return found('postgres', 'postgresql');
  if (value === 'sqlite') return found('sqlite', 'sqlite');
  if (value === 'mongodb') return found('mongodb', 'mongodb');
  return [];
}

async function runDetector(
  name: string,
  detector: (root: string) => Promise<StackDetection[]>,
  root: string,
): Promise<StackDetection[]> {
  try {
    return await detector(root);
  } catch (e) {
    detectLog.warn(`detector "${name}" threw — skipping`, e);
    return [];
  }
}

export async function detectStack(root: string | null): Promise<StackDetection[]> {
  if (!root) return [];
  const all = (
    await Promise.all([
      runDetector('package.json', detectFromPackageJson, root),
      runDetector('pyproject/requirements', detectFromPythonManifests, root),
      runDetector('config-files', detectFromConfigFiles, root),
      runDetector('prisma-schema', detectFromPrismaProvider, root),
    ])
  ).flat();
  const kept = new Map<string, StackDetection>();
  for (const d of all) {
    if (!findTile(d.tileId)) {
      detectLog.warn(`unknown tile id "${d.tileId}" from detector — skipped`);
      continue;
    }
    const prev = kept.get(d.tileId);
    if (!prev || d.confidence > prev.confidence) kept.set(d.tileId, d);
  }
  return [...kept.values()];
}

/** The five importers at once; the first in priority order that returned a schema wins, even an empty one. */
export async function runSchemaDetectors(
  root: string,
  threw: (source: string) => string,
  logger = detectLog,
): Promise<SchemaDetection | null> {
  const results = await Promise.all(
    SCHEMA_DETECTORS.map(({ source, importer }) =>
      importer(root).catch((e) => {
        logger.warn(threw(source), e);
        return null;
      }),
    ),
  );
  const at = results.findIndex((r) => r !== null);
  return at < 0 ? null : { schema: results[at]!, source: SCHEMA_DETECTORS[at].source };
}

export const detectSchema = (root: string) => runSchemaDetectors(root, (s) => `schema detector ${s} threw`);
export const detectWorkspaceSchema = detectSchema;

export function formatNameList(names: string[]): string {
  if (!names.length) return '';
  if (names.length === 1) return names[0];
  if (names.length <= 6) return `${names.slice(0, -1).join(', ')}, and ${names[names.length - 1]}`;
  return `${names.slice(0, 6).join(', ')}, and ${names.length - 6} more`;
}

const hasText = (notes: string) => notes.trim() !== '';
export const appendNotes = (notes: string, block: string) => (hasText(notes) ? `${notes}\n\n${block}` : block);

/**
 * The document of `root` for a merge: pending canvas edits land first, and a file that exists but
 * does not read as a document is never written over.
 */
export async function loadForMerge(
  root: string | null,
  logger = log,
): Promise<{ doc: ArchitectDoc } | { skipped: 'no-workspace' | 'doc-unreadable' }> {
  if (!root || !rootStillOpen(root)) return { skipped: 'no-workspace' };
  const store = useArchitectStore.getState();
  if (store.root === root) await store.flush();
  const read = await readArchitect(root);
  if (read.state === 'unreadable') {
    logger.warn(`architect.json in ${root} does not read as a document — left untouched`);
    return { skipped: 'doc-unreadable' };
  }
  return { doc: read.doc };
}

/** Saves into `root` only; the open canvas reloads so it never writes its older copy back. */
export async function saveMerged(root: string, doc: ArchitectDoc): Promise<boolean> {
  if (!rootStillOpen(root)) {
    log.info(`workspace ${root} is no longer open; architect.json not written`);
    return false;
  }
  const written = await saveArchitectTo(root, doc);
  if (written === null) return false;
  if (useArchitectStore.getState().root === root) void useArchitectStore.getState().loadFromDisk();
  return true;
}

export async function seedArchitectStack(
  detections: StackDetection[],
  root: string | null = openRoot(),
): Promise<SeedResult> {
  if (!detections.length) return { kind: 'skipped', reason: 'no-detections' };
  const loaded = await loadForMerge(root);
  if ('skipped' in loaded) return { kind: 'skipped', reason: loaded.skipped };
  const old = loaded.doc;
  if (old.stack.length) return { kind: 'skipped', reason: 'doc-not-empty' };
  const groups = new Map<number, StackDetection[]>();
  for (const d of detections) {
    const row = STACK_CATEGORY_ROWS[findTile(d.tileId)?.category ?? ''] ?? 4;
    if (!groups.has(row)) groups.set(row, []);
    groups.get(row)!.push(d);
  }
  const stack: StackNode[] = [];
  for (const [row, group] of groups) {
    // A stable sort keeps detection order among equal confidences.
    [...group]
      .sort((a, b) => b.confidence - a.confidence)
      .forEach((d, i) =>
        stack.push({
          id: `auto_${d.tileId}_${nanoid(6)}`,
          tileId: d.tileId,
          position: { x: 80 + i * 240, y: 80 + row * 160 },
        }),
      );
  }
  const block = [
    '_Auto-detected by Velmar on first workspace open:_',
    ...detections.map((d) => `- ${d.tileId} — ${d.reason}`),
  ].join('\n');
  const doc: ArchitectDoc = { ...old, stack, notes: appendNotes(old.notes, block), updatedAt: Date.now() };
  try {
    if (!(await saveMerged(root!, doc))) return { kind: 'skipped', reason: 'no-workspace' };
  } catch (e) {
    log.warn('architect save failed', e);
    return { kind: 'skipped', reason: 'save-failed' };
  }
  return { kind: 'applied', addedTileIds: stack.map((n) => n.tileId), doc };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export async function seedArchitectSchema(
  schema: DetectedSchema,
  source = 'auto-detected schema',
  options: { force?: boolean } = {},
  root: string | null = openRoot(),
): Promise<SeedResult> {
  if (!schema.entities.length) return { kind: 'skipped', reason: 'no-detections' };
  const loaded = await loadForMerge(root);
  if ('skipped' in loaded) return { kind: 'skipped', reason: loaded.skipped };
  const old = loaded.doc;
  if (old.schema.length && !options.force) return { kind: 'skipped', reason: 'schema-not-empty' };
  const lines = [
    `_Auto-detected schema from ${source}:_`,
    ...schema.entities.map(
      (e: SchemaEntity) => `- ${e.name} (${e.fields.length ? `${e.fields.length} fields` : 'no fields'})`,
    ),
  ];
  if (schema.relationships.length)
    lines.push(
      `${schema.relationships.length} relationship${schema.relationships.length === 1 ? '' : 's'} between them.`,
    );
  const doc: ArchitectDoc = {
    ...old,
    schema: schema.entities,
    schemaEdges: schema.relationships,
    notes: appendNotes(old.notes, lines.join('\n')),
    updatedAt: Date.now(),
  };
  try {
    if (!(await saveMerged(root!, doc))) return { kind: 'skipped', reason: 'no-workspace' };
  } catch (e) {
    log.warn('architect save failed', e);
    return { kind: 'skipped', reason: 'save-failed' };
  }
  return {
    kind: 'applied',
    addedEntityCount: schema.entities.length,
    addedRelationshipCount: schema.relationships.length,
    doc,
  };
}

const SELF_HEAL_DELAY_MS = 600;

export async function detectAndSeedArchitect(root: string | null): Promise<void> {
  if (!root) return;
  try {
    const [stack, schema] = await Promise.all([
      detectStack(root).catch((e) => {
        log.warn('stack detection failed unexpectedly', e);
        return [] as StackDetection[];
      }),
      detectSchema(root).catch((e) => {
        log.warn('schema detection failed unexpectedly', e);
        return null;
      }),
    ]);
    let tiles: string[] = [];
    if (stack.length) {
      try {
        const r = await seedArchitectStack(stack, root);
        if (r.kind === 'applied' && 'addedTileIds' in r) tiles = r.addedTileIds;
      } catch (e) {
        log.warn('stack apply failed', e);
      }
    }
    let found = schema;
    if (found === null) {
      await new Promise((r) => setTimeout(r, SELF_HEAL_DELAY_MS));
      // A switch during the wait: the retry belongs to a workspace that is gone.
      if (!rootStillOpen(root)) return;
      try {
        found = await detectSchema(root);
        if (found) log.info('schema detect succeeded on self-heal retry');
      } catch (e) {
        log.warn('schema detect self-heal retry threw', e);
      }
    }
    let seeded: Extract<SeedResult, { addedEntityCount: number }> | null = null;
    if (found && found.schema.entities.length) {
      try {
        const r = await seedArchitectSchema(found.schema, found.source, {}, root);
        if (r.kind === 'applied' && 'addedEntityCount' in r) seeded = r;
      } catch (e) {
        log.warn('schema apply failed', e);
      }
    }
    if (!tiles.length && !seeded) return;
    {
      const parts: string[] = [];
      const body: string[] = [];
      if (tiles.length) {
        parts.push(tiles.length === 1 ? '1 tile' : `${tiles.length} tiles`);
        body.push(formatNameList(tiles.map((id) => findTile(id)?.name || id)));
      }
      if (seeded) {
        parts.push(seeded.addedEntityCount === 1 ? '1 entity' : `${seeded.addedEntityCount} entities`);
        const rels = seeded.addedRelationshipCount;
        body.push(
          `Entities: ${formatNameList(seeded.doc.schema.map((e) => e.name))}${rels ? ` (${plural(rels, 'relationship')})` : ''}`,
        );
      }
      const tab = seeded ? 'schema' : 'stack';
      showToast({
        tone: 'ok',
        greeting: 'detected',
        ttl_ms: 12_000,
        title: `Detected your project — ${parts.join(' + ')} added to Architect`,
        body: body.join('\n'),
        action: { label: 'View in Architect ↗', onClick: () => useArchitectPanelStore.getState().openTo(tab) },
      });
    }
    log.info(
      `onboarding scan: tiles=${tiles.length} entities=${seeded?.addedEntityCount ?? 0} relationships=${seeded?.addedRelationshipCount ?? 0}`,
    );
  } catch (e) {
    log.warn('detectAndSeedArchitect failed', e);
  }
}
