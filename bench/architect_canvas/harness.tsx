// Two pages for the typing benchmark, chosen by `?mode=`: "ours" is the schema canvas with its
// entity cards; "flow" is React Flow with its default node type showing the same names, the name
// of the first node following each keystroke.
import { ReactFlow, ReactFlowProvider, type Edge, type Node } from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/index.css';
import type { SchemaEntity, SchemaRelationship } from '../../src/architect/architectDoc';
import { SchemaCanvas } from '../../src/architect/SchemaCanvas';
import { useArchitectStore } from '../../src/architect/useArchitectStore';

const ENTITIES = 150;
const RELATIONSHIPS = 200;

const entities: SchemaEntity[] = Array.from({ length: ENTITIES }, (_, i) => ({
  id: `e${i}`,
  name: `Entity${i}`,
  position: { x: (i % 15) * 260, y: Math.floor(i / 15) * 220 },
  fields: ['id', 'name', 'createdAt'].map((n, k) => ({
    id: `e${i}f${k}`,
    name: n,
    type: k === 0 ? 'uuid' : k === 1 ? 'string' : 'datetime',
    nullable: false,
    primary: k === 0,
    unique: false,
  })),
}));
const relationships: SchemaRelationship[] = Array.from({ length: RELATIONSHIPS }, (_, i) => ({
  id: `r${i}`,
  source: `e${i % ENTITIES}`,
  target: `e${(i * 7 + 3) % ENTITIES}`,
  kind: i % 3 === 0 ? 'one_to_one' : i % 3 === 1 ? 'one_to_many' : 'many_to_many',
}));

// Saves go nowhere; the canvas only needs its calls answered.
window.__VELMAR__ = { invoke: async () => null, subscribe: () => () => {} };

function FlowBaseline() {
  const [first, setFirst] = useState('Entity0');
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => setFirst((s) => (e.key === 'Backspace' ? s.slice(0, -1) : e.key.length === 1 ? s + e.key : s));
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const nodes: Node[] = entities.map((e, i) => ({ id: e.id, position: e.position, data: { label: i === 0 ? first : e.name } }));
  const edges: Edge[] = relationships.map((r) => ({ id: r.id, source: r.source, target: r.target }));
  return (
    <ReactFlowProvider>
      <div style={{ width: 1400, height: 900 }}>
        <ReactFlow nodes={nodes} edges={edges} fitView />
      </div>
    </ReactFlowProvider>
  );
}

const mode = new URLSearchParams(location.search).get('mode');
if (mode === 'ours') {
  useArchitectStore.setState({
    root: '/bench',
    tab: 'schema',
    doc: { ...useArchitectStore.getState().doc, schema: entities, schemaEdges: relationships },
  });
}
createRoot(document.getElementById('root')!).render(
  mode === 'ours' ? (
    <div style={{ width: 1400, height: 900 }}>
      <SchemaCanvas />
    </div>
  ) : (
    <FlowBaseline />
  ),
);
