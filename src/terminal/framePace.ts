// Painting during a flood. Each frame of a scrolling terminal repaints every row: at the display's
// rate that cost the page's main thread a quarter to half of what parsing the output did, and
// nobody reads output that scrolls by that fast anyway.

/** The emulator's request to repaint rows at the next frame (xterm's render debouncer). */
export interface RowRefresher {
  refresh(start: number | undefined, end: number | undefined, rowCount: number): void;
}

/** The longest a repaint waits while output is queued past `FLOOD_BACKLOG`. */
export const FLOOD_FRAME_MS = 100;

/**
 * Output waiting to be parsed beyond which the terminal counts as flooded. Below it (typing,
 * a command's ordinary output, the tail of a flood) every repaint goes through at once.
 */
export const FLOOD_BACKLOG = 1 << 16;

/**
 * Lets at most one repaint request through per `intervalMs` while `flooded()` holds; the rows
 * asked for meanwhile are merged into one request made when the interval is up. Returns the undo.
 */
export function paceRepaints(
  refresher: RowRefresher,
  flooded: () => boolean,
  intervalMs = FLOOD_FRAME_MS,
  now: () => number = () => performance.now(),
): () => void {
  const own = Object.prototype.hasOwnProperty.call(refresher, 'refresh');
  const original = refresher.refresh;
  const pass = (start: number, end: number, rowCount: number) => original.call(refresher, start, end, rowCount);
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let low = Infinity;
  let high = -Infinity;
  let rows = 0;
  const flush = () => {
    timer = null;
    last = now();
    const [start, end] = [low, high];
    low = Infinity;
    high = -Infinity;
    pass(start, end, rows);
  };
  refresher.refresh = (start, end, rowCount) => {
    const from = start ?? 0;
    const to = end ?? rowCount - 1;
    if (timer === null && (now() - last >= intervalMs || !flooded())) {
      last = now();
      pass(from, to, rowCount);
      return;
    }
    low = Math.min(low, from);
    high = Math.max(high, to);
    rows = rowCount;
    if (!flooded()) {
      // The flood is over: what waited is painted with this frame.
      if (timer !== null) clearTimeout(timer);
      flush();
      return;
    }
    timer ??= setTimeout(flush, Math.max(0, last + intervalMs - now()));
  };
  return () => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    if (own) refresher.refresh = original;
    else delete (refresher as Partial<RowRefresher>).refresh;
  };
}

/** Xterm's render debouncer, reached through its internals; null where they differ. */
export function xtermRefresher(term: unknown): RowRefresher | null {
  const core = (term as { _core?: { _renderService?: { _renderDebouncer?: unknown } } } | null)?._core;
  const debouncer = core?._renderService?._renderDebouncer as Partial<RowRefresher> | undefined;
  return debouncer && typeof debouncer.refresh === 'function' ? (debouncer as RowRefresher) : null;
}
