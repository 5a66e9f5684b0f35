// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  architectFilePath,
  EMPTY_ARCHITECT_DOC,
  normalizeArchitectDoc,
  readEntities,
  readRelationships,
  serializeArchitectDoc,
} from './architectDoc';

describe('normalizeArchitectDoc', () => {
  it.each([
    ['null', null],
    ['a number', 42],
    ['a string', 'doc'],
    ['an array', [1, 2]],
    ['an empty object', {}],
  ])('reads %s as the empty document', (_, value) => {
    expect(normalizeArchitectDoc(value)).toEqual(EMPTY_ARCHITECT_DOC);
  });

  it('replaces wrong top-level types, drops other keys and keeps the seven keys in order', () => {
    const doc = normalizeArchitectDoc({
      extra: true,
      notes: 5,
      stack: { a: 1 },
      version: 7,
      updatedAt: '1',
      schema: [{ junk: 1 }],
    });
    expect(Object.keys(doc)).toEqual(['version', 'stack', 'stackEdges', 'schema', 'schemaEdges', 'notes', 'updatedAt']);
    expect(doc).toEqual({ ...EMPTY_ARCHITECT_DOC, schema: [{ junk: 1 }] });
  });

  it('takes the elements of the arrays as they are', () => {
    const stack = [null, 3, { id: 'sn_1', tileId: 'x', position: { x: 1, y: 2 } }];
    expect(normalizeArchitectDoc({ stack, notes: 'n', updatedAt: 9 })).toMatchObject({
      stack,
      notes: 'n',
      updatedAt: 9,
    });
  });
});

describe('the file text', () => {
  it('is two-space JSON of the seven keys in order with no final newline', () => {
    const doc = { ...EMPTY_ARCHITECT_DOC, notes: 'hi', updatedAt: 5 };
    const scrambled = {
      updatedAt: 1,
      notes: 'hi',
      schemaEdges: [],
      version: 1,
      schema: [],
      stackEdges: [],
      stack: [],
    } as never;
    const expected =
      '{\n  "version": 1,\n  "stack": [],\n  "stackEdges": [],\n  "schema": [],\n  "schemaEdges": [],\n  "notes": "hi",\n  "updatedAt": 77\n}';
    expect(serializeArchitectDoc(doc, 77)).toBe(expected);
    expect(serializeArchitectDoc(scrambled, 77)).toBe(expected);
  });

  it.each([
    ['/w', '/w/.velmar/architect.json'],
    ['/w/', '/w/.velmar/architect.json'],
    ['/w///', '/w/.velmar/architect.json'],
  ])('lives under %s at %s', (root, path) => {
    expect(architectFilePath(root)).toBe(path);
  });
});

describe('reading elements of a hand-edited file', () => {
  it('keeps entities and relationships that carry what is read, and empties bad field lists', () => {
    const good = {
      id: 'e1',
      name: 'User',
      fields: [{ id: 'f', name: 'id', type: 'uuid', nullable: false, primary: true, unique: true }],
      position: { x: 1, y: 2 },
    };
    const entities = readEntities([
      null,
      1,
      'x',
      { id: 'e2' },
      { id: 'e3', name: 'Bad', fields: 'no' },
      good,
      { id: 'e4', name: 'F', fields: [{ name: 'x', type: 'weird', id: 'q' }] },
    ]);
    expect(entities.map((e) => [e.id, e.fields.length])).toEqual([
      ['e3', 0],
      ['e1', 1],
      ['e4', 0],
    ]);
    expect(entities[1]).toBe(good);
    expect(
      readRelationships([
        null,
        { id: 'r', source: 'a', target: 'b', kind: 'one_to_many' },
        { id: 'r2', source: 'a', target: 'b', kind: 'other' },
      ]).map((r) => r.id),
    ).toEqual(['r']);
  });
});
