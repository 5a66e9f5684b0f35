// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createWorkerEngine, MatchTimeoutError, type WorkerLike } from './matchEngine';
import { buildMatcher } from './matcher';
import { handleMatchRequest, type MatchRequest } from './matchProtocol';

const matcher = (q: string) => {
  const r = buildMatcher(q, { regex: true });
  if (!r.ok) throw new Error(r.error);
  return r.matcher;
};

/** Answers through the real handler unless told to hang, as a stuck expression would. */
class FakeWorker implements WorkerLike {
  static made: FakeWorker[] = [];
  onmessage: WorkerLike['onmessage'] = null;
  onerror: WorkerLike['onerror'] = null;
  terminated = false;
  hang = false;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(req: MatchRequest) {
    if (this.hang) return;
    queueMicrotask(() => this.onmessage?.({ data: handleMatchRequest(req) } as MessageEvent));
  }
  terminate() {
    this.terminated = true;
  }
}

describe('handleMatchRequest', () => {
  it('finds and replaces as the matcher does', () => {
    expect(handleMatchRequest({ id: 1, op: 'find', text: 'axxb', matcher: matcher('x*') })).toEqual({
      id: 1,
      matches: [{ index: 1, length: 2, groups: [] }],
    });
    expect(
      handleMatchRequest({
        id: 2,
        op: 'replace',
        text: 'a-b',
        matcher: matcher('(\\w)-(\\w)'),
        replacement: '$2$1',
        literal: false,
      }),
    ).toEqual({ id: 2, rewrite: { text: 'ba', count: 1 } });
  });

  it('answers an error instead of throwing', () => {
    const r = handleMatchRequest({ id: 3, op: 'find', text: 'a', matcher: { kind: 'regex', source: '(', flags: 'g' } });
    expect(r).toMatchObject({ id: 3, error: expect.any(String) });
  });
});

describe('createWorkerEngine', () => {
  beforeEach(() => {
    FakeWorker.made = [];
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('answers through one worker', async () => {
    const engine = createWorkerEngine(() => new FakeWorker(), 1000);
    expect(await engine.find('axa', matcher('x'))).toEqual([{ index: 1, length: 1, groups: [] }]);
    expect(await engine.replace('axa', matcher('x'), 'y', false)).toEqual({ text: 'aya', count: 1 });
    expect(FakeWorker.made).toHaveLength(1);
  });

  it('terminates a worker past the limit and starts a fresh one for the next request', async () => {
    const engine = createWorkerEngine(() => new FakeWorker(), 1000);
    await engine.find('a', matcher('a'));
    FakeWorker.made[0].hang = true;
    const stuck = engine.find('aaaa', matcher('(a+)+$'));
    const queued = engine.find('b', matcher('b'));
    const settled = Promise.allSettled([stuck, queued]);
    await vi.advanceTimersByTimeAsync(1000);
    const [a, b] = await settled;
    expect(a).toMatchObject({ status: 'rejected', reason: expect.any(MatchTimeoutError) });
    expect(b).toMatchObject({ status: 'rejected', reason: expect.any(MatchTimeoutError) });
    expect(FakeWorker.made[0].terminated).toBe(true);
    expect(await engine.find('c', matcher('c'))).toHaveLength(1);
    expect(FakeWorker.made).toHaveLength(2);
  });

  it('rejects pending requests when the worker fails', async () => {
    const engine = createWorkerEngine(() => new FakeWorker(), 1000);
    await engine.find('a', matcher('a'));
    const w = FakeWorker.made[0];
    w.hang = true;
    const p = engine.find('a', matcher('a'));
    w.onerror?.({ message: 'boom' } as ErrorEvent);
    await expect(p).rejects.toThrow('boom');
  });
});
