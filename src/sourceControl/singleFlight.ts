// Keeps one host call of a kind in flight: the watcher may report every 250 ms during an install,
// and a listing or status call can take longer than that on a large repository. Calls that only
// follow file events also rest after a slow call, so the host (whose commands share one thread
// with the editor's reads) is never kept busy by them more than a third of the time.

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

export interface SingleFlight {
  /** Starts a call now, or, while one runs, one more call after it (however often it is asked). */
  request(): void;
  /** Like `request`, but after a call that took d ms the next one starts no sooner than 2d after it. */
  requestIdle(): void;
  /** Drops the answer of the call in flight, which was asked of an older state, and calls again. */
  restart(): void;
  /** No more calls start and no answer is applied. */
  stop(): void;
}

export const REST_FACTOR = 2;

export function singleFlight<T>(load: () => Promise<T> | null, apply: (outcome: Outcome<T>) => void): SingleFlight {
  let running = false;
  let again = false;
  let idleAgain = false;
  let epoch = 0;
  let stopped = false;
  let restUntil = 0;
  let idleTimer: ReturnType<typeof setTimeout> | null = null;

  const clearIdle = () => {
    if (idleTimer !== null) clearTimeout(idleTimer);
    idleTimer = null;
  };

  async function run() {
    running = true;
    clearIdle();
    try {
      do {
        again = false;
        idleAgain = false;
        const mine = epoch;
        const call = load();
        if (!call) continue;
        const started = Date.now();
        let outcome: Outcome<T>;
        try {
          outcome = { ok: true, value: await call };
        } catch (error) {
          outcome = { ok: false, error };
        }
        const ended = Date.now();
        restUntil = ended + REST_FACTOR * (ended - started);
        if (mine === epoch && !stopped) apply(outcome);
      } while (again && !stopped);
    } finally {
      running = false;
    }
    if (idleAgain) {
      idleAgain = false;
      requestIdle();
    }
  }

  const request = () => {
    if (stopped) return;
    if (running) again = true;
    else void run();
  };

  const requestIdle = () => {
    if (stopped) return;
    if (running) {
      idleAgain = true;
      return;
    }
    const wait = restUntil - Date.now();
    if (wait <= 0) return void run();
    if (idleTimer === null) {
      idleTimer = setTimeout(() => {
        idleTimer = null;
        request();
      }, wait);
    }
  };

  return {
    request,
    requestIdle,
    restart() {
      epoch++;
      request();
    },
    stop() {
      stopped = true;
      epoch++;
      clearIdle();
    },
  };
}
