import { describe, expect, it } from 'vitest';
import { visibleSlice } from './virtualRows';

describe('visibleSlice', () => {
  it.each([
    // count, scrollTop, height, overscan → start, end
    [0, 0, 220, 2, 0, 0],
    [5, 0, 220, 2, 0, 5],
    [1000, 0, 220, 2, 0, 12],
    [1000, 2200, 220, 2, 98, 112],
    [1000, 21780, 220, 2, 988, 1000],
    // A scroll position past the end (the list just shrank) still renders the tail, never a negative range.
    [10, 99999, 220, 2, 10, 10],
    [10, -50, 220, 2, 0, 10],
    // A list that begins far below the viewport renders only its overscan.
    [1000, -5000, 220, 2, 0, 2],
  ])('%i rows at %i px in %i px (overscan %i) → rows %i..%i', (count, scrollTop, height, overscan, start, end) => {
    const s = visibleSlice(count, 22, { scrollTop, height }, overscan);
    expect([s.start, s.end]).toEqual([start, end]);
    expect(s.before + (s.end - s.start) * 22 + s.after).toBe(count * 22);
  });
});
