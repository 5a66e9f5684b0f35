// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { elapsedSeconds, outputPreview } from './GenesisRunView';

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n');

describe('outputPreview', () => {
  it.each([
    { name: 'running, 12 lines: all', state: { status: 'running' as const, output: lines(12) }, expected: lines(12) },
    {
      name: 'running, 13 lines: the last 12',
      state: { status: 'running' as const, output: lines(13) },
      expected: lines(13).split('\n').slice(1).join('\n'),
    },
    {
      name: 'done, 600 characters: all',
      state: { status: 'done' as const, output: 'd'.repeat(600) },
      expected: 'd'.repeat(600),
    },
    {
      name: 'done, 601 characters: 600 and an ellipsis',
      state: { status: 'done' as const, output: 'd'.repeat(601) },
      expected: `${'d'.repeat(600)}…`,
    },
    {
      name: 'done, many lines: the head, not the tail',
      state: { status: 'done' as const, output: lines(40) },
      expected: lines(40),
    },
  ])('$name', ({ state, expected }) => {
    expect(outputPreview(state)).toBe(expected);
  });
});

describe('elapsedSeconds', () => {
  it.each([
    ['an agent that started after the last tick', 10_000, 10_400, 0],
    ['the same instant', 10_000, 10_000, 0],
    ['2.9 s in', 12_900, 10_000, 2],
  ])('%s', (_, now, startedAt, seconds) => {
    expect(elapsedSeconds(now, startedAt)).toBe(seconds);
  });
});
