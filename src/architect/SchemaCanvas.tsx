import {
  applyEdgeChanges,
  applyNodeChanges,
  Background,
  ConnectionLineType,
  Controls,
  ReactFlow,
  ReactFlowProvider,
  useReactFlow,
  type Connection,
  type Edge,
  type EdgeChange,
  type NodeChange,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { nanoid } from 'nanoid';
import { useEffect, useState } from 'react';
import { FilePlusIcon, InfoIcon, NetworkIcon, RefreshIcon } from '../ui/Icon';
import { showToast } from '../ui/useToastStore';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import {
  readEntities,
  readRelationships,
  type RelationshipKind,
  type SchemaEntity,
  type SchemaRelationship,
} from './architectDoc';
import { KIND_SHORT } from './architectSection';
import { architectServices } from './architectServices';
import { EntityCard, type EntityFlowNode } from './EntityNode';
import { CopyAsButtons, GenerateFilesControl, SyncToSourceButton } from './SchemaExportControls';
import { autoLayoutSchema } from './schemaLayout';
import { useArchitectStore } from './useArchitectStore';
import { CANVAS_FLOW_PROPS, GRID } from './canvasFlow';

const nodeTypes = { entity: EntityCard };

export function nextKind(kind: unknown): RelationshipKind {
  return kind === 'one_to_one' ? 'one_to_many' : kind === 'one_to_many' ? 'many_to_many' : 'one_to_one';
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

const entitySignature = (schema: unknown[]) =>
  JSON.stringify(
    readEntities(schema).map((e) => [
      e.id,
      e.name,
      e.position.x,
      e.position.y,
      e.fields.map((f) => [f.id, f.name, f.type, f.nullable, f.primary, f.unique]),
    ]),
  );
const relationSignature = (edges: unknown[]) =>
  JSON.stringify(readRelationships(edges).map((r) => [r.id, r.source, r.target, r.kind]));

function toEdge(r: SchemaRelationship): Edge {
  return {
    id: r.id,
    source: r.source,
    target: r.target,
    type: 'smoothstep',
    label: KIND_SHORT[r.kind],
    labelStyle: { fill: '#E6E6E6', fontWeight: 600, fontSize: 11 },
    labelBgStyle: { fill: 'rgb(var(--bg-chrome))' },
    style: { stroke: 'rgb(var(--accent))', strokeWidth: 1.5 },
  };
}

function ImportButton() {
  const [running, setRunning] = useState(false);
  const detect = architectServices.detectWorkspaceSchema;
  const seed = architectServices.seedArchitectSchema;
  // Detection belongs to the project-knowledge feature; without it there is nothing to import from.
  if (!detect || !seed) return null;
  const run = async () => {
    setRunning(true);
    try {
      const root = useWorkspaceStore.getState().root;
      const found = root ? await detect(root) : null;
      if (!found) {
        showToast({
          tone: 'info',
          title: 'No schema detected',
          body: 'Velmar scanned for Prisma, Drizzle, SQLAlchemy, Django, and Pydantic patterns — none found in this workspace.',
        });
        return;
      }
      if (readEntities(useArchitectStore.getState().doc.schema).length > 0) {
        const question = `Replace the current schema with ${found.schema.entities.length} entities from ${found.source}?\n\nYour current entities and relationships will be removed.`;
        if (!window.confirm(question)) return;
      }
      // The seed reads and writes the file itself, so pending edits must be in it first.
      await useArchitectStore.getState().flush();
      const result = await seed(found.schema, found.source, { force: true });
      if (result.kind === 'applied') {
        await useArchitectStore.getState().loadFromDisk();
        const n = result.addedEntityCount;
        const r = result.addedRelationshipCount;
        showToast({
          tone: 'ok',
          title: `Imported schema from ${found.source}`,
          body: `${n} ${n === 1 ? 'entity' : 'entities'}, ${r} ${r === 1 ? 'relationship' : 'relationships'}.`,
          ttl_ms: 4000,
        });
      } else showToast({ tone: 'warn', title: 'Schema import skipped', body: `Reason: ${result.reason}` });
    } catch (e) {
      showToast({ tone: 'warn', title: 'Schema import failed', body: message(e) });
    } finally {
      setRunning(false);
    }
  };
  return (
    <button
      className="flex items-center gap-1 rounded border border-edge bg-bg-1 px-2 py-1 text-xs text-ink-1 hover:bg-bg-2 disabled:opacity-50"
      title="Scan the workspace for Prisma, Drizzle, SQLAlchemy, Django, or Pydantic models and populate the canvas"
      disabled={running}
      onClick={() => void run()}
    >
      <RefreshIcon size={12} />
      {running ? 'Scanning…' : 'Import from workspace'}
    </button>
  );
}

function SchemaFlow() {
  const schema = useArchitectStore((s) => s.doc.schema);
  const schemaEdges = useArchitectStore((s) => s.doc.schemaEdges);
  const flow = useReactFlow();
  const entSig = entitySignature(schema);
  const relSig = relationSignature(schemaEdges);
  const [nodes, setNodes] = useState<EntityFlowNode[]>([]);
  const [edges, setEdges] = useState<Edge[]>([]);
  const [laying, setLaying] = useState(false);
  const entityCount = readEntities(schema).length;

  useEffect(() => {
    const list = readEntities(useArchitectStore.getState().doc.schema);
    setNodes((prev) => {
      const old = new Map(prev.map((n) => [n.id, n]));
      return list.map((e) => ({
        ...old.get(e.id),
        id: e.id,
        type: 'entity',
        position: e.position,
        data: { entity: e },
      }));
    });
  }, [entSig]);
  useEffect(() => {
    setEdges(readRelationships(useArchitectStore.getState().doc.schemaEdges).map(toEdge));
  }, [relSig]);

  const store = useArchitectStore.getState;
  const findEntity = (id: string) => readEntities(store().doc.schema).find((e) => e.id === id);
  const findRelationship = (id: string) => readRelationships(store().doc.schemaEdges).find((r) => r.id === id);

  const onNodesChange = (changes: NodeChange<EntityFlowNode>[]) => {
    setNodes((ns) => applyNodeChanges(changes, ns));
    for (const c of changes) {
      if (c.type === 'position' && c.dragging === false && c.position) {
        const raw = store().doc.schema.find((e) => (e as SchemaEntity)?.id === c.id) as SchemaEntity | undefined;
        if (raw) store().upsertSchemaEntity({ ...raw, position: c.position });
      } else if (c.type === 'remove') store().removeSchemaEntity(c.id);
    }
  };
  const onEdgesChange = (changes: EdgeChange[]) => {
    setEdges((es) => applyEdgeChanges(changes, es));
    for (const c of changes) if (c.type === 'remove') store().removeSchemaRelationship(c.id);
  };
  const onConnect = (c: Connection) => {
    if (!c.source || !c.target || !findEntity(c.source) || !findEntity(c.target)) return;
    store().upsertSchemaRelationship({
      id: `rel_${nanoid(8)}`,
      source: c.source,
      target: c.target,
      kind: 'one_to_many',
    });
  };
  const onEdgeClick = (_: unknown, edge: Edge) => {
    const r = findRelationship(edge.id);
    if (r) store().upsertSchemaRelationship({ ...r, kind: nextKind(r.kind) });
  };

  const addEntity = () => {
    const position = flow.screenToFlowPosition({ x: window.innerWidth / 2, y: window.innerHeight / 2 });
    store().upsertSchemaEntity({
      id: `ent_${nanoid(8)}`,
      name: 'NewEntity',
      fields: [{ id: `fld_${nanoid(6)}`, name: 'id', type: 'uuid', nullable: false, primary: true, unique: true }],
      position,
    });
  };

  const autoLayout = () => {
    setLaying(true);
    try {
      const doc = store().doc;
      const laid = autoLayoutSchema(readEntities(doc.schema), doc.schemaEdges);
      for (const e of laid) {
        const raw = store().doc.schema.find((x) => (x as SchemaEntity)?.id === e.id) as SchemaEntity | undefined;
        store().upsertSchemaEntity({ ...(raw ?? e), position: e.position });
      }
      requestAnimationFrame(() => {
        void flow.fitView({ padding: 0.15, minZoom: 0.2, maxZoom: 1.2, duration: 300 });
        setLaying(false);
      });
      showToast({
        tone: 'ok',
        title: 'Auto-layout applied',
        body: `Repositioned ${laid.length} ${laid.length === 1 ? 'entity' : 'entities'}.`,
        ttl_ms: 2500,
      });
    } catch (e) {
      setLaying(false);
      showToast({ tone: 'warn', title: 'Auto-layout failed', body: message(e) });
    }
  };

  return (
    <div className="relative h-full" data-testid="schema-canvas">
      <ReactFlow
        nodes={nodes}
        edges={edges}
        nodeTypes={nodeTypes}
        onNodesChange={onNodesChange}
        onEdgesChange={onEdgesChange}
        onConnect={onConnect}
        onEdgeClick={onEdgeClick}
        {...CANVAS_FLOW_PROPS}
        defaultEdgeOptions={{ type: 'smoothstep' }}
        connectionLineType={ConnectionLineType.SmoothStep}
      >
        <Background gap={GRID} size={1} />
        <Controls position="bottom-right" showInteractive={false} />
      </ReactFlow>
      <div className="absolute left-3 top-3 z-10 flex items-center gap-2">
        <button
          className="flex items-center gap-1 rounded bg-accent px-2 py-1 text-xs text-white hover:opacity-90"
          onClick={addEntity}
        >
          <FilePlusIcon size={12} />
          Add Entity
        </button>
        <ImportButton />
        <button
          className="flex items-center gap-1 rounded border border-edge bg-bg-1 px-2 py-1 text-xs text-ink-1 hover:bg-bg-2 disabled:opacity-50"
          title={
            entityCount === 0
              ? 'Add or import entities first'
              : 'Tidy up — group connected entities into columns and spread the canvas'
          }
          disabled={entityCount === 0 || laying}
          onClick={autoLayout}
        >
          <NetworkIcon size={12} />
          {laying ? 'Laying out…' : 'Auto Layout'}
        </button>
        <button
          className="rounded p-1 text-ink-2 hover:text-ink-0"
          aria-label="Schema canvas help"
          title="Drag from an entity edge to another to create a relationship · click an edge to cycle 1:1 → 1:N → M:N"
        >
          <InfoIcon size={14} />
        </button>
      </div>
      {entityCount > 0 && (
        <div className="absolute right-3 top-3 z-10 flex items-center gap-2">
          <SyncToSourceButton />
          <GenerateFilesControl />
          <span className="h-5 w-px bg-edge" />
          <CopyAsButtons />
        </div>
      )}
      {nodes.length === 0 && (
        <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center gap-1 text-center">
          <div className="text-sm text-ink-0">No entities yet</div>
          <div className="max-w-sm text-xs text-ink-2">
            Click <span className="text-accent">Add Entity</span> to start modeling. Each entity becomes a table; fields
            become columns; relationships become foreign keys.
          </div>
        </div>
      )}
    </div>
  );
}

export function SchemaCanvas() {
  return (
    <ReactFlowProvider>
      <SchemaFlow />
    </ReactFlowProvider>
  );
}
