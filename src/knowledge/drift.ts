// The drift watcher: manifests and schema files changed through the IDE are compared with the
// Architect document, and what it lacks is offered in one toast.
import { nanoid } from 'nanoid';
import { useEffect } from 'react';
// eslint-disable-next-line import-x/no-restricted-paths -- the importers build entities of the architecture document, whose types the architect defines
import type { ArchitectDoc, SchemaEntity, SchemaRelationship, StackNode } from '../architect/architectDoc';
// eslint-disable-next-line import-x/no-restricted-paths -- the drift watcher reads and writes the architecture document the architect owns
import { readArchitect } from '../architect/architectFile';
// eslint-disable-next-line import-x/no-restricted-paths -- the drift watcher offers additions to the architecture document, whose stack tiles the architect defines
import { findTile } from '../architect/tileCatalog';
import { useArchitectPanelStore } from '../architect/useArchitectPanelStore';
import { insideHost, listenHostEvent } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { showToast } from '../ui/useToastStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import type { SchemaDetection, StackDetection } from './detect';
import { utcDate } from './memoryFile';
import { openRoot } from './paths';

export const DRIFT_WATCHED_SUFFIXES: readonly string[] = [
  '/prisma/schema.prisma',
  '/src/db/schema.ts',
  '/src/db/schema/index.ts',
  '/db/schema.ts',
  '/db/schema/index.ts',
  '/src/schema.ts',
  '/drizzle/schema.ts',
  '/app/db/schema.ts',
  '/lib/db/schema.ts',
  '/lib/schema.ts',
  '/server/db/schema.ts',
  '/models.py',
  '/schemas.py',
  '/models/__init__.py',
  '/package.json',
  '/Cargo.toml',
  '/requirements.txt',
  '/pyproject.toml',
];

export const DRIFT_DEBOUNCE_MS = 4000;

export interface DriftResult {
  newTiles: StackDetection[];
  newEntityNames: string[];
  newEntities: SchemaEntity[];
  newRelationships: SchemaRelationship[];
  schemaSource: string | null;
  /** Names of the detected entities that the new relationships reach besides the new ones, by id. */
  endpointNames: Record<string, string>;
}

const EMPTY: DriftResult = {
  newTiles: [],
  newEntityNames: [],
  newEntities: [],
  newRelationships: [],
  schemaSource: null,
  endpointNames: {},
};

const watchLog = createLogger('architect-drift');
const log = createLogger('onboarding.drift');

// The manifest and model readers are fetched with the first change worth comparing, not at start.
const detection = () => import('./detect');

export const isDriftWatchedPath = (path: string) => DRIFT_WATCHED_SUFFIXES.some((s) => path.endsWith(s));

export const detectDriftSchema = async (root: string): Promise<SchemaDetection | null> =>
  (await detection()).runSchemaDetectors(root, (s) => `drift schema detector ${s} threw`, log);

export async function detectDrift(root: string | null): Promise<DriftResult> {
  if (!root) return { ...EMPTY };
  let doc: ArchitectDoc;
  try {
    const read = await readArchitect(root);
    // A document that does not read can take no merge, so nothing is offered for it.
    if (read.state === 'unreadable') return { ...EMPTY };
    doc = read.doc;
  } catch (e) {
    log.warn('loadArchitect failed during drift detection', e);
    return { ...EMPTY };
  }
  const { detectStack } = await detection();
  const [stack, schema] = await Promise.all([
    detectStack(root).catch((e) => {
      log.warn('detectStack threw in drift', e);
      return [] as StackDetection[];
    }),
    detectDriftSchema(root).catch((e) => {
      log.warn('schema detect threw in drift', e);
      return null;
    }),
  ]);
  const tiles = new Set(doc.stack.map((n) => n.tileId));
  const newTiles = stack.filter((d) => !tiles.has(d.tileId));
  const known = new Set(doc.schema.map((e) => e.name));
  const newEntities = schema ? schema.schema.entities.filter((e) => !known.has(e.name)) : [];
  if (!newEntities.length) return { ...EMPTY, newTiles };
  const ids = new Set(newEntities.map((e) => e.id));
  const newRelationships = schema!.schema.relationships.filter((r) => ids.has(r.source) || ids.has(r.target));
  const endpointNames: Record<string, string> = {};
  for (const e of schema!.schema.entities) if (!ids.has(e.id)) endpointNames[e.id] = e.name;
  return {
    newTiles,
    newEntityNames: newEntities.map((e) => e.name),
    newEntities,
    newRelationships,
    schemaSource: schema!.source,
    endpointNames,
  };
}

const lowest = (ys: number[], floor: number) => Math.max(0, ...ys) + floor;

