// A provider stream whose body has already arrived is read entirely in promise jobs, and promise
// jobs never let the page paint or take a host call's answer in between: a streamed megabyte of
// small events held the window for the whole read. Reading through this, the reader steps aside
// for one task turn once it has held the thread for `sliceMs` (its consumer's work included,
// which runs while the reader waits at its `yield`). A stream that waits for the network gives
// the thread back by itself and is read as it is.

export const READ_SLICE_MS = 40;

/** The vendors' own words for a request the caller aborted. */
export const READ_ABORTED = 'Request was aborted.';

export async function* givingWay<T>(events: AsyncIterable<T>, signal?: AbortSignal, sliceMs = READ_SLICE_MS): AsyncGenerator<T> {
  // A message to itself tells whether the event loop has turned since it was posted. Not a
  // timer: timers nested this deep are clamped to 4 ms, and test clocks fake them.
  const channel = new MessageChannel();
  let turned = false;
  let wake: (() => void) | null = null;
  channel.port1.onmessage = () => {
    turned = true;
    wake?.();
    wake = null;
  };
  const mark = () => {
    turned = false;
    channel.port2.postMessage(null);
  };
  try {
    let since = performance.now();
    mark();
    for await (const event of events) {
      yield event;
      if (turned) {
        since = performance.now();
        mark();
      } else if (performance.now() - since >= sliceMs) {
        await new Promise<void>((resolve) => (turned ? resolve() : (wake = resolve)));
        // Stop, pressed while the reader stood aside, ends the stream as an abort, not as a cut-off body.
        if (signal?.aborted) throw new Error(READ_ABORTED);
        since = performance.now();
        mark();
      }
    }
  } finally {
    channel.port1.close();
  }
}
