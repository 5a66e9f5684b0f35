import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import type { SchemaEntity, SchemaRelationship, StackEdge, StackNode } from './architectDoc';
import { installArchitectHost, loadArchitectModules, type ArchitectTestHost } from './testHost';

const A = '/ws/a';
const B = '/ws/b';
const FILE_A = `${A}/.velmar/architect.json`;
const FILE_B = `${B}/.velmar/architect.json`;

let host: ArchitectTestHost;
let m: Awaited<ReturnType<typeof loadArchitectModules>>;
const st = () => m.useArchitectStore.getState();
const saved = (path: string) => JSON.parse(host.files.get(path)!);

const entity = (id: string, x = 0): SchemaEntity => ({ id, name: id.toUpperCase(), fields: [], position: { x, y: 0 } });
const node = (id: string): StackNode => ({ id, tileId: 'postgres', position: { x: 0, y: 0 } });
const edge = (id: string, source: string, target: string): StackEdge => ({ id, source, target });
const rel = (id: string, source: string, target: string): SchemaRelationship => ({
  id,
  source,
  target,
  kind: 'one_to_many',
});

async function open(root: string) {
  await m.useWorkspaceStore.getState().openFolder(root);
  await st().loadFromDisk();
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(1_700_000_000_000);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  host = installArchitectHost({}, [A, B]);
  m = await loadArchitectModules();
}, 30_000);
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe('loading and the first save', () => {
  it('starts loading with the empty document', () => {
    expect(st()).toMatchObject({
      loading: true,
      dirty: false,
      lastSavedAt: 0,
      tab: 'stack',
      doc: { version: 1, stack: [] },
    });
  });

  it('loads a workspace without a file as empty, and the first edit creates .velmar and the file', async () => {
    await open(A);
    expect(st()).toMatchObject({ loading: false, lastSavedAt: 0 });
    st().setNotes('hello');
    expect(st().dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(750);
    expect(saved(FILE_A)).toEqual({
      version: 1,
      stack: [],
      stackEdges: [],
      schema: [],
      schemaEdges: [],
      notes: 'hello',
      updatedAt: 1_700_000_000_750,
    });
    expect(st()).toMatchObject({ dirty: false, lastSavedAt: 1_700_000_000_750 });
    expect(st().doc.updatedAt).toBe(0);
    await st().loadFromDisk();
    expect(st().lastSavedAt).toBe(1_700_000_000_750);
  });

  it('loads odd top-level values as empty ones and the next save writes only the seven keys', async () => {
    host.files.set(FILE_A, JSON.stringify({ version: 7, stack: { a: 1 }, notes: 3, more: 'x', updatedAt: 'y' }));
    await open(A);
    expect(st().doc).toMatchObject({ version: 1, stack: [], notes: '', updatedAt: 0 });
    st().setNotes('n');
    await st().flush();
    expect(Object.keys(saved(FILE_A))).toEqual([
      'version',
      'stack',
      'stackEdges',
      'schema',
      'schemaEdges',
      'notes',
      'updatedAt',
    ]);
  });
});

describe('autosave', () => {
  it('saves three edits 300 ms apart once, 750 ms after the third', async () => {
    await open(A);
    st().setNotes('1');
    await vi.advanceTimersByTimeAsync(300);
    st().setNotes('12');
    await vi.advanceTimersByTimeAsync(300);
    st().setNotes('123');
    await vi.advanceTimersByTimeAsync(749);
    expect(host.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.writes.map((w) => JSON.parse(w.contents).notes)).toEqual(['123']);
  });

  it('keeps the edits dirty when the write fails, and the next flush saves them', async () => {
    await open(A);
    host.fail.set('write_file_atomic', 'disk full');
    st().setNotes('kept');
    await vi.advanceTimersByTimeAsync(750);
    expect(st().dirty).toBe(true);
    expect(console.warn).toHaveBeenCalledWith('[warn] architect.store: autosave failed', 'disk full');
    host.fail.delete('write_file_atomic');
    await st().flush();
    expect(saved(FILE_A).notes).toBe('kept');
    expect(st().dirty).toBe(false);
  });

  it('never counts a save without a workspace as success', async () => {
    st().setNotes('nowhere');
    await st().flush();
    expect(host.writes).toHaveLength(0);
    expect(st()).toMatchObject({ dirty: true, lastSavedAt: 0 });
  });

  it('stays dirty when an edit comes in while its save is on the way', async () => {
    await open(A);
    st().setNotes('first');
    const saving = st().flush();
    st().setNotes('second');
    await saving;
    expect(st().dirty).toBe(true);
    await vi.advanceTimersByTimeAsync(750);
    expect(saved(FILE_A).notes).toBe('second');
    expect(st().dirty).toBe(false);
  });
});

describe('edits', () => {
  it('moves an upserted element to the end of its array', async () => {
    await open(A);
    ['e1', 'e2', 'e3'].forEach((id) => st().upsertSchemaEntity(entity(id)));
    st().upsertSchemaEntity(entity('e1', 50));
    await st().flush();
    expect(saved(FILE_A).schema.map((e: SchemaEntity) => [e.id, e.position.x])).toEqual([
      ['e2', 0],
      ['e3', 0],
      ['e1', 50],
    ]);
  });

  it('removes the relationships of a removed entity and the edges of a removed node in both directions', async () => {
    await open(A);
    ['a', 'b', 'c'].forEach((id) => st().upsertSchemaEntity(entity(id)));
    [rel('r1', 'a', 'b'), rel('r2', 'c', 'a'), rel('r3', 'b', 'c')].forEach((r) => st().upsertSchemaRelationship(r));
    ['n1', 'n2', 'n3'].forEach((id) => st().upsertStackNode(node(id)));
    [edge('s1', 'n1', 'n2'), edge('s2', 'n3', 'n1'), edge('s3', 'n2', 'n3')].forEach((e) => st().upsertStackEdge(e));
    st().removeSchemaEntity('a');
    st().removeStackNode('n1');
    expect(st().doc.schemaEdges.map((r) => r.id)).toEqual(['r3']);
    expect(st().doc.stackEdges.map((e) => e.id)).toEqual(['s3']);
    st().removeSchemaRelationship('r3');
    st().removeStackEdge('s3');
    expect(st().doc).toMatchObject({ schemaEdges: [], stackEdges: [] });
  });

  it('setTab changes neither dirty nor the timer', async () => {
    await open(A);
    st().setTab('schema');
    await vi.advanceTimersByTimeAsync(2000);
    expect(st()).toMatchObject({ tab: 'schema', dirty: false });
    expect(host.writes).toHaveLength(0);
  });

  it.each([
    ['null elements', [null, 7, 'x']],
    ['records without ids', [{}, { source: 'a' }]],
  ])('edits a document holding %s without throwing and keeps them', async (_, junk) => {
    host.files.set(FILE_A, JSON.stringify({ stack: junk, stackEdges: junk, schema: junk, schemaEdges: junk }));
    await open(A);
    st().upsertSchemaEntity(entity('e1'));
    st().removeSchemaEntity('e1');
    st().upsertStackNode(node('n1'));
    st().removeStackNode('n1');
    st().upsertSchemaRelationship(rel('r', 'a', 'b'));
    st().removeSchemaRelationship('r');
    st().upsertStackEdge(edge('s', 'a', 'b'));
    st().removeStackEdge('s');
    await st().flush();
    expect(saved(FILE_A)).toMatchObject({ stack: junk, schema: junk });
  });
});

describe('the document belongs to the workspace it came from', () => {
  it('an edit in A and a switch to B within 750 ms: A holds the edit and B is untouched', async () => {
    host.files.set(FILE_B, JSON.stringify({ notes: 'b' }));
    await open(A);
    st().setNotes('edit in a');
    await vi.advanceTimersByTimeAsync(300);
    await m.useWorkspaceStore.getState().openFolder(B);
    await st().loadFromDisk();
    await vi.advanceTimersByTimeAsync(2000);
    expect(saved(FILE_A).notes).toBe('edit in a');
    expect(host.files.get(FILE_B)).toBe(JSON.stringify({ notes: 'b' }));
    expect(host.writes.map((w) => w.path)).toEqual([FILE_A]);
    expect(st()).toMatchObject({ root: B, dirty: false, doc: { notes: 'b' } });
  });

  it('closing the workspace first saves the pending edits into it', async () => {
    await open(A);
    st().setNotes('before close');
    await m.closeWorkspace();
    expect(saved(FILE_A).notes).toBe('before close');
    expect(m.useWorkspaceStore.getState().root).toBeNull();
  });

  it('a reload of the same root saves pending edits before reading', async () => {
    await open(A);
    st().setNotes('pending');
    await st().loadFromDisk();
    expect(st().doc.notes).toBe('pending');
    expect(saved(FILE_A).notes).toBe('pending');
  });

  it('openTo reloads after saving, and sets its tab after the current work', async () => {
    await open(A);
    st().setNotes('via panel');
    m.useArchitectPanelStore.getState().openTo('schema');
    expect(m.useArchitectPanelStore.getState().open).toBe(true);
    expect(st().tab).toBe('stack');
    await vi.advanceTimersByTimeAsync(0);
    expect(st().tab).toBe('schema');
    expect(st().doc.notes).toBe('via panel');
    m.useArchitectPanelStore.getState().close();
    expect(m.useArchitectPanelStore.getState().open).toBe(false);
  });
});

describe('an unreadable file', () => {
  it.each([
    ['broken JSON', '{"version": 1, "stack": ['],
    ['a JSON array', '[1, 2]'],
    ['a JSON string', '"text"'],
  ])('holding %s loads empty and is kept aside by the first save', async (_, text) => {
    host.files.set(FILE_A, text);
    await open(A);
    expect(st()).toMatchObject({ doc: { schema: [] } });
    st().setNotes('new');
    await st().flush();
    const aside = `${FILE_A}.unreadable-1700000000000`;
    expect(host.files.get(aside)).toBe(text);
    expect(saved(FILE_A).notes).toBe('new');
  });

  it('picks another name when a copy of that time exists, and never overwrites a copy', async () => {
    const first = `${FILE_A}.unreadable-1700000000000`;
    host.files.set(first, 'older copy');
    host.files.set(FILE_A, 'garbage');
    await open(A);
    st().setNotes('x');
    await st().flush();
    expect(host.files.get(first)).toBe('older copy');
    expect(host.files.get(`${FILE_A}.unreadable-1700000000001`)).toBe('garbage');
  });

  it('is not overwritten when it cannot be kept aside', async () => {
    host.files.set(FILE_A, 'garbage');
    await open(A);
    host.fail.set('rename_path', 'EACCES');
    st().setNotes('x');
    await st().flush();
    expect(host.files.get(FILE_A)).toBe('garbage');
    expect(st().dirty).toBe(true);
  });
});
