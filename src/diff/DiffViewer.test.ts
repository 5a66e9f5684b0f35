// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { firstChangeLine } from './DiffViewer';

const change = (modifiedStartLineNumber: number, modifiedEndLineNumber: number) => ({
  originalStartLineNumber: 1,
  originalEndLineNumber: 1,
  modifiedStartLineNumber,
  modifiedEndLineNumber,
  charChanges: undefined,
});

describe('firstChangeLine', () => {
  it.each([
    ['no diff computed yet', null, null],
    ['identical texts', [], null],
    ['one change far down', [change(130, 131)], 130],
    ['the earliest of several, whatever their order', [change(300, 300), change(42, 44), change(90, 90)], 42],
    ['a deletion after line 7', [change(7, 0)], 7],
    ['a deletion of the first lines', [change(0, 0)], 1],
  ])('%s', (_, changes, line) => {
    expect(firstChangeLine(changes)).toBe(line);
  });
});
