// Runs a user's regular expression away from the page's thread with a time limit, so that a
// pattern with catastrophic backtracking cannot freeze the window.
import { findMatches, replaceMatches, type Match, type Matcher, type Rewrite } from './matcher';
import type { MatchRequest, MatchResponse } from './matchProtocol';

export interface MatchEngine {
  find(text: string, matcher: Matcher): Promise<Match[]>;
  replace(text: string, matcher: Matcher, replacement: string, literal: boolean): Promise<Rewrite>;
}

export class MatchTimeoutError extends Error {
  constructor(readonly limitMs: number) {
    super(`the pattern took longer than ${limitMs / 1000} s on one file; simplify it`);
    this.name = 'MatchTimeoutError';
  }
}

export const inThreadEngine: MatchEngine = {
  find: async (text, matcher) => findMatches(text, matcher),
  replace: async (text, matcher, replacement, literal) => replaceMatches(text, matcher, replacement, literal),
};

/** What the engine needs of a Worker; tests hand in a fake. */
export interface WorkerLike {
  postMessage(message: MatchRequest): void;
  terminate(): void;
  onmessage: ((e: MessageEvent<MatchResponse>) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
}

type RequestBody = MatchRequest extends infer R ? (R extends MatchRequest ? Omit<R, 'id'> : never) : never;

export const MATCH_TIME_LIMIT_MS = 2000;

/**
 * One worker at a time, started on first use. A request past the limit terminates the worker
 * (the only way to stop a running expression) and the next request starts a fresh one.
 */
export function createWorkerEngine(spawn: () => WorkerLike, limitMs = MATCH_TIME_LIMIT_MS): MatchEngine {
  let worker: WorkerLike | null = null;
  let nextId = 1;
  const pending = new Map<number, { resolve: (r: MatchResponse) => void; reject: (e: unknown) => void }>();

  const failAll = (error: unknown) => {
    for (const p of pending.values()) p.reject(error);
    pending.clear();
  };
  const drop = () => {
    worker?.terminate();
    worker = null;
  };
  const ensure = () => {
    if (worker) return worker;
    const w = spawn();
    w.onmessage = (e) => {
      const p = pending.get(e.data.id);
      if (!p) return;
      pending.delete(e.data.id);
      p.resolve(e.data);
    };
    w.onerror = (e) => {
      drop();
      failAll(new Error(e.message || 'search worker failed'));
    };
    worker = w;
    return w;
  };

  const run = (req: RequestBody) =>
    new Promise<MatchResponse>((resolve, reject) => {
      const id = nextId++;
      const timer = setTimeout(() => {
        if (!pending.has(id)) return;
        pending.delete(id);
        drop();
        // Requests queued behind the stuck one died with the worker.
        failAll(new MatchTimeoutError(limitMs));
        reject(new MatchTimeoutError(limitMs));
      }, limitMs);
      pending.set(id, {
        resolve: (r) => {
          clearTimeout(timer);
          resolve(r);
        },
        reject: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      });
      ensure().postMessage({ ...req, id } as MatchRequest);
    });

  const unwrap = <T>(r: MatchResponse, pick: (r: MatchResponse) => T | undefined): T => {
    if ('error' in r) throw new Error(r.error);
    return pick(r) as T;
  };

  return {
    find: async (text, matcher) =>
      unwrap(await run({ op: 'find', text, matcher }), (r) => ('matches' in r ? r.matches : undefined)),
    replace: async (text, matcher, replacement, literal) =>
      unwrap(await run({ op: 'replace', text, matcher, replacement, literal }), (r) =>
        'rewrite' in r ? r.rewrite : undefined,
      ),
  };
}

let shared: MatchEngine | null = null;

/** The engine for patterns that may backtrack: a worker where the page has them. */
export function backtrackingEngine(): MatchEngine {
  if (shared) return shared;
  if (typeof Worker === 'undefined') return inThreadEngine;
  shared = createWorkerEngine(
    () => new Worker(new URL('./matchWorker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike,
  );
  return shared;
}
