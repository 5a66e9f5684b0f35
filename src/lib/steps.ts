// Long work written as a generator: each `yield` is a point where it may give the page's thread
// back, so that frames and host answers get through while it runs.

export type Steps<T> = Generator<void, T, undefined>;

/** Runs the work to its end at once. */
export function runNow<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// How long the work may hold the thread before it lets a frame and other tasks through.
export const STEP_MS = 8;

// A timer, not a message channel: the web view routes a channel's messages through another process.
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Runs the work, standing aside for a task turn whenever it has held the thread for `sliceMs`. */
export async function runPaced<T>(steps: Steps<T>, sliceMs = STEP_MS): Promise<T> {
  let since = performance.now();
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    if (performance.now() - since >= sliceMs) {
      await nextTask();
      since = performance.now();
    }
  }
}
