import { useLayoutEffect, useState, type RefObject } from 'react';

export interface Viewport {
  scrollTop: number;
  height: number;
}

export interface RowSlice {
  start: number;
  end: number;
  /** Space kept above and below the rendered rows, so the scroll range is that of every row. */
  before: number;
  after: number;
}

/**
 * The rows of a fixed-height list that a viewport shows, plus `overscan` on each side, so a list of
 * any length costs only what is on screen.
 */
export function visibleSlice(count: number, rowHeight: number, view: Viewport, overscan = 12): RowSlice {
  // A viewport not laid out yet (or a test's, which has no layout) still shows a screenful.
  const height = view.height > 0 ? view.height : typeof window !== 'undefined' ? window.innerHeight : 800;
  // A negative scroll position is a list that begins below the viewport's top (a later section of a page).
  const first = Math.floor(Math.max(0, view.scrollTop) / rowHeight);
  const last = Math.ceil((view.scrollTop + height) / rowHeight);
  const start = Math.max(0, Math.min(count, first - overscan));
  const end = Math.max(start, Math.min(count, Math.max(0, last) + overscan));
  return { start, end, before: start * rowHeight, after: (count - end) * rowHeight };
}

/** Follows the scroll position and size of a scrolling element. */
export function useViewport(ref: RefObject<HTMLElement | null>): Viewport {
  const [view, setView] = useState<Viewport>({ scrollTop: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      setView((v) =>
        v.scrollTop === el.scrollTop && v.height === el.clientHeight
          ? v
          : { scrollTop: el.scrollTop, height: el.clientHeight },
      );
    };
    // Once per frame: a fast scroll fires many events between two paints.
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(read);
    };
    read();
    el.addEventListener('scroll', schedule, { passive: true });
    const resize = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(schedule) : null;
    resize?.observe(el);
    return () => {
      el.removeEventListener('scroll', schedule);
      resize?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [ref]);
  return view;
}