/** Merges what the document still lacks below what is there; true when it was saved. */
export async function mergeDrift(result: DriftResult, root: string | null = openRoot()): Promise<boolean> {
  if (!result.newTiles.length && !result.newEntities.length) return false;
  const { appendNotes, loadForMerge, saveMerged } = await detection();
  let loaded;
  try {
    loaded = await loadForMerge(root, log);
  } catch (e) {
    log.warn('loadArchitect failed during merge', e);
    return false;
  }
  if ('skipped' in loaded) return false;
  const doc = loaded.doc;
  // Checked again now: the user may have added the same tile or entity since the toast.
  const haveTiles = new Set(doc.stack.map((n) => n.tileId));
  const haveNames = new Set(doc.schema.map((e) => e.name));
  const tiles = result.newTiles.filter((d) => !haveTiles.has(d.tileId));
  const entities = result.newEntities.filter((e) => !haveNames.has(e.name));
  if (!tiles.length && !entities.length) return true;

  const rowY = lowest(
    doc.stack.map((n) => n.position?.y ?? 0),
    160,
  );
  const stack: StackNode[] = [...doc.stack];
  result.newTiles.forEach((d, i) => {
    if (!tiles.includes(d) || !findTile(d.tileId)) return;
    stack.push({ id: `drift_${d.tileId}_${nanoid(6)}`, tileId: d.tileId, position: { x: 80 + i * 240, y: rowY } });
  });

  const baseY = lowest(
    doc.schema.map((e) => e.position?.y ?? 0),
    200,
  );
  const placed = entities.map((e, i) => ({
    ...e,
    position: { x: 80 + (i % 3) * 250, y: baseY + Math.floor(i / 3) * 200 },
  }));
  const newIds = new Set(placed.map((e) => e.id));
  // A new entity dropped above (now in the document) and any other detected entity are reached by name.
  const nameOf = new Map<string, string>([
    ...Object.entries(result.endpointNames),
    ...result.newEntities.map((e) => [e.id, e.name] as const),
  ]);
  const docIdByName = new Map(doc.schema.map((e) => [e.name, e.id]));
  const endpoint = (id: string) => (newIds.has(id) ? id : (docIdByName.get(nameOf.get(id) ?? '') ?? null));
  const edges: SchemaRelationship[] = [];
  for (const r of result.newRelationships) {
    const source = endpoint(r.source);
    const target = endpoint(r.target);
    if (source && target && (newIds.has(source) || newIds.has(target))) edges.push({ ...r, source, target });
  }

  const lines = [`_Drift-merge ${utcDate()}:_`];
  if (tiles.length) lines.push(`- + tiles: ${tiles.map((d) => findTile(d.tileId)?.name || d.tileId).join(', ')}`);
  if (entities.length)
    lines.push(`- + entities (from ${result.schemaSource ?? 'schema'}): ${entities.map((e) => e.name).join(', ')}`);
  const next: ArchitectDoc = {
    ...doc,
    stack,
    schema: [...doc.schema, ...placed],
    schemaEdges: [...doc.schemaEdges, ...edges],
    notes: appendNotes(doc.notes, lines.join('\n')),
    updatedAt: Date.now(),
  };
  try {
    return await saveMerged(root!, next);
  } catch (e) {
    log.warn('saveArchitect failed during merge', e);
    return false;
  }
}

const words = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export async function runDriftCheck(root: string | null = openRoot()): Promise<void> {
  if (!root) return;
  let result: DriftResult;
  try {
    result = await detectDrift(root);
  } catch (e) {
    watchLog.warn('detectDrift threw', e);
    return;
  }
  if (!result.newTiles.length && !result.newEntities.length) return;
  const parts: string[] = [];
  const body: string[] = [];
  if (result.newTiles.length) {
    parts.push(words(result.newTiles.length, 'new dependency', 'new dependencies'));
    body.push(`Stack: ${result.newTiles.map((d) => d.tileId).join(', ')}`);
  }
  if (result.newEntities.length) {
    parts.push(words(result.newEntities.length, 'new entity', 'new entities'));
    body.push(
      `Schema: ${result.newEntityNames.join(', ')}${result.schemaSource ? ` (from ${result.schemaSource})` : ''}`,
    );
  }
  showToast({
    tone: 'info',
    ttl_ms: 16_000,
    title: `Codebase drift: ${parts.join(' + ')}`,
    body: body.join('\n'),
    action: {
      label: 'Add to canvas ↗',
      onClick: () => {
        void mergeDrift(result, root).then((ok) => {
          if (!ok) {
            showToast({
              tone: 'warn',
              title: 'Could not update Architect',
              body: 'Open Architect and refresh, or try again in a moment.',
              ttl_ms: 6000,
            });
            return;
          }
          useArchitectPanelStore.getState().openTo(result.newEntities.length ? 'schema' : 'stack');
        });
      },
    },
  });
  watchLog.info(`drift toast posted: tiles=${result.newTiles.length} entities=${result.newEntities.length}`);
}

/** Mounted once by the application root. */
export function useDriftWatcher(): void {
  useEffect(() => {
    if (!insideHost) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let pendingRoot: string | null = null;
    const cancel = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    listenHostEvent('fs:change', ({ path }) => {
      if (!isDriftWatchedPath(path)) return;
      cancel();
      pendingRoot = useWorkspaceStore.getState().root;
      timer = setTimeout(() => {
        timer = null;
        if (pendingRoot && pendingRoot === useWorkspaceStore.getState().root) void runDriftCheck(pendingRoot);
      }, DRIFT_DEBOUNCE_MS);
    }).then(
      (u) => {
        if (gone) void u();
        else unlisten = u;
      },
      (e) => watchLog.warn('drift subscribe failed', e),
    );
    // A check pending for a workspace that was left is dropped, never run against the next one.
    const stopRoot = useWorkspaceStore.subscribe((s, prev) => {
      if (s.root !== prev.root) cancel();
    });
    return () => {
      gone = true;
      cancel();
      stopRoot();
      void unlisten?.();
    };
  }, []);
}
