// Handing the schema to the project: patches for generated files and the Prisma reverse sync.
import { nanoid } from 'nanoid';
import { hostCommands } from '../lib/hostCommands';
import { createLogger } from '../lib/logger';
import { useWorkspaceStore } from '../workspace/useWorkspaceStore';
import type { ArchitectDoc, SchemaEntity } from './architectDoc';
import { generateSchemaFile, renderPrismaModels, SCHEMA_FORMAT_LABELS, type SchemaFormat } from './schemaGenerators';

const log = createLogger('architect.codegen');

export type PatchOp =
  | { kind: 'create'; path: string; content: string }
  | { kind: 'update'; path: string; content: string; expectedBaseline: string };

export interface Patch {
  id: string;
  conversationId: string;
  origin: 'manual';
  ops: PatchOp[];
  summary: string;
}

export const PRISMA_SCHEMA_PATH = 'prisma/schema.prisma';

const patchId = () => nanoid(8);

export async function buildFileOp(path: string, content: string): Promise<PatchOp> {
  const root = useWorkspaceStore.getState().root;
  if (!root) {
    log.warn('buildFileOp called with no workspace open; defaulting to create');
    return { kind: 'create', path, content };
  }
  const absolute = `${root.replace(/\/+$/, '')}/${path}`;
  const exists = await hostCommands.pathExists(absolute).catch(() => false);
  if (exists) {
    try {
      const expectedBaseline = await hostCommands.readFile(absolute);
      return { kind: 'update', path, content, expectedBaseline };
    } catch (e) {
      log.warn('baseline read failed; treating as new file', e);
    }
  }
  return { kind: 'create', path, content };
}

export async function buildSchemaPatch(args: {
  format: SchemaFormat;
  targetPath: string;
  doc: ArchitectDoc;
  conversationId: string;
}): Promise<Patch> {
  const content = generateSchemaFile(args.format, args.doc);
  return {
    id: `arch_${patchId()}`,
    conversationId: args.conversationId,
    origin: 'manual',
    ops: [await buildFileOp(args.targetPath, content)],
    summary: `Architect → ${SCHEMA_FORMAT_LABELS[args.format]} → ${args.targetPath}`,
  };
}

export async function buildSyncPatch(args: {
  targetPath: string;
  content: string;
  conversationId: string;
  summary: string;
}): Promise<Patch> {
  return {
    id: `arch_${patchId()}`,
    conversationId: args.conversationId,
    origin: 'manual',
    ops: [await buildFileOp(args.targetPath, args.content)],
    summary: args.summary,
  };
}

export interface SyncSummary {
  updated: string[];
  added: string[];
  dropped: string[];
  unchanged: string[];
}

interface ModelBlock {
  name: string;
  start: number;
  end: number;
}

/** Model blocks by raw brace counting: braces in strings or comments count like any other. */
export function findModelBlocks(text: string): ModelBlock[] {
  const blocks: ModelBlock[] = [];
  const head = /\bmodel\s+([A-Za-z_][A-Za-z0-9_]*)\s*\{/g;
  let match: RegExpExecArray | null;
  while ((match = head.exec(text))) {
    const open = match.index + match[0].length - 1;
    let depth = 0;
    let close = -1;
    for (let i = open; i < text.length; i++) {
      if (text[i] === '{') depth++;
      else if (text[i] === '}' && --depth === 0) {
        close = i;
        break;
      }
    }
    if (close < 0) {
      head.lastIndex = open + 1;
      continue;
    }
    blocks.push({ name: match[1], start: match.index, end: close + 1 });
    head.lastIndex = close + 1;
  }
  return blocks;
}

export function syncPrismaSchema(text: string, doc: ArchitectDoc): { newText: string; summary: SyncSummary } {
  const summary: SyncSummary = { updated: [], added: [], dropped: [], unchanged: [] };
  const rendered = renderPrismaModels(doc, { trimTrailing: true });
  const blockOf = new Map(rendered.map((r) => [r.entity, r.block]));
  const entities = rendered.map((r) => r.entity);
  const byName = new Map<string, SchemaEntity>();
  for (const e of entities) byName.set(e.name, e);
  const blocks = findModelBlocks(text);
  const lastBlock = new Map<string, ModelBlock>();
  for (const b of blocks) lastBlock.set(b.name, b);

  const edits: { start: number; end: number; replacement: string }[] = [];
  for (const block of blocks) {
    const entity = lastBlock.get(block.name) === block ? byName.get(block.name) : undefined;
    if (!entity) {
      let end = block.end;
      while (end < text.length && (text[end] === '\n' || text[end] === '\r')) end++;
      edits.push({ start: block.start, end, replacement: '' });
      summary.dropped.push(block.name);
      continue;
    }
    const model = blockOf.get(entity)!;
    if (model.trim() === text.slice(block.start, block.end).trim()) summary.unchanged.push(block.name);
    else {
      edits.push({ start: block.start, end: block.end, replacement: model });
      summary.updated.push(block.name);
    }
  }
  let newText = text;
  for (const edit of edits.reverse())
    newText = newText.slice(0, edit.start) + edit.replacement + newText.slice(edit.end);

  const added = entities.filter((e) => !lastBlock.has(e.name));
  if (added.length > 0) {
    if (!newText.endsWith('\n')) newText += '\n';
    if (!newText.endsWith('\n\n')) newText += '\n';
    for (const e of added) {
      newText += `${blockOf.get(e)}\n\n`;
      summary.added.push(e.name);
    }
    newText = newText.replace(/\n+$/, '\n');
  }
  return { newText, summary };
}

/** "updated 1 (User) · added 1 (Post) · dropped 1 (Legacy)". */
export function syncChangeList(summary: SyncSummary): string {
  return (['updated', 'added', 'dropped'] as const)
    .filter((k) => summary[k].length > 0)
    .map((k) => `${k} ${summary[k].length} (${summary[k].join(', ')})`)
    .join(' · ');
}
