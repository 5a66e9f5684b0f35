// A provider stream whose body has already arrived is read entirely in promise jobs, and promise
// jobs never let the page paint or take a host call's answer in between: a streamed megabyte of
// small events held the window for the whole read. Reading through this, the reader steps aside
// for one task turn once it has held the thread for `sliceMs` (its consumer's work included,
// which runs while the reader waits at its `yield`). A stream that waits for the network gives
// the thread back by itself and is read as it is.

export const READ_SLICE_MS = 40;

/** The vendors' own words for a request the caller aborted. */
export const READ_ABORTED = 'Request was aborted.';

/** Bytes of a response body the vendor library is given per task turn. */
export const READ_PIECE_BYTES = 32 * 1024;

// A timer, not a message to itself: the web view routes every message of a message channel
// through another process, which under load cost more than the reading it was meant to pace.
const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * `fetch` for the vendor libraries. A library that reads its stream on its own (the Anthropic
 * library's message stream does, ahead of its reader) would parse a whole arrived body in one
 * chain of promise jobs; here the body reaches it a piece at a time, one piece per task turn.
 */
export const givingWayFetch: typeof fetch = async (input, init) => {
  const response = await fetch(input, init);
  if (!response.body) return response;
  const reader = response.body.getReader();
  let rest = new Uint8Array(0);
  const body = new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        if (rest.length === 0) {
          const { done, value } = await reader.read();
          if (done) {
            controller.close();
            return;
          }
          rest = value;
        }
        await nextTask();
        const piece = rest.subarray(0, READ_PIECE_BYTES);
        rest = rest.subarray(piece.length);
        controller.enqueue(piece);
      },
      cancel: (reason) => reader.cancel(reason),
    },
    { highWaterMark: 0 },
  );
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
};

export async function* givingWay<T>(
  events: AsyncIterable<T>,
  signal?: AbortSignal,
  sliceMs = READ_SLICE_MS,
): AsyncGenerator<T> {
  // A zero timer tells whether the event loop has turned since it was set.
  let turned = false;
  let wake: (() => void) | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const mark = () => {
    turned = false;
    timer = setTimeout(() => {
      turned = true;
      wake?.();
      wake = null;
    }, 0);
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
    clearTimeout(timer);
  }
}
