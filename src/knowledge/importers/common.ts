// What the five schema importers share: identifiers, grid placement, the one-per-pair rule,
// bracket matching and the reading of the project's files.
import { nanoid } from 'nanoid';
/* eslint-disable import-x/no-restricted-paths -- the importers build entities of the architecture document, whose types the architect defines */
import type {
  FieldType,
  RelationshipKind,
  SchemaEntity,
  SchemaField,
  SchemaRelationship,
} from '../../architect/architectDoc';
/* eslint-enable import-x/no-restricted-paths */
import { existsUnscoped, readOrNull, under } from '../paths';

export interface DetectedSchema {
  entities: SchemaEntity[];
  relationships: SchemaRelationship[];
}

export type Importer = (root: string) => Promise<DetectedSchema | null>;

export const entityId = (prefix: string, name: string) => `${prefix}_entity_${name}_${nanoid(6)}`;
export const fieldId = (prefix: string, owner: string, name: string) => `${prefix}_field_${owner}_${name}_${nanoid(4)}`;
export const relId = (prefix: string, a: string, b: string) => `${prefix}_rel_${a}_${b}_${nanoid(4)}`;

export function field(
  id: string,
  name: string,
  type: FieldType,
  flags: { nullable: boolean; primary: boolean; unique: boolean },
): SchemaField {
  return { id, name, type, ...flags };
}

export function relationship(
  id: string,
  source: string,
  target: string,
  kind: RelationshipKind,
  label?: string,
): SchemaRelationship {
  return label === undefined ? { id, source, target, kind } : { id, source, target, kind, label };
}

/** Index i goes to column i mod 3 and row i div 3. */
export function placeOnGrid<T extends { position: { x: number; y: number } }>(
  list: T[],
  stepX = 250,
  stepY = 200,
): T[] {
  list.forEach((e, i) => {
    e.position = { x: 80 + (i % 3) * stepX, y: 80 + Math.floor(i / 3) * stepY };
  });
  return list;
}

/** At most one relationship per unordered pair. */
export class PairSet {
  private seen = new Set<string>();
  constructor(private readonly sep = '|') {}
  /** True the first time a pair is offered. */
  claim(a: string, b: string): boolean {
    const key = [a, b].sort().join(this.sep);
    if (this.seen.has(key)) return false;
    this.seen.add(key);
    return true;
  }
}

const CLOSING: Record<string, string> = { '(': ')', '[': ']', '{': '}' };

/** The index of the bracket closing the one at `open`, counting raw characters; -1 when unbalanced. */
export function findMatchingClose(text: string, open: number): number {
  const opener = text[open];
  const closer = CLOSING[opener];
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === opener) depth++;
    else if (text[i] === closer && --depth === 0) return i;
  }
  return -1;
}

/** The text of `rel` under `root`, or null when it is absent or cannot be read (a link outside the root). */
export async function readProjectFile(root: string, rel: string): Promise<string | null> {
  const path = under(root, rel);
  if (!(await existsUnscoped(path))) return null;
  return readOrNull(path);
}

/** The schema of the first candidate file that exists, reads and yields an entity; a parser that throws passes to the next. */
export async function firstYielding(
  root: string,
  candidates: readonly string[],
  parse: (text: string) => DetectedSchema,
  threw: (rel: string, e: unknown) => void,
): Promise<DetectedSchema | null> {
  for (const rel of candidates) {
    const text = await readProjectFile(root, rel);
    if (text === null) continue;
    try {
      const schema = parse(text);
      if (schema.entities.length) return schema;
    } catch (e) {
      threw(rel, e);
    }
  }
  return null;
}

export const capitalize = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
