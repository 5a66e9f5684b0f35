import {
  applyEdgeChanges,
  applyNodeChanges,
  Background,
  Controls,
  Handle,
  Position,
  ReactFlow,
  ReactFlowProvider,
  useReactFlow,
  type Connection,
  type Edge,
  type EdgeChange,
  type Node,
  type NodeChange,
  type NodeProps,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { nanoid } from 'nanoid';
import { useEffect, useState, type DragEvent } from 'react';
import { isStackEdge, isStackNode, type StackNode } from './architectDoc';
import { categoryColor, findTile, TILE_CATALOG, TILE_CATEGORIES, type StackTile } from './tileCatalog';
import { useArchitectStore } from './useArchitectStore';
import { CANVAS_FLOW_PROPS, GRID } from './canvasFlow';

export const STACK_TILE_MIME = 'application/velmar-stack-tile';
const snap = (v: number) => Math.round(v / GRID) * GRID;

type TileNode = Node<{ node: StackNode }, 'stackTile'>;

const handleClass = '!h-2 !w-2 !border-0 !bg-accent';

function TileCard({ data }: NodeProps<TileNode>) {
  const tile = findTile(data.node.tileId);
  const remove = (
    <button
      className="nodrag absolute right-1 top-1 hidden rounded px-1 text-[10px] text-ink-2 hover:bg-bg-2 hover:text-ink-0 group-hover:block"
      title="Remove tile"
      aria-label="Remove tile"
      onClick={() => useArchitectStore.getState().removeStackNode(data.node.id)}
    >
      ✕
    </button>
  );
  const handles = (
    <>
      <Handle type="target" position={Position.Left} className={handleClass} />
      <Handle type="source" position={Position.Right} className={handleClass} />
    </>
  );
  if (!tile)
    return (
      <div
        className="group relative min-w-[140px] rounded-md border border-warn/60 bg-bg-1 px-3 py-2 text-xs text-warn"
        data-testid="stack-tile"
      >
        Unknown: {data.node.tileId}
        {remove}
        {handles}
      </div>
    );
  const category = tile.category.charAt(0).toUpperCase() + tile.category.slice(1);
  return (
    <div
      className="group relative min-w-[160px] rounded-md border border-edge bg-bg-1 shadow-sm"
      style={{ borderLeft: `3px solid ${categoryColor(tile.category)}` }}
      data-testid="stack-tile"
    >
      <div className="px-3 py-2">
        <div className="truncate text-xs font-semibold text-ink-0">{tile.name}</div>
        <div className="text-[10px] text-ink-2">{category}</div>
      </div>
      {tile.docs && (
        <div className="hidden border-t border-edge px-3 py-1 group-hover:block">
          <a
            className="nodrag text-[10px] text-accent hover:underline"
            href={tile.docs}
            target="_blank"
            rel="noopener noreferrer"
          >
            docs ↗
          </a>
        </div>
      )}
      {remove}
      {handles}
    </div>
  );
}

const nodeTypes = { stackTile: TileCard };

export function tileMatches(tile: StackTile, query: string): boolean {
  return !query || [tile.name, tile.id, tile.description].some((s) => s.toLowerCase().includes(query));
}

function Palette({ onAdd }: { onAdd: (tileId: string) => void }) {
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const query = search.trim().toLowerCase();
  return (
    <div className="flex w-64 shrink-0 flex-col border-r border-edge bg-bg-chrome" data-testid="stack-palette">
      <div className="p-2">
        <input
          className="w-full rounded border border-edge bg-bg-0 px-2 py-1 text-xs text-ink-0 outline-none focus:border-accent"
          placeholder="Search tiles…"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-1">
        {TILE_CATEGORIES.map((cat) => {
          const tiles = TILE_CATALOG.filter((t) => t.category === cat.id && tileMatches(t, query));
          if (query && tiles.length === 0) return null;
          const shown = query ? true : open.has(cat.id);
          return (
            <div key={cat.id} data-testid="palette-category" data-category={cat.id}>
              <button
                className="flex w-full items-center gap-1.5 rounded px-1.5 py-1 text-left text-xs text-ink-1 hover:bg-bg-2"
                onClick={() =>
                  setOpen((prev) => {
                    const next = new Set(prev);
                    if (next.has(cat.id)) next.delete(cat.id);
                    else next.add(cat.id);
                    return next;
                  })
                }
              >
                <span className="w-3 text-ink-2">{shown ? '▾' : '▸'}</span>
                <span className="h-2 w-2 rounded-full" style={{ background: cat.colorVar }} />
                <span className="flex-1">{cat.label}</span>
                <span className="text-[10px] text-ink-2" data-testid="palette-count">
                  {tiles.length}
                </span>
              </button>
              {shown &&
                tiles.map((tile) => (
                  <div
                    key={tile.id}
                    role="button"
                    tabIndex={0}
                    draggable
                    title={tile.description}
                    data-tile={tile.id}
                    className="group ml-4 flex cursor-pointer items-center gap-1.5 rounded px-1.5 py-1 text-xs text-ink-0 hover:bg-bg-2"
                    onDragStart={(e) => {
                      e.dataTransfer.setData(STACK_TILE_MIME, tile.id);
                      e.dataTransfer.effectAllowed = 'copy';
                    }}
                    onClick={() => onAdd(tile.id)}
                  >
                    <span
                      className="h-1.5 w-1.5 shrink-0 rounded-full"
                      style={{ background: categoryColor(tile.category) }}
                    />
                    <span className="flex-1 truncate">{tile.name}</span>
                    <span className="hidden text-ink-2 group-hover:inline">+</span>
                  </div>
                ))}
            </div>
          );
        })}
      </div>
      <div className="border-t border-edge p-2 text-[10px] text-ink-2">
        Click a tile to add it · drag onto the canvas to place precisely
      </div>
    </div>
  );
}

const nodeSignature = (list: unknown[]) =>
  JSON.stringify(list.filter(isStackNode).map((n) => [n.id, n.tileId, n.position.x, n.position.y]));
const edgeSignature = (list: unknown[]) =>
  JSON.stringify(list.filter(isStackEdge).map((e) => [e.id, e.source, e.target]));

function StackFlow() {
  const stack = useArchitectStore((s) => s.doc.stack);
  const stackEdges = useArchitectStore((s) => s.doc.stackEdges);
  const flow = useReactFlow();
  const nodeSig = nodeSignature(stack);
  const edgeSig = edgeSignature(stackEdges);
  const [nodes, setNodes] = useState<TileNode[]>([]);
  const [edges, setEdges] = useState<Edge[]>([]);

  // Rebuilt only when what the document says changes, so selection and a drag survive other renders.
  useEffect(() => {
    const docNodes = useArchitectStore.getState().doc.stack.filter(isStackNode);
    setNodes((prev) => {
      const selected = new Set(prev.filter((n) => n.selected).map((n) => n.id));
      return docNodes.map((n) => ({
        id: n.id,
        type: 'stackTile',
        position: n.position,
        data: { node: n },
        selected: selected.has(n.id),
      }));
    });
  }, [nodeSig]);
  useEffect(() => {
    const docEdges = useArchitectStore.getState().doc.stackEdges.filter(isStackEdge);
    setEdges(
      docEdges.map((e) => ({
        id: e.id,
        source: e.source,
        target: e.target,
        type: 'smoothstep',
        style: { stroke: 'rgb(var(--accent))', strokeWidth: 1.5, opacity: 0.6 },
      })),
    );
  }, [edgeSig]);

  const store = useArchitectStore.getState;
  const onNodesChange = (changes: NodeChange<TileNode>[]) => {
    setNodes((ns) => applyNodeChanges(changes, ns));
    for (const c of changes) {
      if (c.type === 'position' && c.dragging === false && c.position) {
        const node = store()
          .doc.stack.filter(isStackNode)
          .find((n) => n.id === c.id);
        if (node) store().upsertStackNode({ ...node, position: c.position });
      } else if (c.type === 'remove') store().removeStackNode(c.id);
    }
  };
  const onEdgesChange = (changes: EdgeChange[]) => {
    setEdges((es) => applyEdgeChanges(changes, es));
    for (const c of changes) if (c.type === 'remove') store().removeStackEdge(c.id);
  };
  const onConnect = (c: Connection) => {
    if (c.source && c.target) store().upsertStackEdge({ id: `se_${nanoid(8)}`, source: c.source, target: c.target });
  };
  const addAtCentre = (tileId: string) => {
    const centre = flow.screenToFlowPosition({ x: window.innerWidth / 2, y: window.innerHeight / 2 });
    const position = { x: centre.x + (Math.random() - 0.5) * 80, y: centre.y + (Math.random() - 0.5) * 80 };
    store().upsertStackNode({ id: `sn_${nanoid(8)}`, tileId, position });
  };
  const onDragOver = (e: DragEvent) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    const tileId = e.dataTransfer.getData(STACK_TILE_MIME);
    if (!tileId) return;
    const p = flow.screenToFlowPosition({ x: e.clientX, y: e.clientY });
    store().upsertStackNode({ id: `sn_${nanoid(8)}`, tileId, position: { x: snap(p.x), y: snap(p.y) } });
  };

  return (
    <div className="flex h-full">
      <Palette onAdd={addAtCentre} />
      <div className="relative min-w-0 flex-1" onDragOver={onDragOver} onDrop={onDrop} data-testid="stack-canvas">
        <ReactFlow
          nodes={nodes}
          edges={edges}
          nodeTypes={nodeTypes}
          onNodesChange={onNodesChange}
          onEdgesChange={onEdgesChange}
          onConnect={onConnect}
          {...CANVAS_FLOW_PROPS}
        >
          <Background gap={GRID} size={1} />
          <Controls position="bottom-right" showInteractive={false} />
        </ReactFlow>
        {nodes.length === 0 && (
          <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center gap-1 text-center">
            <div className="text-sm text-ink-0">Design your stack</div>
            <div className="max-w-sm text-xs text-ink-2">
              Pick from the palette on the left — frameworks, databases, auth, payments, hosting, more. The planner uses
              your chosen stack as context when generating plans.
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

export function StackCanvas() {
  return (
    <ReactFlowProvider>
      <StackFlow />
    </ReactFlowProvider>
  );
}
