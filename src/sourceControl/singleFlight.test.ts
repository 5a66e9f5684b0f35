// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { singleFlight, type Outcome } from './singleFlight';

function deferredCalls() {
  const pending: { resolve(v: string): void; reject(e: unknown): void }[] = [];
  const load = () => new Promise<string>((resolve, reject) => pending.push({ resolve, reject }));
  return { pending, load };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('singleFlight', () => {
  it('keeps one call in flight and runs exactly one more for any number of requests meanwhile', async () => {
    const { pending, load } = deferredCalls();
    const applied: Outcome<string>[] = [];
    const f = singleFlight(load, (o) => applied.push(o));
    f.request();
    f.request();
    f.request();
    expect(pending).toHaveLength(1);
    pending[0].resolve('first');
    await flush();
    expect(pending).toHaveLength(2);
    pending[1].resolve('second');
    await flush();
    expect(pending).toHaveLength(2);
    expect(applied).toEqual([
      { ok: true, value: 'first' },
      { ok: true, value: 'second' },
    ]);
  });

  it('restart drops the answer of the call in flight and applies the next one', async () => {
    const { pending, load } = deferredCalls();
    const applied: Outcome<string>[] = [];
    const f = singleFlight(load, (o) => applied.push(o));
    f.request();
    f.restart();
    pending[0].resolve('old root');
    await flush();
    pending[1].reject('new root failed');
    await flush();
    expect(applied).toEqual([{ ok: false, error: 'new root failed' }]);
  });

  it('a load that has nothing to ask makes no call, and stop ends everything', async () => {
    const { pending, load } = deferredCalls();
    let enabled = false;
    const applied: Outcome<string>[] = [];
    const f = singleFlight(
      () => (enabled ? load() : null),
      (o) => applied.push(o),
    );
    f.request();
    await flush();
    expect(pending).toHaveLength(0);
    enabled = true;
    f.request();
    f.stop();
    pending[0].resolve('late');
    f.request();
    await flush();
    expect(pending).toHaveLength(1);
    expect(applied).toEqual([]);
  });
});

describe('singleFlight rest after slow calls', () => {
  // Each call takes `callMs` of the fake clock.
  function timed(callMs: number) {
    const starts: number[] = [];
    const load = () => {
      starts.push(Date.now());
      return new Promise<string>((r) => setTimeout(() => r('ok'), callMs));
    };
    return { starts, load };
  }

  afterEach(() => vi.useRealTimers());

  it.each([
    ['asked after the call', false],
    ['asked during the call', true],
  ])('an idle request %s waits until twice the last call took after its end', async (_name, during) => {
    vi.useFakeTimers({ now: 0 });
    const { starts, load } = timed(100);
    const f = singleFlight(load, () => {});
    f.request();
    if (during) {
      await vi.advanceTimersByTimeAsync(50);
      f.requestIdle();
      f.requestIdle();
      await vi.advanceTimersByTimeAsync(50);
    } else {
      await vi.advanceTimersByTimeAsync(100);
      f.requestIdle();
    }
    await vi.advanceTimersByTimeAsync(199);
    expect(starts).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts).toEqual([0, 300]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(starts).toEqual([0, 300]);
  });

  it('a direct request during the rest runs at once and takes the idle one with it', async () => {
    vi.useFakeTimers({ now: 0 });
    const { starts, load } = timed(100);
    const f = singleFlight(load, () => {});
    f.request();
    await vi.advanceTimersByTimeAsync(100);
    f.requestIdle();
    await vi.advanceTimersByTimeAsync(20);
    f.request();
    await vi.advanceTimersByTimeAsync(1000);
    expect(starts).toEqual([0, 120]);
  });

  it('stop cancels a resting idle request', async () => {
    vi.useFakeTimers({ now: 0 });
    const { starts, load } = timed(100);
    const f = singleFlight(load, () => {});
    f.request();
    await vi.advanceTimersByTimeAsync(100);
    f.requestIdle();
    f.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(starts).toEqual([0]);
  });
});
