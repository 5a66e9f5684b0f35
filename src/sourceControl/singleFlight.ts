// Keeps one host call of a kind in flight: the watcher may report every 250 ms during an install,
// and a listing or status call can take longer than that on a large repository.

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

export interface SingleFlight {
  /** Starts a call now, or, while one runs, one more call after it (however often it is asked). */
  request(): void;
  /** Drops the answer of the call in flight, which was asked of an older state, and calls again. */
  restart(): void;
  /** No more calls start and no answer is applied. */
  stop(): void;
}

export function singleFlight<T>(load: () => Promise<T> | null, apply: (outcome: Outcome<T>) => void): SingleFlight {
  let running = false;
  let again = false;
  let epoch = 0;
  let stopped = false;

  async function run() {
    running = true;
    try {
      do {
        again = false;
        const mine = epoch;
        const call = load();
        if (!call) continue;
        let outcome: Outcome<T>;
        try {
          outcome = { ok: true, value: await call };
        } catch (error) {
          outcome = { ok: false, error };
        }
        if (mine === epoch && !stopped) apply(outcome);
      } while (again && !stopped);
    } finally {
      running = false;
    }
  }

  const request = () => {
    if (stopped) return;
    if (running) again = true;
    else void run();
  };

  return {
    request,
    restart() {
      epoch++;
      request();
    },
    stop() {
      stopped = true;
      epoch++;
    },
  };
}
