import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { paceRepaints, xtermRefresher, type RowRefresher } from './framePace';

// Stands for xterm's debouncer: records the row ranges handed on, as the next frame would paint them.
class Debouncer implements RowRefresher {
  painted: [number, number][] = [];
  refresh(start: number | undefined, end: number | undefined, rowCount: number) {
    this.painted.push([start ?? 0, end ?? rowCount - 1]);
  }
}

describe('paceRepaints', () => {
  let clock = 0;
  let flooded = false;
  beforeEach(() => {
    vi.useFakeTimers();
    clock = 0;
    flooded = false;
  });
  afterEach(() => vi.useRealTimers());
  const advance = async (ms: number) => {
    clock += ms;
    await vi.advanceTimersByTimeAsync(ms);
  };
  const paced = () => {
    const d = new Debouncer();
    const undo = paceRepaints(
      d,
      () => flooded,
      100,
      () => clock,
    );
    return { d, undo };
  };

  it('hands every request on at once while nothing floods the terminal', async () => {
    const { d } = paced();
    d.refresh(3, 3, 24);
    await advance(5);
    d.refresh(4, 4, 24);
    expect(d.painted).toEqual([
      [3, 3],
      [4, 4],
    ]);
  });

  it('during a flood paints at most once per interval, the rows asked for meanwhile merged', async () => {
    const { d } = paced();
    flooded = true;
    // A request every 10 ms for a second, as parse slices ask: ten repaints, not a hundred.
    for (let t = 0; t < 1000; t += 10) {
      const row = (t / 10) % 24;
      d.refresh(row, row, 24);
      await advance(10);
    }
    expect(d.painted.length).toBeGreaterThanOrEqual(9);
    expect(d.painted.length).toBeLessThanOrEqual(11);
    // A deferred request covers every row asked for since the last one.
    expect(d.painted.slice(0, 2)).toEqual([
      [0, 0],
      [1, 9],
    ]);
  });

  it('paints what waited at once when the flood ends, and nothing is left pending', async () => {
    const { d } = paced();
    flooded = true;
    d.refresh(0, 0, 24);
    d.refresh(5, 7, 24);
    expect(d.painted).toEqual([[0, 0]]);
    flooded = false;
    d.refresh(9, 9, 24);
    expect(d.painted).toEqual([
      [0, 0],
      [5, 9],
    ]);
    await advance(500);
    expect(d.painted).toHaveLength(2);
  });

  it('a full refresh (no range) stays a full refresh when deferred', async () => {
    const { d } = paced();
    flooded = true;
    d.refresh(2, 2, 24);
    d.refresh(undefined, undefined, 24);
    await advance(100);
    expect(d.painted).toEqual([
      [2, 2],
      [0, 23],
    ]);
  });

  it('undo restores the debouncer and drops a deferred repaint', async () => {
    const { d, undo } = paced();
    flooded = true;
    d.refresh(1, 1, 24);
    d.refresh(2, 2, 24);
    undo();
    await advance(200);
    expect(d.painted).toEqual([[1, 1]]);
    expect(Object.prototype.hasOwnProperty.call(d, 'refresh')).toBe(false);
    d.refresh(3, 3, 24);
    expect(d.painted).toEqual([
      [1, 1],
      [3, 3],
    ]);
  });
});

describe('xtermRefresher', () => {
  it('finds the render debouncer of the emulator the panel uses, so that pacing is not silently lost', () => {
    window.matchMedia ??= (() => ({
      matches: false,
      addListener() {},
      removeListener() {},
    })) as unknown as typeof window.matchMedia;
    const el = document.createElement('div');
    document.body.append(el);
    const term = new Terminal();
    try {
      expect(xtermRefresher(term)).toBeNull();
      term.open(el);
      const refresher = xtermRefresher(term);
      expect(refresher).not.toBeNull();
      const undo = paceRepaints(refresher!, () => false);
      expect(() => term.refresh(0, term.rows - 1)).not.toThrow();
      undo();
    } finally {
      term.dispose();
      el.remove();
    }
  });

  it.each([[null], [{}], [{ _core: {} }], [{ _core: { _renderService: { _renderDebouncer: {} } } }]])(
    'is null for %j',
    (term) => expect(xtermRefresher(term)).toBeNull(),
  );
});
