import { isRelationship, readEntities, type SchemaEntity, type SchemaRelationship } from './architectDoc';

const LEFT = 80;
const COLUMN = 320;
const TOP = 140;
const ROW = 200;
const COLUMNS_PER_BAND = 4;

/** Groups connected entities into columns, largest group first, four columns to a band. */
export function autoLayoutSchema(entities: SchemaEntity[], relationships: SchemaRelationship[]): SchemaEntity[] {
  const list = readEntities(Array.isArray(entities) ? entities : []);
  if (list.length === 0) return list;
  const ids = new Set(list.map((e) => e.id));
  const neighbours = new Map<string, string[]>(list.map((e) => [e.id, []]));
  const link = (from: string, to: string) => {
    const n = neighbours.get(from)!;
    if (!n.includes(to)) n.push(to);
  };
  for (const r of (Array.isArray(relationships) ? relationships : []).filter(isRelationship)) {
    if (!ids.has(r.source) || !ids.has(r.target)) continue;
    link(r.source, r.target);
    link(r.target, r.source);
  }
  const byId = new Map<string, SchemaEntity>();
  for (const e of list) if (!byId.has(e.id)) byId.set(e.id, e);
  const visited = new Set<string>();
  const groups: string[][] = [];
  for (const start of list) {
    if (visited.has(start.id)) continue;
    const group: string[] = [];
    const queue = [start.id];
    while (queue.length > 0) {
      const id = queue.shift()!;
      if (visited.has(id)) continue;
      visited.add(id);
      group.push(id);
      for (const n of neighbours.get(id)!) if (!visited.has(n)) queue.push(n);
    }
    groups.push(group);
  }
  const ordered = groups.map((g, i) => ({ g, i })).sort((a, b) => b.g.length - a.g.length || a.i - b.i);
  const position = new Map<string, { x: number; y: number }>();
  let column = 0;
  let band = 0;
  let height = 0;
  for (const { g } of ordered) {
    const members = [...g].sort(
      (a, b) =>
        neighbours.get(b)!.length - neighbours.get(a)!.length || byId.get(a)!.name.localeCompare(byId.get(b)!.name),
    );
    members.forEach((id, i) => position.set(id, { x: LEFT + column * COLUMN, y: TOP + band + i * ROW }));
    height = Math.max(height, g.length);
    column++;
    if (column === COLUMNS_PER_BAND) {
      band += height * ROW + ROW;
      height = 0;
      column = 0;
    }
  }
  return list.map((e) => ({ ...e, position: position.get(e.id)! }));
}
